// Helpers for tests that run the tool's own database layer against the
// private test server (the test must link velq_db).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "db/db_connection.h"
#include "tests/kit/test_db.h"

// Opens the run's database connection (DbLogon) to the private server.
inline void ConnectRunDatabase() {
  ASSERT_TRUE(RequireTestDb());
  UseTestDbPort();
  ASSERT_EQ(DbLogon(TestDbUser().c_str(), TestDbPassword().c_str(), "127.0.0.1", "QXSYSTEM"), 0);
}

// The status column (TrmDst) of a terminal row as text: "NULL" when empty,
// "<no row>" when there is no row of that name.
inline std::string RowStatus(const std::string& terminal) {
  std::string row = TerminalRow(terminal);
  size_t at = 0;
  for (int column = 0; column < 4 && at != std::string::npos; ++column) at = row.find('\t', at) + 1;
  if (at == 0 || at > row.size()) return "<no row>";
  return row.substr(at, row.find('\t', at) - at);
}
