/*
 * Gives tests their own access to the private MariaDB server, whose port, socket, user and
 * password are stored as files in the folder named by VELQ_TEST_DB_DIR. Each query runs over a
 * fresh root connection on the Unix socket and returns tab-separated rows; a failure is recorded
 * as a test failure and yields an empty string. RowLock holds a row lock in a session of its own.
 * Further helpers build run roots, login files, terminal and settings rows, and accounts from the
 * grants in schema.sql, and they freeze or thaw a process by signal while watching its thread
 * states in /proc.
 */
#include "tests/kit/test_db.h"

#include <gtest/gtest.h>
#include <mysql.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "config/login_file.h"
#include "tests/kit/process.h"
#include "tests/kit/temp_dir.h"

namespace {

// Empty when the folder variable is unset or the value file cannot be read.
std::string ReadValueFile(const std::string& name) {
  std::string dir = TestDbDir();
  if (dir.empty()) return "";
  return ReadFileBytes(dir + "/" + name);
}

// One admin connection per call: a test's own view, independent of the
// connection the code under test holds.
class AdminConnection {
 public:
  // Sets MYSQL_TCP_PORT before connecting. Host "localhost" makes the client use the socket path,
  // logged in as root with an empty password. On failure mysql_ stays null with the reason in
  // error_, so Run returns false.
  AdminConnection() {
    UseTestDbPort();
    mysql_ = mysql_init(nullptr);
    if (mysql_ == nullptr) {
      error_ = "mysql_init failed";
      return;
    }
    mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, "latin1");
    std::string socket = TestDbSocket();
    if (mysql_real_connect(mysql_, "localhost", "root", "", nullptr, 0, socket.c_str(), 0) ==
        nullptr) {
      error_ = "admin connect over " + socket + ": " + mysql_error(mysql_);
      mysql_close(mysql_);
      mysql_ = nullptr;
    }
  }
  ~AdminConnection() {
    if (mysql_ != nullptr) mysql_close(mysql_);
  }
  AdminConnection(const AdminConnection&) = delete;
  AdminConnection& operator=(const AdminConnection&) = delete;

  // Runs sql (several statements allowed) and collects every result's rows.
  bool Run(const std::string& sql, std::string& rows) {
    if (mysql_ == nullptr) return false;
    // Enabled on every call so that sql may hold several statements separated by ";".
    mysql_set_server_option(mysql_, MYSQL_OPTION_MULTI_STATEMENTS_ON);
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) return Fail(sql);
    for (;;) {
      MYSQL_RES* res = mysql_store_result(mysql_);
      if (res != nullptr) {
        unsigned int fields = mysql_num_fields(res);
        // Each row becomes its fields joined by tabs plus a newline, with SQL NULL written as
        // "NULL": SELECT 1, NULL appends "1\tNULL\n".
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
          unsigned long* lengths = mysql_fetch_lengths(res);
          for (unsigned int i = 0; i < fields; ++i) {
            if (i > 0) rows.push_back('\t');
            if (row[i] == nullptr) {
              rows.append("NULL");
            } else {
              // The lengths keep any zero bytes inside a value.
              rows.append(row[i], lengths[i]);
            }
          }
          rows.push_back('\n');
        }
        mysql_free_result(res);
      } else if (mysql_field_count(mysql_) != 0) {
        return Fail(sql);
      }
      // 0 means another result follows, -1 means none is left, and a positive value is an error.
      int next = mysql_next_result(mysql_);
      if (next > 0) return Fail(sql);
      if (next < 0) break;
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& sql) {
    error_ = "SQL failed (" + std::to_string(mysql_errno(mysql_)) + " " + mysql_error(mysql_) +
             "): " + sql;
    return false;
  }

  MYSQL* mysql_ = nullptr;
  std::string error_;
};

}  // namespace

std::string TestDbDir() {
  const char* dir = std::getenv("VELQ_TEST_DB_DIR");
  return dir != nullptr ? std::string(dir) : std::string();
}

