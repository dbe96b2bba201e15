// The run's one database connection and a thin layer over the MySQL C API.
// Autocommit is off from the moment of connecting; changes become durable
// only through DbCommit.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <string>

#include "support/csv_list.h"

// Status for "every row of the result has been fetched".
inline constexpr int kDbEndOfRows = 1032;
// The client library's number for a refused login; also what DbConnect
// reports for a login file without a user, which is never tried.
inline constexpr int kDbAccessDenied = 1045;

// Bounds of every wait on the server, in seconds: connecting, each read and
// each write of the client library, and the wait for a row lock held by
// another session (shorter than a read, so a locked row ends as 1205, not as
// a lost connection). The client library gives up a read or a write once
// its time-out has run out (it does not try again), so no call waits much
// longer than 20 s.
inline constexpr unsigned kDbConnectTimeout = 10;
inline constexpr unsigned kDbReadTimeout = 20;
inline constexpr unsigned kDbWriteTimeout = 20;
inline constexpr unsigned kDbLockWaitTimeout = 10;

// Bounds on the time-outs an option file may set: a connect-timeout from 1
// to 30 s, a read-timeout or write-timeout from 15 s (longer than the lock
// wait) to 120 s. A value outside is taken as the nearest bound; 0 (or no
// value) keeps the time-outs above.
inline constexpr unsigned kDbConnectTimeoutMax = 30;
inline constexpr unsigned kDbReadWriteTimeoutMin = kDbLockWaitTimeout + 5;
inline constexpr unsigned kDbReadWriteTimeoutMax = 120;

// The environment variable that names the one option file to read instead
// of the client library's standard places.
inline constexpr const char* kDbOptionFileVariable = "VELQ_OPTION_FILE";

// What the link takes from the MariaDB option files (groups [client],
// [client-server], [client-mariadb] and [velqreg], read by the client
// library's own reader): port, socket, TLS and time-outs, nothing else.
// User, password, host and database come from the login file alone; the
// character set stays Latin-1 and autocommit off.
struct DbLinkSettings {
  std::string optionFile;      // the file named by kDbOptionFileVariable, or empty
  unsigned port = 0;           // 0: none in a file
  std::string socket;
  unsigned connectTimeout = 0; // as the files give them (0: not given)
  unsigned readTimeout = 0;
  unsigned writeTimeout = 0;
  std::string sslCa, sslCapath, sslCert, sslKey, sslCipher, sslCrl, sslCrlpath, tlsVersion;
  bool sslEnforce = false;     // ssl-enforce=1
  int verifyServerCert = -1;   // ssl-verify-server-cert: -1 not given, 0 off, 1 on

  // TLS is used when a file names a CA, a CA folder, a client certificate or
  // key, a cipher, or ssl-enforce=1. The server's certificate (its name or
  // address included) is then verified unless a file turns that off
  // explicitly with ssl-verify-server-cert=0.
  bool Tls() const;
  bool VerifyServer() const;
  // The time-outs the link uses: the files' values within the bounds above.
  unsigned ConnectTimeout() const;
  unsigned ReadTimeout() const;
  unsigned WriteTimeout() const;
  // The port and socket the link passes on: MYSQL_TCP_PORT and
  // MYSQL_UNIX_PORT, when set, win over the files (0 / empty: the client
  // library's own choice from those variables or its defaults).
  unsigned Port() const;
  std::string Socket() const;
};

// Reads the option files through the client library's reader (the file
// named by kDbOptionFileVariable alone, when set). Returns 0, or -1 when the
// library cannot be initialised.
int DbReadLinkSettings(DbLinkSettings& settings);

// The settings the latest DbLogon connected with.
const DbLinkSettings& DbLastLinkSettings();

// True for the client library's numbers of a connection that is gone
// (lost during a statement, or gone away before it).
bool DbConnectionLost(int status);

// The process-wide connection record; connected by DbLogon, closed by
// DbDisconnect after the run's final COMMIT.
extern MYSQL* DbHandle;

// One SQL statement with its stored result.
struct QueryHandle {
  const char* statement = nullptr;  // not owned; needed only while DbExecute runs
  MYSQL_RES* result = nullptr;      // stored result set, or null
  int32_t rowsFetched = 0;          // rows fetched from result so far
};

// A short-lived statement whose result, if any, is released when it goes out
// of scope.
struct LocalQuery {
  explicit LocalQuery(const char* statement) { q.statement = statement; }
  ~LocalQuery();
  LocalQuery(const LocalQuery&) = delete;
  LocalQuery& operator=(const LocalQuery&) = delete;
  QueryHandle q;
};

// The settings-value query and the column count of its result.
extern QueryHandle SelQuery;
extern int16_t SelColumns;

// The login file's DB_SYSTEM value (at most 40 characters); names the
// settings file.
extern std::string DbSystemName;

// The four values of a login file, as read with ReadLoginValue.
struct DbLogin {
  std::string user;      // LOGIN
  std::string password;  // PASS
  std::string dbSystem;  // DB_SYSTEM, whole
  std::string net8;      // NET8, whole
  // What the run uses of them: DB_SYSTEM cut to kDbSystemMax characters,
  // and NET8 as the host only when it has 1 to kNet8Max characters (else
  // the host is empty, which the client library takes as the local server).
  std::string SystemName() const;
  std::string Host() const;
};

// Reads the login values from the login file at path, in the order the run
// reads them (LOGIN, PASS, DB_SYSTEM, NET8).
DbLogin DbReadLogin(const char* path);

// Reads the login values, upper-cases SchemaName and connects. Returns 0 or
// the error number of the failed connection (the message is printed here).
// An empty LOGIN is refused as 1045 without asking the server, so a run
// that cannot read its login file never logs in as the operating-system
// account.
int DbConnect();

// Connects again with the login of the latest successful DbConnect (for a
// connection that was lost). Returns 0 or the error number; prints nothing.
int DbReconnect();

// Initialises DbHandle, reads the option files (DbReadLinkSettings), connects
// with their port, socket, TLS and bounded time-outs (latin1, the time-outs
// above where the files say nothing), turns autocommit off and bounds the
// session's lock wait. Returns
// 0 or the client library's error number (2026 for a failed TLS handshake
// or a server certificate that fails verification).
int DbLogon(const char* user, const char* password, const char* host, const char* database);

// Closes the connection (after the final COMMIT). Safe without one.
void DbDisconnect();

// Runs q.statement and stores its whole result. Returns 0; the error number
// when the statement fails; -1 when its result cannot be stored.
int DbExecute(QueryHandle& q);

// Fetches the next row of q into *row. Returns 0 and the row; 1032 when all
// rows have been fetched (again on every later call); -1 when q holds no
// result or the fetch fails (*row untouched on non-zero).
int DbFetch(QueryHandle& q, MYSQL_ROW* row);

// Releases q's result. Returns 0; -1 when q holds no result.
int DbFreeResult(QueryHandle& q);

// Runs "COMMIT". Returns 1 when it succeeded, 0 when it failed.
int DbCommit();

// Runs "COMMIT". Returns 0, or its error number.
int DbCommitStatus();

// Runs statement on SelQuery; on success SelColumns is its column count.
int SelOpen(const char* statement);

// Fetches the next row of SelQuery into row (only on 0). A NULL column gives
// an empty text; a column text is kept whole, whatever its length; a row of
// more than 30 columns is refused with -1.
int SelFetch(FetchedRow& row);

// Releases SelQuery's result (as DbFreeResult).
int SelClose();
