// The connection layer against the private MariaDB server: connecting from
// the login file, failed connections (in a process of their own), autocommit,
// and running, fetching and releasing results.
#include "db/db_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_state.h"
#include "tests/kit/loopback_peer.h"
#include "tests/kit/run_db.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/test_db.h"

namespace {

// All tests of this fixture share the one connection that ConnectTestProcess makes per process, so
// each test starts in whatever transaction the previous test left open.
class DbConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ConnectTestProcess(), 0);
    DbCommit();  // a fresh transaction: sees what other connections committed
  }
};

// Runs statement on a handle and returns DbExecute's status.
int Execute(QueryHandle& q, const char* statement) {
  // The handle keeps only the pointer, so the text must stay alive until DbExecute returns;
  // callers pass the text of a string that outlives the call.
  q.statement = statement;
  return DbExecute(q);
}

TEST_F(DbConnectionTest, ConnectsToUpperCasedSchemaWithLatin1AndAutocommitOff) {
  EXPECT_EQ(DbSystemName, kTestDbSystem);
  // Setup stores SchemaName as Qxsystem before connecting, so this checks that DbConnect
  // upper-cased it.
  EXPECT_EQ(SchemaName, "QXSYSTEM");
  ASSERT_EQ(SelOpen("SELECT @@autocommit, @@character_set_client, @@character_set_connection, "
                    "@@character_set_results, DATABASE(), CURRENT_USER()"),
            0);
  FetchedRow row;
  ASSERT_EQ(SelFetch(row), 0);
  EXPECT_EQ(row.columnCount, 6);
  EXPECT_EQ(row.columns[0], "0");
  EXPECT_EQ(row.columns[1], "latin1");
  EXPECT_EQ(row.columns[2], "latin1");
  EXPECT_EQ(row.columns[3], "latin1");
  EXPECT_EQ(row.columns[4], "QXSYSTEM");
  // CURRENT_USER() gives user@host; only the user name and the at-sign are compared.
  EXPECT_EQ(row.columns[5].substr(0, TestDbUser().size() + 1), TestDbUser() + "@");
  EXPECT_EQ(SelClose(), 0);
}

struct ConnectCase {
  const char* label;
  const char* password;       // nullptr: no login file at all
  std::string dbSystem;
  std::string net8;
  bool debug;
  bool closedPort;            // MYSQL_TCP_PORT names a port nobody listens on
  int expectedStatus;
  std::string expectedDbSystem;
  // With /D, the client library's message after the login values
  // ("{SOCKET}": the socket the test points the library at); empty: none.
  std::string message = "";
};

// The length is 0x plus 31 zeros plus the 8 hex digits: 2 + 31 + 8 = 41 characters. kHost42 has
// one more zero, so the pair sits at, and just past, the longest NET8 the test expects to be used.
const std::string kHost41 = "0x" + std::string(31, '0') + "7f000001";  // 127.0.0.1 in 41 characters
const std::string kHost42 = "0x" + std::string(32, '0') + "7f000001";

std::vector<ConnectCase> ConnectCases() {
  return {
      {"right login", "", "VQTEST", "127.0.0.1", false, false, 0, "VQTEST"},
      {"wrong password", "wrong-Pass", "VQTEST", "127.0.0.1", false, false, 1045, "VQTEST"},
      {"wrong password with dump", "wrong-Pass", "VQTEST", "127.0.0.1", true, false, 1045, "VQTEST",
       "Access denied for user 'velq'@'127.0.0.1' (using password: YES)"},
      {"server not running", "", "VQTEST", "127.0.0.1", false, true, 2002, "VQTEST"},
      // Without a user the server is never asked: no login as the account
      // the run happens to be started from.
      {"no login file", nullptr, "", "", true, false, 1045, ""},
      {"DB_SYSTEM cut to 40", "", std::string(38, 'S') + "ABCDE", "127.0.0.1", false, false, 0,
       std::string(38, 'S') + "AB"},
      {"NET8 of 41 characters used", "", "VQTEST", kHost41, false, false, 0, "VQTEST"},
      // Without a host name the library goes to its local socket, which the
      // test points at a file that does not exist.
      {"NET8 of 42 characters not used", "", "VQTEST", kHost42, true, false, 2002, "VQTEST",
       "Can't connect to local server through socket '{SOCKET}' (2)"},
  };
}

