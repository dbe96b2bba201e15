/*
 * Reads from the database what velqfleet needs: the server's and the account's connection counts,
 * the names of all terminal rows, and one terminal's TrmDst and TrmDac after its run. Every query
 * goes through LocalQuery, DbExecute and DbFetch, and each function passes on the first nonzero
 * database status.
 */
#include "tools/velqfleet/fleet_rows.h"

#include <cstdlib>

#include "db/db_connection.h"
#include "db/terminal_status.h"
#include "tools/velqfleet/fleet_system.h"

namespace fleet {

namespace {

// Converts base-10 text to a number; text without leading digits gives 0.
int64_t Number(const char* text) { return std::strtoll(text, nullptr, 10); }

// One attempt: COMMIT (a new snapshot for the next read), then the SELECT.
RowState ReadRowOnce(const std::string& terminal) {
  RowState state;
  state.kind = RowKind::kUnreadable;
  // Ending the transaction first lets this read see rows that other sessions committed meanwhile.
  // A commit failure is reported as kUnreadable with its status.
  int status = DbCommitStatus();
  if (status != 0) {
    state.error = status;
    return state;
  }
  std::string statement = "SELECT TrmDst, TrmDac FROM QXSYSTEM.QXS1140TRM WHERE TrmNam = '" +
                          EscapeSqlText(terminal.c_str()) + "'";
  LocalQuery query(statement.c_str());
  status = DbExecute(query.q);
  if (status != 0) {
    state.error = status;
    return state;
  }
  MYSQL_ROW row = nullptr;
  status = DbFetch(query.q, &row);
  // No row for the name gives kMissing, not an error. Only the first row is looked at.
  if (status == kDbEndOfRows) {
    state.kind = RowKind::kMissing;
    return state;
  }
  if (status != 0) {
    state.error = status;
    return state;
  }
  state.kind = RowKind::kFound;
  // A NULL column is flagged and its value set to 0, so dst and dac mean something only when their
  // flag is false.
  state.dstNull = row[0] == nullptr;
  state.dst = state.dstNull ? 0 : Number(row[0]);
  state.dacNull = row[1] == nullptr;
  state.dac = state.dacNull ? 0 : Number(row[1]);
  return state;
}

}  // namespace

namespace {

// A column of a one-row result as a number.
int ReadNumber(const char* statement, int column, long& value) {
  LocalQuery query(statement);
  int status = DbExecute(query.q);
  if (status != 0) return status;
  MYSQL_ROW row = nullptr;
  status = DbFetch(query.q, &row);
  if (status != 0) return status;
  // Only the first row is read. SHOW GLOBAL STATUS returns name and value, hence column 1 for
  // Threads_connected. A NULL gives 0.
  value = row[column] != nullptr ? std::strtol(row[column], nullptr, 10) : 0;
  return 0;
}

}  // namespace

long ConnectionSlots::Free() const {
  // Example: 151 max, 40 connected, and a limit of 20 with 18 in use gives min(111, 2) = 2.
  // Without an account limit only the server's figure counts, and a negative result becomes 0.
  long free = maxConnections - connected;
  if (userLimit > 0 && userLimit - userConnected < free) free = userLimit - userConnected;
  return free < 0 ? 0 : free;
}

int ReadConnectionSlots(ConnectionSlots& slots) {
  slots = ConnectionSlots{};
  int status = ReadNumber("SELECT @@max_connections", 0, slots.maxConnections);
  // Each step runs only if the previous one succeeded, so a failure leaves the later figures at 0.
  if (status == 0) status = ReadNumber("SHOW GLOBAL STATUS LIKE 'Threads_connected'", 1, slots.connected);
  // The session's value is the account's own limit where it has one.
  if (status == 0) status = ReadNumber("SELECT @@SESSION.max_user_connections", 0, slots.userLimit);
  // Without the PROCESS right the list holds the account's own sessions.
  if (status == 0 && slots.userLimit > 0) {
    status = ReadNumber(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = SUBSTRING_INDEX(USER(), '@', 1)",
        0, slots.userConnected);
  }
  // Ends the transaction these reads opened; its status is not returned.
  DbCommitStatus();
  return status;
}

int ConnectDatabase() {
  StdoutToStderr messagesAside;
  return DbConnect();
}

int ReadAllTerminals(std::vector<std::string>& names) {
  names.clear();
  LocalQuery query("SELECT TrmNam FROM QXSYSTEM.QXS1140TRM ORDER BY TrmNam");
  int status = DbExecute(query.q);
  if (status != 0) return status;
  for (;;) {
    MYSQL_ROW row = nullptr;
    status = DbFetch(query.q, &row);
    if (status == kDbEndOfRows) return 0;
    if (status != 0) return status;
    // Rows with a NULL name are skipped.
    if (row[0] != nullptr) names.emplace_back(row[0]);
  }
}

RowState ReadTerminalRow(const std::string& terminal) {
  RowState state = ReadRowOnce(terminal);
  // Retries only for a lost connection that reconnects successfully, and at most once.
  if (state.kind == RowKind::kUnreadable && DbConnectionLost(state.error) && DbReconnect() == 0) {
    state = ReadRowOnce(terminal);
  }
  return state;
}

}  // namespace fleet
