#include "db/db_connection.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <errmsg.h>
#include <utility>

#include "db/db_platform.h"
#include "support/run_state.h"
#include "config/login_file.h"
#include "support/string_list.h"

MYSQL* DbHandle = nullptr;
QueryHandle SelQuery;
int16_t SelColumns = 0;
std::string DbSystemName;

namespace {

// The connection record DbHandle points to once DbLogon has run; a record of
// our own, so an error number can be read even when initialising fails.
MYSQL DbRecord;

// The login of the latest successful DbConnect, for DbReconnect.
std::optional<DbLogin> LastLogin;

DbLinkSettings LastLink;

// The group of the option files that is velqreg's own; the client library
// adds its default groups [client], [client-server] and [client-mariadb].
constexpr const char* kOptionGroup = "velqreg";

// An address no connection can reach: the client library refuses a TCP
// connect to the broadcast address at once, before anything is sent.
constexpr const char* kNowhere = "255.255.255.255";

unsigned Bounded(unsigned given, unsigned fallback, unsigned low, unsigned high) {
  if (given == 0) return fallback;
  return std::clamp(given, low, high);
}

std::string OptionText(MYSQL* handle, enum mysql_option option) {
  const char* value = nullptr;
  if (mysql_get_optionv(handle, option, &value) != 0 || value == nullptr) return {};
  return value;
}

unsigned OptionNumber(MYSQL* handle, enum mysql_option option) {
  unsigned value = 0;
  if (mysql_get_optionv(handle, option, &value) != 0) return 0;
  return value;
}

// A number from the environment, or 0 when it is unset, empty or not above 0.
unsigned EnvNumber(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return 0;
  int value = std::atoi(text);
  return value > 0 ? static_cast<unsigned>(value) : 0;
}

void SetText(MYSQL* handle, enum mysql_option option, const std::string& value) {
  if (!value.empty()) mysql_optionsv(handle, option, value.c_str());
}

}  // namespace

bool DbLinkSettings::Tls() const {
  return sslEnforce || !sslCa.empty() || !sslCapath.empty() || !sslCert.empty() || !sslKey.empty() ||
         !sslCipher.empty();
}

bool DbLinkSettings::VerifyServer() const { return Tls() && verifyServerCert != 0; }

unsigned DbLinkSettings::ConnectTimeout() const {
  return Bounded(connectTimeout, kDbConnectTimeout, 1, kDbConnectTimeoutMax);
}

unsigned DbLinkSettings::ReadTimeout() const {
  return Bounded(readTimeout, kDbReadTimeout, kDbReadWriteTimeoutMin, kDbReadWriteTimeoutMax);
}

unsigned DbLinkSettings::WriteTimeout() const {
  return Bounded(writeTimeout, kDbWriteTimeout, kDbReadWriteTimeoutMin, kDbReadWriteTimeoutMax);
}

unsigned DbLinkSettings::Port() const { return EnvNumber("MYSQL_TCP_PORT") > 0 ? 0 : port; }

std::string DbLinkSettings::Socket() const {
  const char* env = std::getenv("MYSQL_UNIX_PORT");
  return env != nullptr && env[0] != '\0' ? std::string() : socket;
}

int DbReadLinkSettings(DbLinkSettings& settings) {
  settings = DbLinkSettings();
  const char* file = std::getenv(kDbOptionFileVariable);
  if (file != nullptr) settings.optionFile = file;

  // The client library reads option files only inside mysql_real_connect,
  // where they would override what was set before. So a record of its own
  // reads them, in a connect that cannot reach anything, and keeps them
  // (CLIENT_REMEMBER_OPTIONS); only the options the link takes are copied
  // from it, within their bounds.
  MYSQL reader;
  std::memset(&reader, 0, sizeof reader);
  if (mysql_init(&reader) == nullptr) return -1;
  mysql_optionsv(&reader, MYSQL_READ_DEFAULT_FILE, settings.optionFile.empty() ? nullptr : settings.optionFile.c_str());
  mysql_optionsv(&reader, MYSQL_READ_DEFAULT_GROUP, kOptionGroup);
  // Marks for "no file said so".
  my_bool unset = 2;
  mysql_optionsv(&reader, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &unset);
  mysql_optionsv(&reader, MYSQL_OPT_SSL_ENFORCE, &unset);
  unsigned zero = 0;
  mysql_optionsv(&reader, MYSQL_OPT_CONNECT_TIMEOUT, &zero);
  DbPrepareOptionReader(&reader);
  mysql_real_connect(&reader, kNowhere, "-", "", nullptr, 1, nullptr, CLIENT_REMEMBER_OPTIONS);

  settings.port = reader.options.port;
  if (reader.options.unix_socket != nullptr) settings.socket = reader.options.unix_socket;
  settings.connectTimeout = OptionNumber(&reader, MYSQL_OPT_CONNECT_TIMEOUT);
  settings.readTimeout = OptionNumber(&reader, MYSQL_OPT_READ_TIMEOUT);
  settings.writeTimeout = OptionNumber(&reader, MYSQL_OPT_WRITE_TIMEOUT);
  settings.sslCa = OptionText(&reader, MYSQL_OPT_SSL_CA);
  settings.sslCapath = OptionText(&reader, MYSQL_OPT_SSL_CAPATH);
  settings.sslCert = OptionText(&reader, MYSQL_OPT_SSL_CERT);
  settings.sslKey = OptionText(&reader, MYSQL_OPT_SSL_KEY);
  settings.sslCipher = OptionText(&reader, MYSQL_OPT_SSL_CIPHER);
  settings.sslCrl = OptionText(&reader, MYSQL_OPT_SSL_CRL);
  settings.sslCrlpath = OptionText(&reader, MYSQL_OPT_SSL_CRLPATH);
  settings.tlsVersion = OptionText(&reader, MARIADB_OPT_TLS_VERSION);
  my_bool flag = 2;
  if (mysql_get_optionv(&reader, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &flag) == 0 && flag != 2) {
    settings.verifyServerCert = flag != 0 ? 1 : 0;
  }
  flag = 2;
  if (mysql_get_optionv(&reader, MYSQL_OPT_SSL_ENFORCE, &flag) == 0 && flag != 2) settings.sslEnforce = flag != 0;
  mysql_close(&reader);
  return 0;
}