// Each case gets its own run root and probe process, and its outcome is read back from the probe's
// stderr. A refused or failed connection therefore never touches this process's shared connection.
TEST(DbConnectProcessTest, ConnectOutcomesAndMessages) {
  ASSERT_TRUE(RequireTestDb());
  for (const ConnectCase& c : ConnectCases()) {
    SCOPED_TRACE(c.label);
    TempDir root;
    std::string work = MakeRunRoot(root.path());
    // A null password means no login file at all, an empty one means the test server's real
    // password, and anything else is used as it stands.
    std::string password = c.password == nullptr ? "" : (*c.password ? c.password : TestDbPassword());
    std::string loginFile = root.path() + "/Files/Orvantis.Ini";
    // Longer values go through the direct writer; with a null password no file is written at all.
    if (c.dbSystem.size() > 40 || c.net8.size() > 41) {  // beyond what velqlogin writes
      ASSERT_TRUE(WriteLoginFile(loginFile, TestDbUser(), password, c.dbSystem, c.net8,
                                 LoginWriter::kDirect));
    } else if (c.password != nullptr) {
      ASSERT_TRUE(WriteLoginFile(loginFile, TestDbUser(), password, c.dbSystem, c.net8));
    }
    // The library's local socket points at a file that does not exist, so a connection without a
    // host fails with 2002 rather than reaching a server.
    const std::string socket = root.path() + "/no-server.sock";
    std::vector<std::pair<std::string, std::string>> env = {{"MYSQL_UNIX_PORT", socket}};
    // This entry is appended after the port RunProbe sets, so it wins and the connect is refused.
    if (c.closedPort) env.emplace_back("MYSQL_TCP_PORT", std::to_string(ClosedPort()));
    std::vector<std::string> args = {"connect"};
    if (c.debug) args.push_back("/D");

    ProcessResult result = RunProbe(args, work, env);
    // The probe exits with 0 whether or not the connect succeeded; the status comes from its
    // connect line.
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    int status = std::stoi(ProbeValue(result, "connect"));
    EXPECT_EQ(status, c.expectedStatus);
    EXPECT_EQ(ProbeValue(result, "dbsystem"), c.expectedDbSystem);
    EXPECT_EQ(ProbeValue(result, "schema"), "QXSYSTEM");

    std::string expectedOut;
    if (status != 0) {
      expectedOut = "Datenbankverbindung fehlgeschlagen, Fehler: " + std::to_string(status) + "\n";
      if (c.debug) {
        std::string user = c.password == nullptr ? "" : TestDbUser();
        // The dump shows the host the run used: NET8 when it has at most 41 characters, otherwise
        // empty.
        std::string host = c.net8.size() <= 41 ? c.net8 : "";
        expectedOut += "DBSys   : " + c.expectedDbSystem + "\nUser    : " + user +
                       "\nPasswort: " + password + "\nNet8    : " + host +
                       "\nSchema  : Qxsystem\n";
        std::string message = c.message;
        // 8 is the length of {SOCKET}, which is replaced by the socket path this case set.
        if (size_t at = message.find("{SOCKET}"); at != std::string::npos) message.replace(at, 8, socket);
        if (!message.empty()) expectedOut += "Meldung : " + message + "\n";
      }
    }
    EXPECT_EQ(result.out, expectedOut);
  }
}

// The update runs on the shared connection while TerminalRow reads through another one, so seeing
// the old row before DbCommit shows the change was not yet committed.
TEST_F(DbConnectionTest, UncommittedUpdateInvisibleElsewhereUntilCommit) {
  std::string name = NewTerminalRow("autocommit");
  std::string update =
      "UPDATE QXSYSTEM.QXS1140TRM SET TrmDbe = 'changed' WHERE TrmNam = " + SqlQuote(name);
  LocalQuery q(update.c_str());
  ASSERT_EQ(DbExecute(q.q), 0);
  EXPECT_EQ(TerminalRow(name), kInitialTerminalRow);  // a second connection sees the old row
  EXPECT_EQ(DbCommit(), 1);
  EXPECT_EQ(TerminalRow(name), "19990101000000\tchanged\tInit\t7\tNULL\t50\t0\n");
}

