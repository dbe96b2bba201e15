// velqfleet's view of the database: connected exactly as velqreg connects
// (the login file ../../Files/Orvantis.Ini from the working directory,
// DbConnect), the names of all terminal rows, and one terminal's row read
// afresh after its run.
#pragma once

#include <string>
#include <vector>

#include "tools/velqfleet/fleet_report.h"

namespace fleet {

// Connects through DbConnect; its own message on failure goes to standard
// error (standard output carries only the results). Returns 0 or the
// database status.
int ConnectDatabase();

// The names of all rows of the terminal table, ordered by name. Returns 0
// or the database status.
int ReadAllTerminals(std::vector<std::string>& names);

// The row of terminal (TrmDst, TrmDac), found as velqreg finds it (the
// table's own comparison of names). The transaction is ended first, so the
// read sees what other sessions have committed until now; a lost
// connection is made again once.
RowState ReadTerminalRow(const std::string& terminal);

}  // namespace fleet
