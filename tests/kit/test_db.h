// The private MariaDB server of the tests (started by tests/db_server.sh as
// a CTest fixture) and helpers around it: admin queries over its socket,
// login files written with velqlogin, a run root laid out as the tool
// expects it, and terminal rows with names of their own.
#pragma once

#include <sys/types.h>

#include <string>

// Folder of the running server (VELQ_TEST_DB_DIR), or empty.
std::string TestDbDir();

// True when VELQ_TEST_DB_DIR is set and the server wrote its port file.
bool TestDbAvailable();

// Records a test failure (not a skip) when the server is not available and
// returns false then. Use as ASSERT_TRUE(RequireTestDb()).
bool RequireTestDb();

// The server's TCP port on 127.0.0.1 (0 when unavailable), its socket path,
// and the database user the tool logs in with.
int TestDbPort();
std::string TestDbSocket();
std::string TestDbUser();
std::string TestDbPassword();

// Points the client library of this process at the private server: sets
// MYSQL_TCP_PORT (read once, at the library's first initialisation) unless
// it is set already. Call before the first connection of the process;
// TestDbQuery and TestDbExec call it themselves.
void UseTestDbPort();

// Runs sql as the administrator over the socket (its own connection,
// autocommit on, latin1). Returns the rows: columns joined by '\t', each row
// ending in '\n', NULL as "NULL". Any error fails the current test and gives
// an empty text.
std::string TestDbQuery(const std::string& sql);
void TestDbExec(const std::string& sql);

// text as a quoted SQL literal: '...' with quote, backslash and NUL escaped.
std::string SqlQuote(const std::string& text);

// How WriteLoginFile writes a login file.
enum class LoginWriter {
  kVelqlogin,  // <build>/velqlogin write, the password on its standard input
  kDirect,     // the entries as FormatLoginEntry makes them, without velqlogin's
               // limits: for values velqreg must cope with but velqlogin
               // refuses, such as a DB_SYSTEM of more than 40 characters
};

// Writes the login file at path with the four values (LOGIN, PASS,
// DB_SYSTEM, NET8). Returns false, after recording why, when that fails.
bool WriteLoginFile(const std::string& path, const std::string& user, const std::string& password,
                    const std::string& dbSystem, const std::string& net8,
                    LoginWriter writer = LoginWriter::kVelqlogin);

// Lays out a run root: <root>/Files/, <root>/Orvantis_php/log/ and the
// working folder <root>/a/b, whose path it returns (the tool finds its
// login file at ../../Files/Orvantis.Ini and its log at
// ../../Orvantis_php/log/VelqLog.txt from there).
std::string MakeRunRoot(const std::string& root);

// Writes <root>/Files/Orvantis.Ini with the test server's user and
// password, the given DB_SYSTEM and NET8 127.0.0.1.
bool WriteTestLoginFile(const std::string& root, const std::string& dbSystem);

// A terminal name no other test uses: prefix, the process id, a counter and
// the clock.
std::string UniqueTerminalName(const std::string& prefix);

// Fixed column values of a row made by InsertTerminalRow, as TerminalRow
// returns them.
inline constexpr const char* kInitialTerminalRow = "19990101000000\tnobody\tInit\t7\tNULL\t50\t0\n";

// Inserts a terminal row named name with the values of kInitialTerminalRow.
void InsertTerminalRow(const std::string& name);

// Inserts a row for a new UniqueTerminalName(prefix) and returns the name.
std::string NewTerminalRow(const std::string& prefix);

// The row's columns TrmDtd, TrmDbe, TrmDnm, TrmDtp, TrmDst, TrmDpg, TrmDac
// in TestDbQuery's form; empty when there is no row of that name.
std::string TerminalRow(const std::string& name);

// Holds the lock of a terminal row from an administrator's session of its
// own until released (or destroyed): a row locked by another session.
class RowLock {
 public:
  explicit RowLock(const std::string& terminal);
  ~RowLock();
  RowLock(const RowLock&) = delete;
  RowLock& operator=(const RowLock&) = delete;
  void Release();

 private:
  void Run(const std::string& sql);
  struct st_mysql* mysql_ = nullptr;
};

// The database VELQGEN with the table SETTINGS (TrmNam, Usr, Knd, Sta, Prg),
// which the tools' account may read: what a site grants for the statement of
// its settings file. Made once per server; InsertSettingsRow adds a row.
void GrantSettingsTable();
void InsertSettingsRow(const std::string& terminal, const std::string& user,
                       const std::string& kind, const std::string& status, int progress);

// The statements a schema text shows in its comments ("--   " lines) that
// begin with prefix, up to the line ending in ';' -- the example user and
// grants of schema.sql -- and text with every from replaced by to.
std::string CommentedStatements(const std::string& schema, const std::string& prefix);
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

// Makes the account user@127.0.0.1 (dropped first if it exists) with
// password and the grants the shipped schema shows, then runs extra (SQL
// naming the account as {A}, e.g. a REVOKE): an account with a right taken
// away on purpose.
void MakeSchemaAccount(const std::string& user, const std::string& password,
                       const std::string& extra = "");

// Freezes the process pid (SIGSTOP) and returns once every thread of it is
// stopped, or false after 10 s. kill() only queues the stop: a server thread
// busy on another core may still answer a statement or two, which a test
// of a frozen server must not see. ThawProcess lets it go on.
bool FreezeProcess(pid_t pid);
void ThawProcess(pid_t pid);