bool TestDbAvailable() {
  std::string dir = TestDbDir();
  // A missing port file or a port of 0 counts as unavailable.
  return !dir.empty() && FileExists(dir + "/port") && TestDbPort() > 0;
}

bool RequireTestDb() {
  if (TestDbAvailable()) return true;
  ADD_FAILURE() << "the private MariaDB server is not available (VELQ_TEST_DB_DIR='" << TestDbDir()
                << "'); run the test through ctest, which starts it (fixture mariadb)";
  return false;
}

// atoi gives 0 for a missing or non-numeric file.
int TestDbPort() { return std::atoi(ReadValueFile("port").c_str()); }

std::string TestDbSocket() {
  std::string socket = ReadValueFile("socket");
  // Falls back to mysqld.sock in the server folder when no socket file exists.
  if (socket.empty() && !TestDbDir().empty()) socket = TestDbDir() + "/mysqld.sock";
  return socket;
}

std::string TestDbUser() { return ReadValueFile("user"); }
std::string TestDbPassword() { return ReadValueFile("password"); }

void UseTestDbPort() {
  int port = TestDbPort();
  // Overwrite flag 0 keeps an MYSQL_TCP_PORT already set in the environment.
  if (port > 0) setenv("MYSQL_TCP_PORT", std::to_string(port).c_str(), 0);
}

// Each call opens and closes its own admin connection, independent of the connection held by the
// code under test.
std::string TestDbQuery(const std::string& sql) {
  if (!RequireTestDb()) return "";
  AdminConnection admin;
  std::string rows;
  if (!admin.Run(sql, rows)) {
    ADD_FAILURE() << admin.error();
    return "";
  }
  return rows;
}

// Rows are discarded; a failure is still recorded by TestDbQuery.
void TestDbExec(const std::string& sql) { TestDbQuery(sql); }

// Backslash-escapes quote and backslash and writes NUL as \0: O'Brien becomes 'O\'Brien'.
std::string SqlQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\0') {
      out.append("\\0");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

bool WriteLoginFile(const std::string& path, const std::string& user, const std::string& password,
                    const std::string& dbSystem, const std::string& net8, LoginWriter writer) {
  // The direct writer numbers the four entries 1 to 4 under "test" through FormatLoginEntry. The
  // other path has the built velqlogin write the file, with the password given on standard input.
  if (writer == LoginWriter::kDirect) {
    const std::pair<const char*, const std::string*> entries[] = {
        {"LOGIN", &user}, {"PASS", &password}, {"DB_SYSTEM", &dbSystem}, {"NET8", &net8}};
    std::string content;
    int number = 0;
    for (const auto& [key, value] : entries) content += FormatLoginEntry("test", ++number, key, *value);
    if (WriteFileBytes(path, content)) return true;
    ADD_FAILURE() << "cannot write " << path;
    return false;
  }
  std::string tool = std::string(VELQ_BINARY_DIR) + "/velqlogin";
  if (access(tool.c_str(), X_OK) != 0) {
    ADD_FAILURE() << tool << " is not built";
    return false;
  }
  ProcessOptions options;
  options.input = password + "\n";
  options.timeLimitSeconds = 30;
  ProcessResult result = RunProcess(
      {tool, "write", path, "--user", user, "--db-system", dbSystem, "--net8", net8}, options);
  // A signal or time-out leaves exitStatus at -1, so it also counts as a failure.
  if (result.exitStatus != 0) {
    ADD_FAILURE() << "velqlogin write " << path << " failed with " << result.exitStatus << ": "
                  << result.err;
    return false;
  }
  return true;
}

// Files takes the login file and Orvantis_php/log the run log; the working folder a/b lies two
// levels below the root.
std::string MakeRunRoot(const std::string& root) {
  MakeDirs(root + "/Files");
  MakeDirs(root + "/Orvantis_php/log");
  std::string work = root + "/a/b";
  MakeDirs(work);
  return work;
}