// The probe runs the update without a COMMIT and exits. With autocommit off the change is not
// kept, so the row still holds its initial values.
TEST(DbConnectProcessTest, UncommittedUpdateGoneWhenProcessEnds) {
  ASSERT_TRUE(RequireTestDb());
  TempDir root;
  std::string work = MakeRunRoot(root.path());
  ASSERT_TRUE(WriteTestLoginFile(root.path(), "VQTEST"));
  std::string name = NewTerminalRow("rollback");
  ProcessResult result = RunProbe(
      {"exec", "UPDATE QXSYSTEM.QXS1140TRM SET TrmDbe = 'lost' WHERE TrmNam = " + SqlQuote(name)},
      work);
  ASSERT_EQ(ProbeValue(result, "connect"), "0") << result.err;
  ASSERT_EQ(ProbeValue(result, "step"), "0");
  EXPECT_EQ(TerminalRow(name), kInitialTerminalRow);
}

// A handle never executed and one whose statement has no result set both hold a null result, so
// fetching from or freeing either gives -1.
TEST_F(DbConnectionTest, HandlesWithoutResult) {
  std::string name = NewTerminalRow("noresult");
  std::string update = "UPDATE QXSYSTEM.QXS1140TRM SET TrmDpg = 1 WHERE TrmNam = " + SqlQuote(name);
  MYSQL_ROW row = nullptr;

  QueryHandle fresh;
  EXPECT_EQ(DbFetch(fresh, &row), -1);
  EXPECT_EQ(DbFreeResult(fresh), -1);

  QueryHandle q;
  ASSERT_EQ(Execute(q, update.c_str()), 0);
  EXPECT_EQ(q.result, nullptr);
  EXPECT_EQ(DbFetch(q, &row), -1);
  EXPECT_EQ(DbFreeResult(q), -1);

  // No result set: SelColumns stays 0 and there is nothing to fetch.
  ASSERT_EQ(SelOpen("SET @velq_probe = 1"), 0);
  EXPECT_EQ(SelColumns, 0);
  FetchedRow kept;
  kept.columnCount = 9;
  kept.columns[0] = "kept";
  // The row is filled beforehand so the test can show that SelFetch leaves it untouched on -1.
  EXPECT_EQ(SelFetch(kept), -1);
  EXPECT_EQ(kept.columnCount, 9);
  EXPECT_EQ(kept.columns[0], "kept");
  EXPECT_EQ(SelClose(), -1);
  // Ends the transaction that the UPDATE opened on the shared connection.
  DbCommit();
}

TEST_F(DbConnectionTest, FetchesRowsThenEndOfRowsEveryTime) {
  QueryHandle q;
  ASSERT_EQ(Execute(q, "SELECT 'one' UNION ALL SELECT 'two'"), 0);
  ASSERT_NE(q.result, nullptr);
  MYSQL_ROW row = nullptr;
  ASSERT_EQ(DbFetch(q, &row), 0);
  EXPECT_STREQ(row[0], "one");
  ASSERT_EQ(DbFetch(q, &row), 0);
  EXPECT_STREQ(row[0], "two");
  EXPECT_EQ(q.rowsFetched, 2);
  // The row is reset so the checks below show that end-of-rows leaves it untouched, on the first
  // call and on the repeated one.
  row = nullptr;
  EXPECT_EQ(DbFetch(q, &row), kDbEndOfRows);
  EXPECT_EQ(DbFetch(q, &row), kDbEndOfRows);
  EXPECT_EQ(row, nullptr);
  EXPECT_EQ(DbFreeResult(q), 0);
  EXPECT_EQ(q.result, nullptr);
  // DbFreeResult clears both the result and the row count, which is why a second free and a later
  // fetch give -1.
  EXPECT_EQ(q.rowsFetched, 0);
  EXPECT_EQ(DbFetch(q, &row), -1);
  EXPECT_EQ(DbFreeResult(q), -1);

  // A SELECT with no rows still stores a result, unlike the UPDATE above: the first fetch already
  // gives end-of-rows and the free succeeds.
  QueryHandle empty;
  ASSERT_EQ(Execute(empty, "SELECT 1 FROM DUAL WHERE 1 = 0"), 0);
  EXPECT_EQ(DbFetch(empty, &row), kDbEndOfRows);
  EXPECT_EQ(DbFreeResult(empty), 0);
}