const DbLinkSettings& DbLastLinkSettings() { return LastLink; }

bool DbConnectionLost(int status) {
  return status == CR_SERVER_GONE_ERROR || status == CR_SERVER_LOST;
}

LocalQuery::~LocalQuery() {
  if (q.result != nullptr) DbFreeResult(q);
}

std::string DbLogin::SystemName() const { return dbSystem.substr(0, kDbSystemMax); }

std::string DbLogin::Host() const {
  return !net8.empty() && net8.size() <= kNet8Max ? net8 : std::string();
}

DbLogin DbReadLogin(const char* path) {
  DbLogin login;
  ReadLoginValue("", "LOGIN", 0, path);
  login.user = LoginValue;
  ReadLoginValue("", "PASS", 0, path);
  login.password = LoginValue;
  ReadLoginValue("", "DB_SYSTEM", 0, path);
  login.dbSystem = LoginValue;
  ReadLoginValue("", "NET8", 0, path);
  login.net8 = LoginValue;
  return login;
}

int DbConnect() {
  DbSystemName.clear();
  DbLogin login = DbReadLogin(kLoginFilePath);
  const std::string host = login.Host();
  DbSystemName = login.SystemName();

  StrUpper(SchemaName.data());

  int status = login.user.empty() ? kDbAccessDenied
                                  : DbLogon(login.user.c_str(), login.password.c_str(),
                                            host.c_str(), SchemaName.c_str());
  if (status == 0) {
    LastLogin = std::move(login);
    return 0;
  }

  std::printf("Datenbankverbindung fehlgeschlagen, Fehler: %d\n", status);
  if (DebugMode) {
    std::printf("DBSys   : %s\nUser    : %s\nPasswort: %s\nNet8    : %s\nSchema  : %s\n",
                DbSystemName.c_str(), login.user.c_str(), login.password.c_str(), host.c_str(),
                "Qxsystem");
    if (DbHandle != nullptr && mysql_errno(DbHandle) != 0) std::printf("Meldung : %s\n", mysql_error(DbHandle));
  }
  return status;
}