bool WriteTestLoginFile(const std::string& root, const std::string& dbSystem) {
  if (!RequireTestDb()) return false;
  // The login file goes to Files/Orvantis.Ini, with NET8 pointing at 127.0.0.1.
  return WriteLoginFile(root + "/Files/Orvantis.Ini", TestDbUser(), TestDbPassword(), dbSystem,
                        "127.0.0.1");
}

std::string UniqueTerminalName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // Process id, an atomic counter and the clock's microseconds modulo 10^9 keep names apart across
  // processes and threads, e.g. "VQT-4242-1-123456789".
  return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" +
         std::to_string(micros % 1000000000);
}

void InsertTerminalRow(const std::string& name) {
  // TrmDst starts as NULL, so RowStatus of a fresh row gives "NULL".
  TestDbExec(
      "INSERT INTO QXSYSTEM.QXS1140TRM (TrmNam, TrmDtd, TrmDbe, TrmDnm, TrmDtp, TrmDst, TrmDpg, "
      "TrmDac) VALUES (" +
      SqlQuote(name) + ", '19990101000000', 'nobody', 'Init', 7, NULL, 50, 0)");
}

std::string NewTerminalRow(const std::string& prefix) {
  std::string name = UniqueTerminalName(prefix);
  InsertTerminalRow(name);
  return name;
}

std::string TerminalRow(const std::string& name) {
  // BINARY makes the name match byte for byte. The column order puts TrmDst fifth, which RowStatus
  // counts on.
  return TestDbQuery(
      "SELECT TrmDtd, TrmDbe, TrmDnm, TrmDtp, TrmDst, TrmDpg, TrmDac FROM QXSYSTEM.QXS1140TRM "
      "WHERE TrmNam = BINARY " +
      SqlQuote(name));
}

// Opens a root session of its own, begins a transaction and takes SELECT ... FOR UPDATE on the
// row. The lock lasts until Release commits or the session is closed. If the connection fails, a
// failure is recorded and no lock is taken.
RowLock::RowLock(const std::string& terminal) {
  UseTestDbPort();
  mysql_ = mysql_init(nullptr);
  if (mysql_real_connect(mysql_, nullptr, "root", nullptr, nullptr, 0, TestDbSocket().c_str(), 0) ==
      nullptr) {
    ADD_FAILURE() << "lock session: " << mysql_error(mysql_);
    return;
  }
  Run("BEGIN");
  Run("SELECT TrmNam FROM QXSYSTEM.QXS1140TRM WHERE TrmNam = " + SqlQuote(terminal) + " FOR UPDATE");
}

RowLock::~RowLock() { mysql_close(mysql_); }

void RowLock::Release() { Run("COMMIT"); }

void RowLock::Run(const std::string& sql) {
  if (mysql_query(mysql_, sql.c_str()) != 0) {
    ADD_FAILURE() << sql << ": " << mysql_error(mysql_);
    return;
  }
  // Stores and frees any result set so the next statement on this session can run.
  if (MYSQL_RES* result = mysql_store_result(mysql_)) mysql_free_result(result);
}

void GrantSettingsTable() {
  std::string user = TestDbUser();
  // IF NOT EXISTS lets every call repeat this; the grant covers the test user from both the TCP
  // and the socket host.
  TestDbExec(
      "CREATE DATABASE IF NOT EXISTS VELQGEN CHARACTER SET latin1;"
      "CREATE TABLE IF NOT EXISTS VELQGEN.SETTINGS (TrmNam VARCHAR(255) NOT NULL PRIMARY KEY,"
      " Usr VARCHAR(50) NULL, Knd VARCHAR(40) NULL, Sta INT NULL, Prg SMALLINT NULL)"
      " ENGINE=InnoDB DEFAULT CHARSET=latin1;"
      "GRANT SELECT ON VELQGEN.* TO " + SqlQuote(user) + "@'127.0.0.1', " + SqlQuote(user) +
      "@'localhost'");
}

