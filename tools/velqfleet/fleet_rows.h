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

// The server's connection figures, as the account sees them.
struct ConnectionSlots {
  long maxConnections = 0;      // @@max_connections
  long connected = 0;           // Threads_connected (this session included)
  long userLimit = 0;           // the account's limit (@@max_user_connections); 0: none
  long userConnected = 0;       // the account's own sessions (this one included)
  // Connections still free for new runs: the smaller of what the server
  // and the account have left.
  long Free() const;
};

// Reads the figures; returns 0 or the database status.
int ReadConnectionSlots(ConnectionSlots& slots);

// The row of terminal (TrmDst, TrmDac), found as velqreg finds it (the
// table's own comparison of names). The transaction is ended first, so the
// read sees what other sessions have committed until now; a lost
// connection is made again once.
RowState ReadTerminalRow(const std::string& terminal);

}  // namespace fleet