int DbLogon(const char* user, const char* password, const char* host, const char* database) {
  if (DbHandle != nullptr) {
    // A second logon replaces the first connection instead of leaking it.
    mysql_close(DbHandle);
    DbHandle = nullptr;
  }
  std::memset(&DbRecord, 0, sizeof DbRecord);
  if (mysql_init(&DbRecord) == nullptr) {
    int error = static_cast<int>(mysql_errno(&DbRecord));
    return error != 0 ? error : -1;
  }
  DbHandle = &DbRecord;
  DbReadLinkSettings(LastLink);
  const DbLinkSettings& link = LastLink;
  // Texts travel as the single bytes of the Latin-1 code page.
  mysql_options(DbHandle, MYSQL_SET_CHARSET_NAME, "latin1");
  // No wait on the server is without a bound.
  const unsigned connectTimeout = link.ConnectTimeout();
  const unsigned readTimeout = link.ReadTimeout();
  const unsigned writeTimeout = link.WriteTimeout();
  mysql_options(DbHandle, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
  mysql_options(DbHandle, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
  mysql_options(DbHandle, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
  // TLS and the server's verification are always set here, on or off, so
  // that the client library's own defaults (which differ between its
  // versions) never decide.
  my_bool tls = link.Tls() ? 1 : 0;
  my_bool verify = link.VerifyServer() ? 1 : 0;
  mysql_optionsv(DbHandle, MYSQL_OPT_SSL_ENFORCE, &tls);
  mysql_optionsv(DbHandle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  if (tls) {
    // The client library checks the certificate chain whenever it has a CA,
    // whatever the verification option says: with verification turned off
    // the CA is not handed on, so the link is encrypted but unverified, as
    // asked.
    if (verify) {
      SetText(DbHandle, MYSQL_OPT_SSL_CA, link.sslCa);
      SetText(DbHandle, MYSQL_OPT_SSL_CAPATH, link.sslCapath);
    }
    SetText(DbHandle, MYSQL_OPT_SSL_CERT, link.sslCert);
    SetText(DbHandle, MYSQL_OPT_SSL_KEY, link.sslKey);
    SetText(DbHandle, MYSQL_OPT_SSL_CIPHER, link.sslCipher);
    SetText(DbHandle, MYSQL_OPT_SSL_CRL, link.sslCrl);
    SetText(DbHandle, MYSQL_OPT_SSL_CRLPATH, link.sslCrlpath);
    SetText(DbHandle, MARIADB_OPT_TLS_VERSION, link.tlsVersion);
  }
  const std::string socket = link.Socket();
  if (mysql_real_connect(DbHandle, host, user, password, database, link.Port(),
                         socket.empty() ? nullptr : socket.c_str(), 0) == nullptr) {
    int error = static_cast<int>(mysql_errno(DbHandle));
    return error != 0 ? error : -1;
  }
  LocalQuery off("SET AUTOCOMMIT = 0");
  DbExecute(off.q);
  std::string lockWait =
      "SET SESSION innodb_lock_wait_timeout = " + std::to_string(kDbLockWaitTimeout);
  LocalQuery bounded(lockWait.c_str());
  DbExecute(bounded.q);
  return 0;
}

int DbReconnect() {
  if (!LastLogin) return kDbAccessDenied;
  return DbLogon(LastLogin->user.c_str(), LastLogin->password.c_str(), LastLogin->Host().c_str(),
                 SchemaName.c_str());
}

void DbDisconnect() {
  if (DbHandle == nullptr) return;
  mysql_close(DbHandle);
  DbHandle = nullptr;
}

int DbExecute(QueryHandle& q) {
  q.result = nullptr;
  q.rowsFetched = 0;
  if (DbHandle == nullptr || q.statement == nullptr) return -1;
  if (mysql_real_query(DbHandle, q.statement, std::strlen(q.statement)) != 0) {
    int error = static_cast<int>(mysql_errno(DbHandle));
    return error != 0 ? error : -1;
  }
  q.result = mysql_store_result(DbHandle);
  if (mysql_errno(DbHandle) != 0) {
    if (q.result != nullptr) {
      mysql_free_result(q.result);
      q.result = nullptr;
    }
    return -1;
  }
  return 0;
}

int DbFetch(QueryHandle& q, MYSQL_ROW* row) {
  if (q.result == nullptr) return -1;
  if (static_cast<uint64_t>(q.rowsFetched) >= static_cast<uint64_t>(mysql_num_rows(q.result))) {
    return kDbEndOfRows;
  }
  MYSQL_ROW fetched = mysql_fetch_row(q.result);
  if (fetched == nullptr || mysql_errno(DbHandle) != 0) return -1;
  *row = fetched;
  ++q.rowsFetched;
  return 0;
}

int DbFreeResult(QueryHandle& q) {
  if (q.result == nullptr) return -1;
  mysql_free_result(q.result);
  q.result = nullptr;
  q.rowsFetched = 0;
  return 0;
}

int DbCommitStatus() {
  LocalQuery commit("COMMIT");
  return DbExecute(commit.q);
}

int DbCommit() { return DbCommitStatus() == 0 ? 1 : 0; }

int SelOpen(const char* statement) {
  SelColumns = 0;
  if (SelQuery.result != nullptr) DbFreeResult(SelQuery);  // an earlier result not closed
  SelQuery.statement = statement;
  int status = DbExecute(SelQuery);
  if (status == 0 && SelQuery.result != nullptr) {
    unsigned int fields = mysql_num_fields(SelQuery.result);
    SelColumns = static_cast<int16_t>(fields > INT16_MAX ? INT16_MAX : fields);
  }
  SelQuery.statement = nullptr;  // the text is needed only while it runs
  return status;
}

int SelFetch(FetchedRow& row) {
  MYSQL_ROW fetched = nullptr;
  int status = DbFetch(SelQuery, &fetched);
  if (status != 0) return status;
  if (SelColumns > kFetchedColumns) return -1;  // its values would not fit the row
  unsigned long* lengths = mysql_fetch_lengths(SelQuery.result);
  FetchedRow filled;
  for (int i = 0; i < SelColumns; ++i) {
    if (fetched[i] != nullptr) filled.columns[i].assign(fetched[i], lengths[i]);
  }
  filled.columnCount = SelColumns;
  row = std::move(filled);
  return 0;
}

int SelClose() { return DbFreeResult(SelQuery); }