// 1146 is a missing table, 1064 a syntax error and 1054 an unknown column; 1142 and 1143 are the
// server's refusals on table and column privileges.
TEST_F(DbConnectionTest, FailingStatementsReturnTheServerError) {
  struct Case {
    const char* statement;
    int status;
  } cases[] = {
      {"SELECT * FROM VELQGEN.NO_SUCH_TABLE", 1146},
      {"SELEKT 1", 1064},
      {"SELECT NoSuchColumn FROM VELQGEN.SETTINGS", 1054},
      // What the account was not granted: a table of the schema it may not
      // read, a column of the terminal table it may not read.
      {"SELECT * FROM QXSYSTEM.NO_SUCH_TABLE", 1142},
      {"SELECT TrmDbe FROM QXSYSTEM.QXS1140TRM", 1143},
  };
  GrantSettingsTable();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    QueryHandle q;
    EXPECT_EQ(Execute(q, c.statement), c.status);
    EXPECT_EQ(q.result, nullptr);
    // SelOpen reports the same number as DbExecute and leaves SelColumns at 0 on failure.
    EXPECT_EQ(SelOpen(c.statement), c.status);
    EXPECT_EQ(SelColumns, 0);
  }
}

// Every slot starts as old, so the loop below shows the six columns set and every other slot up to
// kFetchedColumns reset to empty. NULL and an empty text both become empty, while the
// 150-character text and the bytes outside ASCII come back whole.
TEST_F(DbConnectionTest, SelFetchSlots) {
  const std::string longText(150, 'L');
  std::string statement = "SELECT 'a', NULL, '', '  b  ', '" + longText + "', 'Gr\xFC\xDF" "e'";
  ASSERT_EQ(SelOpen(statement.c_str()), 0);
  EXPECT_EQ(SelColumns, 6);
  FetchedRow row;
  for (std::string& slot : row.columns) slot = "old";
  ASSERT_EQ(SelFetch(row), 0);
  EXPECT_EQ(row.columnCount, 6);
  std::vector<std::string> expected = {"a", "", "", "  b  ", longText, "Gr\xFC\xDF" "e"};
  for (int i = 0; i < kFetchedColumns; ++i) {
    EXPECT_EQ(row.columns[i], i < 6 ? expected[static_cast<size_t>(i)] : "") << "slot " << i;
  }
  // After the only row the outputs stay as they are.
  row.columns[0] = "kept";
  EXPECT_EQ(SelFetch(row), kDbEndOfRows);
  EXPECT_EQ(row.columns[0], "kept");
  EXPECT_EQ(SelClose(), 0);
}

TEST_F(DbConnectionTest, SelFetchColumnLimit) {
  // 30 is the most columns SelFetch accepts; 31 must be refused without filling any slot.
  for (int columns : {30, 31}) {
    SCOPED_TRACE(columns);
    std::string statement = "SELECT ";
    for (int i = 1; i <= columns; ++i) {
      if (i > 1) statement += ", ";
      statement += "'c" + std::to_string(i) + "'";
    }
    ASSERT_EQ(SelOpen(statement.c_str()), 0);
    EXPECT_EQ(SelColumns, columns);
    FetchedRow row;
    row.columns[0] = "untouched";
    if (columns <= kFetchedColumns) {
      ASSERT_EQ(SelFetch(row), 0);
      EXPECT_EQ(row.columnCount, columns);
      EXPECT_EQ(row.columns[0], "c1");
      EXPECT_EQ(row.columns[29], "c30");
    } else {
      EXPECT_EQ(SelFetch(row), -1);  // its 31st value would be lost
      EXPECT_EQ(row.columns[0], "untouched");
      // columnCount stays as the fresh FetchedRow had it, so a refused row reports no columns.
      EXPECT_EQ(row.columnCount, 0);
    }
    EXPECT_EQ(SelClose(), 0);
  }
}

}  // namespace