void InsertSettingsRow(const std::string& terminal, const std::string& user,
                       const std::string& kind, const std::string& status, int progress) {
  GrantSettingsTable();
  // status is pasted in as SQL text, so a caller passes a number or "NULL". REPLACE overwrites any
  // row with the same TrmNam.
  TestDbExec("REPLACE INTO VELQGEN.SETTINGS (TrmNam, Usr, Knd, Sta, Prg) VALUES (" +
             SqlQuote(terminal) + ", " + SqlQuote(user) + ", " + SqlQuote(kind) + ", " + status +
             ", " + std::to_string(progress) + ")");
}

// Collects statements kept as "--   " comment lines, with five characters stripped. A line
// starting with prefix begins a statement, which runs on through further comment lines until one
// ends with ";". Any other line ends it. For example, "--   GRANT SELECT" followed by "--     ON x
// TO y;" gives "GRANT SELECT\n  ON x TO y;\n".
std::string CommentedStatements(const std::string& schema, const std::string& prefix) {
  std::string out;
  bool inside = false;
  size_t from = 0;
  while (from < schema.size()) {
    size_t end = schema.find('\n', from);
    if (end == std::string::npos) end = schema.size();
    std::string line = schema.substr(from, end - from);
    from = end + 1;
    if (line.rfind("--   ", 0) != 0) {
      inside = false;
      continue;
    }
    std::string text = line.substr(5);
    if (text.rfind(prefix, 0) == 0) inside = true;
    if (inside) out += text + "\n";
    if (!text.empty() && text.back() == ';') inside = false;
  }
  return out;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so ReplaceAll("aa", "a", "ba") gives "baba" and
  // does not rewrite its own output.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void MakeSchemaAccount(const std::string& user, const std::string& password,
                       const std::string& extra) {
  const std::string account = SqlQuote(user) + "@'127.0.0.1'";
  const std::string schema = ReadFileBytes(std::string(VELQ_SOURCE_DIR) + "/share/velqreg/schema.sql");
  std::string grants = CommentedStatements(schema, "GRANT");
  if (grants.find("GRANT") == std::string::npos) {
    ADD_FAILURE() << "schema.sql shows no grants";
    return;
  }
  TestDbExec("DROP USER IF EXISTS " + account + "; CREATE USER " + account + " IDENTIFIED BY " +
             SqlQuote(password) + ";" + ReplaceAll(grants, "'velqreg'@'10.1.2.%'", account) +
             ReplaceAll(extra, "{A}", account));
}

namespace {

// True when every thread of pid is in the stopped state ("T", or "t" when
// traced), as /proc shows it.
bool AllThreadsStopped(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return false;
  bool stopped = true;
  int seen = 0;
  while (dirent* entry = readdir(dir)) {
    // Skips "." and "..".
    if (entry->d_name[0] == '.') continue;
    std::string stat = ReadFileBytes(tasks + "/" + entry->d_name + "/stat");
    // The state follows the command name, which ends with the last ')'.
    size_t close = stat.rfind(')');
    // In a stat line the state letter comes two characters after the closing parenthesis of the
    // command name.
    if (close == std::string::npos || close + 2 >= stat.size()) continue;  // thread gone meanwhile
    ++seen;
    char state = stat[close + 2];
    if (state != 'T' && state != 't') stopped = false;
  }
  closedir(dir);
  // seen > 0 keeps a process with no readable thread from counting as stopped.
  return stopped && seen > 0;
}

}  // namespace

// Sends SIGSTOP, then polls /proc every 2 ms until every thread shows stopped. Returns false
// without a recorded failure when pid is not positive or kill fails, and with one after 10 s.
bool FreezeProcess(pid_t pid) {
  if (pid <= 0 || kill(pid, SIGSTOP) != 0) return false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!AllThreadsStopped(pid)) {
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "process " << pid << " did not stop within 10 s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void ThawProcess(pid_t pid) {
  // SIGCONT resumes a process stopped by FreezeProcess; pid 0 or below is ignored.
  if (pid > 0) kill(pid, SIGCONT);
}
