/*
 * Checks whether velqreg could run from the current folder and prints one line per finding, ending
 * in an exit status that is 0 only when no problem was found. CheckSetup drives it in order: the
 * login file's place and shape, its values, the run log, the option files, then a connection as
 * LOGIN on which the *STO, terminal row and velqfleet statements are tried and rolled back, and
 * finally the settings file of *GEN. Report prints each finding at once and counts only problems.
 * Database steps run inside QuietStandardOutput blocks, and the server's error text is taken
 * inside each block straight after the failure, before a ROLLBACK can replace it.
 */
#include "tools/velqlogin/login_check.h"

#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "config/blowfish.h"
#include "config/login_file.h"
#include "db/db_connection.h"
#include "db/location_query.h"
#include "db/settings_lists.h"
#include "db/terminal_status.h"
#include "support/run_log.h"
#include "support/run_state.h"
#include "support/status_table.h"
#include "support/string_list.h"
#include "tools/velqlogin/login_platform.h"

namespace {

// Longest header and value lines the reader takes as one line.
constexpr size_t kHeaderLineMax = 198;
constexpr size_t kValueLineMax = 398;

// Only digits and upper-case A to F pass, so "0A1F" is true and "0a" is false; an empty text is
// true.
bool IsUpperHex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// text with control bytes written as \xHH, so a broken value cannot upset
// the terminal the report is read on.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // Only bytes below 0x20 and DEL are escaped; bytes from 0x80 up pass unchanged. A tab becomes
    // "\x09".
    if (c < 0x20 || c == 0x7F) {
      // Eight bytes hold the four characters of "\xHH" and the terminating null.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// The report: one line per finding, "ok", "PROBLEM" or "note" in front.
class Report {
 public:
  // The tags are padded to seven characters so the texts of all findings start in one column.
  void Ok(const std::string& text) { Line("ok     ", text); }
  void Note(const std::string& text) { Line("note   ", text); }
  // Something a run survives but a site should not leave so.
  void Warning(const std::string& text) { Line("WARNING", text); }
  // Problem is the only finding that is counted; notes and warnings never change the exit status.
  void Problem(const std::string& text) {
    Line("PROBLEM", text);
    ++problems_;
  }
  // Headings are printed unindented and are not findings.
  void Heading(const std::string& text) { std::printf("%s\n", text.c_str()); }
  // The last line and the exit status: 0 only when no problem was found.
  int Finish() const {
    if (problems_ == 0) {
      std::printf("All is well.\n");
      return 0;
    }
    // One problem prints "1 problem found" and three print "3 problems found".
    std::printf("%d problem%s found\n", problems_, problems_ == 1 ? "" : "s");
    return 1;
  }

 private:
  void Line(const char* tag, const std::string& text) {
    std::printf("  %s %s\n", tag, text.c_str());
    // Each finding is flushed at once, so it is on screen before the next step, which may wait on
    // the server.
    std::fflush(stdout);
  }
  int problems_ = 0;
};

// What a status means and what to look at, from the table of statuses;
// "" for a number the table does not list.
std::string Advice(int status) {
  // FindStatus gives null for a number the table does not list.
  const StatusEntry* entry = FindStatus(status);
  if (entry == nullptr) return "";
  return std::string(entry->meaning) + "; check: " + entry->check;
}

// A failed statement or connection as the mysql client shows it, "ERROR
// 1064 (42000): You have an error ...", taken from the connection at once
// after the failure, before any other statement (a ROLLBACK) replaces it.
// Without a server's report: "error N".
std::string ServerError(int status) {
  // An error number of 0 means the connection holds no server report, so the status came from this
  // code's own layer; a status of 5 gives "error 5".
  if (DbHandle == nullptr || mysql_errno(DbHandle) == 0) return "error " + std::to_string(status);
  return "ERROR " + std::to_string(mysql_errno(DbHandle)) + " (" + mysql_sqlstate(DbHandle) +
         "): " + mysql_error(DbHandle);
}

// The server's report of a failure and what to look at.
std::string Failure(int status, const std::string& serverError) {
  // The result reads as the server's report, then "; meaning; check: what to look at" when the
  // table lists the status.
  std::string text = serverError;
  std::string advice = Advice(status);
  if (!advice.empty()) text += "; " + advice;
  return text;
}

// How the client library reaches host: the local socket file, or a TCP
// port (MYSQL_TCP_PORT, else an option file's, else the standard port 3306).
std::string ConnectTarget(const std::string& host, const DbLinkSettings& link) {
  // An empty host or "localhost" goes through the socket only when LocalHostUsesSocket says so;
  // otherwise it is described as TCP like any other host.
  if ((host.empty() || host == "localhost") && LocalHostUsesSocket()) {
    const char* socket = std::getenv("MYSQL_UNIX_PORT");
    // A MYSQL_UNIX_PORT that is set but empty is passed over.
    if (socket != nullptr && socket[0] != '\0') {
      return std::string("the local server through the socket ") + socket + " (from MYSQL_UNIX_PORT)";
    }
    if (!link.socket.empty()) return "the local server through the socket " + link.socket + " (from an option file)";
    return "the local server through the client library's default socket";
  }
  std::string text = "host " + (host.empty() ? std::string("localhost") : host) + ", TCP port ";
  const char* port = std::getenv("MYSQL_TCP_PORT");
  // A MYSQL_TCP_PORT that atoi reads as 0 or less, such as "abc", falls through to the option
  // file's port; "3307" gives "host db1, TCP port 3307 (from MYSQL_TCP_PORT)".
  if (port != nullptr && std::atoi(port) > 0) return text + std::to_string(std::atoi(port)) + " (from MYSQL_TCP_PORT)";
  if (link.port != 0) return text + std::to_string(link.port) + " (from an option file)";
  return text + "3306 (the standard port; neither MYSQL_TCP_PORT nor an option file sets one)";
}

// The option files velqreg reads and what it takes from them.
void CheckOptionFiles(const DbLinkSettings& link, Report& report) {
  report.Heading("Option files (groups [client], [client-server], [client-mariadb], [velqreg]):");
  namespace fs = std::filesystem;
  std::error_code error;
  // A set option file variable makes that file the only one read, so only its readability is
  // tested.
  if (!link.optionFile.empty()) {
    if (std::ifstream(link.optionFile, std::ios::binary)) {
      report.Ok(std::string(kDbOptionFileVariable) + " names " + link.optionFile +
                ": read alone (the standard places are not)");
    } else {
      report.Problem(std::string(kDbOptionFileVariable) + " names " + link.optionFile +
                     ", which cannot be read: velqreg connects as if it held nothing");
    }
  } else {
    std::string looked;
    int found = 0;
    for (const std::string& place : OptionFilePlaces()) {
      // The error_code overload makes a missing or unreachable place a plain false instead of an
      // exception.
      if (fs::is_regular_file(place, error) && std::ifstream(place, std::ios::binary)) {
        report.Note("read: " + place + " (and the files it includes)");
        ++found;
      } else {
        // Places not read are gathered as a comma-separated list, the first without a leading
        // separator.
        looked += (looked.empty() ? "" : ", ") + place;
      }
    }
    if (found == 0) report.Note("none found (looked for " + looked + ")");
  }
  if (link.port != 0) report.Note("port " + std::to_string(link.port) + " (MYSQL_TCP_PORT wins when set)");
  if (!link.socket.empty()) report.Note("socket " + link.socket + " (MYSQL_UNIX_PORT wins when set)");
  // Only TLS keys an option file set are printed.
  const std::pair<const char*, std::string> tls[] = {
      {"ssl-ca", link.sslCa},         {"ssl-capath", link.sslCapath}, {"ssl-cert", link.sslCert},
      {"ssl-key", link.sslKey},       {"ssl-cipher", link.sslCipher}, {"ssl-crl", link.sslCrl},
      {"ssl-crlpath", link.sslCrlpath}, {"tls-version", link.tlsVersion}};
  for (const auto& [key, value] : tls) {
    if (!value.empty()) report.Note(std::string(key) + " = " + value);
  }
  if (link.Tls()) {
    report.Note(std::string("TLS is required; the server's certificate ") +
                (link.VerifyServer() ? "is verified" : "is NOT verified (ssl-verify-server-cert=0)"));
  } else {
    report.Note("no TLS asked for: the connection is made in plain text");
  }
  // given is what the option files hold; used is what the link's accessor returns for it.
  const struct {
    const char* key;
    unsigned given;
    unsigned used;
  } timeouts[] = {{"connect-timeout", link.connectTimeout, link.ConnectTimeout()},
                  {"read-timeout", link.readTimeout, link.ReadTimeout()},
                  {"write-timeout", link.writeTimeout, link.WriteTimeout()}};
  for (const auto& t : timeouts) {
    // A given value of 0 means no option file set the key.
    if (t.given == 0) continue;
    std::string text = std::string(t.key) + " = " + std::to_string(t.given);
    // A given 600 whose accessor returns 120 prints "connect-timeout = 600: velqreg takes 120 s
    // (its bound)".
    if (t.given != t.used) text += ": velqreg takes " + std::to_string(t.used) + " s (its bound)";
    report.Note(text);
  }
}

bool OnThisMachine(const std::string& host) {
  // rfind with position 0 only matches at the start, so it is a prefix test for "127.".
  return host.empty() || host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Whether the open connection is encrypted and its server verified.
void CheckEncryption(const std::string& host, const DbLinkSettings& link, Report& report) {
  // A null cipher means the connection is not encrypted.
  const char* cipher = mysql_get_ssl_cipher(DbHandle);
  if (cipher != nullptr) {
    const char* version = nullptr;
    // The version can stay null, in which case "TLS" is printed.
    mariadb_get_infov(DbHandle, MARIADB_CONNECTION_TLS_VERSION, &version);
    report.Ok(std::string("encrypted: ") + (version != nullptr ? version : "TLS") + ", cipher " + cipher);
    if (link.VerifyServer()) {
      // The CA named is ssl-ca if set, else ssl-capath, else the system's store.
      std::string ca = !link.sslCa.empty() ? link.sslCa : !link.sslCapath.empty() ? link.sslCapath
                                                                                   : "the system's CA store";
      report.Ok("the server's certificate is verified (CA " + ca + ", name or address " +
                (host.empty() ? std::string("localhost") : host) + ")");
    } else {
      report.Warning("the server's certificate is NOT verified: ssl-verify-server-cert=0 in an option file");
    }
  } else if (OnThisMachine(host)) {
    report.Note("not encrypted (the server is on this machine)");
  } else {
    report.Warning("not encrypted: rows and settings cross the network to " + host +
                   " in plain text; set ssl-ca in an option file ([client] or [velqreg])");
  }
}

// The number of rows an UPDATE matched, from the client library's info
// text ("Rows matched: N  Changed: ..."); -1 when it says nothing.
long RowsMatched() {
  // mysql_info gives null after statements that report no info text.
  const char* info = DbHandle != nullptr ? mysql_info(DbHandle) : nullptr;
  if (info == nullptr) return -1;
  const char* at = std::strstr(info, "Rows matched:");
  if (at == nullptr) return -1;
  // strtol skips the spaces after the colon; "Rows matched: 1  Changed: 0  Warnings: 0" gives 1.
  return std::strtol(at + std::strlen("Rows matched:"), nullptr, 10);
}

void Rollback() {
  // Undoes whatever the statements before it changed; its own outcome is not checked.
  LocalQuery rollback("ROLLBACK");
  DbExecute(rollback.q);
}

// The values of the login file, and what velqreg would make of them.
void CheckValues(const DbLogin& login, Report& report) {
  report.Heading("Values (as velqreg reads them):");
  std::printf("  LOGIN     = %s\n", Printable(login.user).c_str());
  // The password is never printed, only whether it is empty.
  std::printf("  PASS      = %s\n", login.password.empty() ? "(empty)" : "********");
  std::printf("  DB_SYSTEM = %s\n", Printable(login.dbSystem).c_str());
  std::printf("  NET8      = %s\n", Printable(login.net8).c_str());
  if (login.user.empty()) {
    report.Problem("LOGIN is empty: velqreg ends with 1045 at once, without asking the server");
  }
  if (login.dbSystem.empty()) {
    report.Problem("DB_SYSTEM is empty: the settings file would be VELQUARD..INI");
  } else if (login.dbSystem.size() > kDbSystemMax) {
    report.Problem("DB_SYSTEM has " + std::to_string(login.dbSystem.size()) + " characters; velqreg uses its first " +
                   std::to_string(kDbSystemMax) + " only");
  }
  if (login.net8.size() > kNet8Max) {
    report.Problem("NET8 has " + std::to_string(login.net8.size()) + " characters; velqreg does not use a NET8 over " +
                   std::to_string(kNet8Max) + " and connects to the local server instead");
  }
  // Net8PortProblem gives an empty text when NET8 holds no port.
  std::string port = Net8PortProblem(login.net8);
  if (!port.empty()) report.Problem(port);
}

// The statements of a *STO run and of the terminal row, and the *GEN
// statement of the settings file; nothing is changed (every update is
// rolled back).
void CheckDatabase(const std::string& terminal, Report& report) {
  // Steps run in this order on the one connection: the *STO location query, the terminal row
  // UPDATEs with a rollback, velqfleet's SELECT, then SHOW GRANTS.
  report.Heading("Tables and privileges:");
  int status = 0;
  std::string error;
  {
    // The quiet block ends before the report lines, so they are shown while the library's own
    // output is not.
    QuietStandardOutput quiet;
    status = StoOpen();
    if (status != 0) error = ServerError(status);
  }
  if (status == 0) {
    report.Ok("SELECT on QXSYSTEM.QXS113STO: the location query of *STO runs (" +
              std::to_string(mysql_num_rows(StoQuery.result)) + " active locations)");
    // The location query is closed only when it opened.
    StoClose();
  } else {
    report.Problem("SELECT on QXSYSTEM.QXS113STO (the location query of *STO): " + Failure(status, error));
  }

  const char* stamp = GetTimeStamp(kRowStampLayout);
  long matched = -1;
  {
    QuietStandardOutput quiet;
    status = TrmDownloadStart(terminal.c_str(), stamp, "velqlogin", "Registry", 40);
    // The matched count is read straight after the first UPDATE, before TrmDownloadEnd replaces
    // the info text.
    matched = RowsMatched();
    // The closing statement runs only when the first one succeeded, so status holds the first
    // failure.
    if (status == 0) status = TrmDownloadEnd(terminal.c_str(), stamp);
    error = status != 0 ? ServerError(status) : std::string();
    // The rollback runs on success and failure alike, so the terminal row is left as it was.
    Rollback();
  }
  if (status == 0) {
    report.Ok("UPDATE on QXSYSTEM.QXS1140TRM: the terminal row statements run (tried, then rolled back)");
    // With no terminal name the row's existence is not reported.
    if (!terminal.empty()) {
      // A count of 0, or -1 when the info text gave none, is reported as a missing row.
      if (matched > 0) {
        report.Ok("terminal row '" + Printable(terminal) + "' exists");
      } else {
        report.Problem("terminal row '" + Printable(terminal) +
                       "' does not exist: velqreg would record nothing for it; insert it (schema.sql has an example)");
      }
    }
  } else {
    report.Problem("UPDATE on QXSYSTEM.QXS1140TRM (the terminal row): " + Failure(status, error));
  }

  // What velqfleet reads of every terminal: the names, and the status and
  // activity columns of one row.
  std::string fleetRead = "SELECT TrmNam, TrmDst, TrmDac FROM QXSYSTEM.QXS1140TRM WHERE TrmNam = '" +
                          EscapeSqlText(terminal.c_str()) + "'";
  {
    QuietStandardOutput quiet;
    LocalQuery read(fleetRead.c_str());
    status = DbExecute(read.q);
    error = status != 0 ? ServerError(status) : std::string();
    Rollback();
  }
  if (status == 0) {
    report.Ok("SELECT (TrmNam, TrmDst, TrmDac) on QXSYSTEM.QXS1140TRM: velqfleet can read the outcome of runs");
  } else {
    report.Problem("SELECT (TrmNam, TrmDst, TrmDac) on QXSYSTEM.QXS1140TRM (what velqfleet reads): " +
                   Failure(status, error));
  }

  LocalQuery grants("SHOW GRANTS");
  if (DbExecute(grants.q) == 0) {
    MYSQL_ROW row = nullptr;
    while (DbFetch(grants.q, &row) == 0) {
      // A null grant text is skipped.
      if (row[0] == nullptr) continue;
      std::string grant = row[0];
      // Everything from " IDENTIFIED BY" to the end is cut, so no hash reaches the report.
      size_t secret = grant.find(" IDENTIFIED BY");  // not the password's hash
      if (secret != std::string::npos) grant.erase(secret);
      report.Note("granted: " + grant);
    }
  }
}

// Whether the settings file of *GEN is in this folder; reported either way.
bool SettingsFileHere(Report& report, const std::string& found) {
  std::string file = SettingsFileName();
  report.Heading("Settings file of *GEN in this folder:");
  // The file counts as present only when it opens for reading.
  if (!std::ifstream(file, std::ios::binary)) {
    report.Problem(file + " does not exist here: *GEN runs started in this folder end with exit status 3");
    return false;
  }
  // found is appended to the text; CheckSetup passes a remark when there is no connection.
  report.Ok(file + " exists" + found);
  return true;
}

// The settings file and its statement, run on the open connection.
void CheckSettingsFile(const std::string& terminal, Report& report) {
  // A missing file was reported by SettingsFileHere, and nothing more can be tried.
  if (!SettingsFileHere(report, "")) return;
  // TerminalName must be set before the list builders run, as their statement uses it.
  TerminalName = terminal;
  if (terminal.empty()) {
    report.Note("its statement runs with an empty terminal name ($parm01); give --terminal NAME to try a real one");
  }
  int status = 0;
  std::string error;
  int types = 0;
  int names = 0;
  {
    // The list builders also print a failed statement's number; the
    // report says it in its own words.
    QuietStandardOutput quiet;
    status = BuildValueList();
    // The error is taken before the ROLLBACK, and the rollback runs before the type and name lists
    // are built.
    if (status != 0) error = ServerError(status);
    Rollback();
    types = BuildTypeList();
    names = BuildNameList();
  }
  if (status == 0) {
    report.Ok("its statement runs and gives " + std::to_string(ListCount(ValueList)) + " values");
  } else if (status == kStatusNoSettings) {
    report.Problem("[REGVAL] holds no SQL001: *GEN ends with exit status 3");
  } else if (status == kDbEndOfRows && terminal.empty()) {
    report.Note("its statement gives no row for an empty terminal name; give --terminal NAME to try a real one");
  } else if (status == kDbEndOfRows) {
    report.Problem("its statement gives no row (1032): *GEN ends with exit status 8");
  } else {
    report.Problem("its statement fails: " + Failure(status, error));
  }
  if (types != 0) report.Problem("[TYPE] holds no TYP001: *GEN ends with exit status 3");
  if (names != 0) report.Problem("[NAME] holds no NAM001: *GEN ends with exit status 3");
  // The three counts are compared only when all three lists were built; 12 values, 12 types and 11
  // names report exit status 91.
  if (status == 0 && types == 0 && names == 0) {
    int32_t values = ListCount(ValueList);
    if (values == ListCount(TypeList) && values == ListCount(NameList)) {
      report.Ok("values, types and names: " + std::to_string(values) + " each");
    } else {
      report.Problem(std::to_string(values) + " values, " + std::to_string(ListCount(TypeList)) + " types and " +
                     std::to_string(ListCount(NameList)) + " names: *GEN ends with exit status 91");
    }
  }
}

// The run log velqreg appends to, from this folder: its folder, and the log
// itself when it exists; tried as this account, without changing the log.
void CheckRunLog(Report& report) {
  namespace fs = std::filesystem;
  const std::string log = kLogPathText;
  // The folder is the log path's parent.
  const std::string folder = fs::path(log).parent_path().string();
  report.Heading("Run log " + log + ":");
  std::error_code error;
  // Without a folder nothing more about the log can be checked.
  if (!fs::is_directory(folder, error)) {
    report.Problem("the folder " + folder + (fs::exists(folder, error) ? " is not a folder" : " does not exist") +
                   ": velqreg cannot write its run log (it says so on standard error and runs all the same)");
    return;
  }
  std::string problem;
  bool canCreate = CanCreateIn(folder, problem);
  // The creation problem is kept apart, as CanAppendTo may overwrite problem.
  std::string createProblem = problem;
  // is_symlink catches a link whose target is missing, which exists does not count.
  if (fs::exists(log, error) || fs::is_symlink(log, error)) {
    if (fs::is_directory(log, error)) {
      report.Problem(log + " is a folder: velqreg cannot write its run log");
    } else if (CanAppendTo(log, problem)) {
      report.Ok("it can be appended to");
      // The log can be appended to, but without a new file in the folder it cannot be rotated.
      if (!canCreate) {
        report.Note("no new file can be made in " + folder + " (" + createProblem +
                    "): at 10 MB the log cannot be moved to VelqLog.bak and grows on");
      }
    } else {
      report.Problem(log + " cannot be appended to: " + problem);
    }
  } else if (canCreate) {
    report.Ok("it does not exist yet and can be created");
  } else {
    report.Problem("it does not exist and cannot be created in " + folder + ": " + createProblem);
  }
}

}  // namespace

// Returns an empty text when the file has the shape of a login file, else one sentence naming the
// first line at fault. Lines come in pairs: a header "section;key;" and a value "number;key;HEX".
std::string LoginFileShapeProblem(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path + ": " + LastFileError();
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  size_t start = 0;
  // A final newline adds no empty line, as the loop stops at the end of the content; a blank line
  // inside still counts.
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    // One trailing carriage return is dropped, so CRLF files read like LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  const std::string what = path + " is not a login file: ";
  // Fewer than two lines cannot hold a single header and value pair.
  if (lines.size() < 2) return what + "it holds no entry";
  if (lines.size() % 2 != 0) return what + "line " + std::to_string(lines.size()) + " has no value line";
  bool knownKey = false;
  for (size_t i = 0; i < lines.size(); i += 2) {
    const std::string& header = lines[i];
    const std::string& value = lines[i + 1];
    std::string at = "line " + std::to_string(i + 1);
    size_t h1 = header.find(';');
    // A header needs two semicolons and at most kHeaderLineMax characters.
    if (header.size() > kHeaderLineMax || h1 == std::string::npos || header.find(';', h1 + 1) == std::string::npos) {
      return what + at + " is not an entry header (section;key;)";
    }
    size_t v1 = value.find(';');
    size_t v2 = v1 == std::string::npos ? v1 : value.find(';', v1 + 1);
    std::string number = v1 == std::string::npos ? "" : value.substr(0, v1);
    bool numeric = !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
    std::string hex = v2 == std::string::npos ? "" : value.substr(v2 + 1);
    // The key between the semicolons must be non-empty, and the hex part a multiple of 16
    // upper-case hex digits: "1;LOGIN;0123456789ABCDEF" passes, "1;LOGIN;0123" fails. An empty hex
    // part passes both tests.
    if (value.size() > kValueLineMax || !numeric || v2 == std::string::npos || v2 == v1 + 1 ||
        hex.size() % 16 != 0 || !IsUpperHex(hex)) {
      return what + "line " + std::to_string(i + 2) + " is not an entry value (number;key;HEX)";
    }
    std::string key = value.substr(v1 + 1, v2 - v1 - 1);
    // Other keys are allowed, but at least one entry must carry one of these four.
    if (key == "LOGIN" || key == "PASS" || key == "DB_SYSTEM" || key == "NET8") knownKey = true;
  }
  if (!knownKey) return what + "it holds none of the keys LOGIN, PASS, DB_SYSTEM, NET8";
  return {};
}

std::string Net8PortProblem(const std::string& net8) {
  size_t colon = net8.find(':');
  // Exactly one colon reads as host and port, so "db1:3307" is reported; no colon, or two or more
  // as in "::1", give an empty text.
  if (colon == std::string::npos || net8.find(':', colon + 1) != std::string::npos) return {};
  return "NET8 '" + Printable(net8) +
         "' holds a port: the client library takes it as a host name (2005); give the host alone "
         "and the port in MYSQL_TCP_PORT";
}

int CheckSetup(const std::string& given, const std::string& terminal) {
  Report report;
  // This check keeps no run log: what the database layer would log of a
  // failure goes nowhere.
  LogFailureReported = true;
  namespace fs = std::filesystem;
  std::error_code error;
  // If the working directory cannot be read, here stays empty and the check goes on.
  std::string here = fs::current_path(error).string();
  const std::string path = given.empty() ? kLoginFilePath : given;

  report.Heading("Login file " + path + " (working directory " + here + "):");
  // The standard path is tested whatever path was given, since that is where velqreg looks.
  bool velqregFile = fs::exists(kLoginFilePath, error);
  if (!fs::exists(path, error)) {
    report.Problem(path + " does not exist" +
                   (given.empty() ? ": velqreg started in this folder ends with 1045 (exit status 21). It reads the "
                                    "login file two folders up, in Files/: run it (and this check) in its working folder"
                                  : std::string()));
    // Without the file nothing else can be checked.
    return report.Finish();
  }
  if (!velqregFile) {
    report.Problem(std::string("velqreg started in this folder would not find its login file ") + kLoginFilePath +
                   " and end with 1045 (exit status 21): this is not the folder it runs in");
  } else if (!given.empty() && !fs::equivalent(path, kLoginFilePath, error)) {
    report.Problem(std::string("velqreg started in this folder reads ") + kLoginFilePath + ", not " + path);
  }
  std::string shape = LoginFileShapeProblem(path);
  if (!shape.empty()) {
    report.Problem(shape);
    // A file of the wrong shape is not read for values.
    return report.Finish();
  }
  report.Ok("it is a login file");

  DbLogin login = DbReadLogin(path.c_str());
  CheckValues(login, report);
  CheckRunLog(report);
  // DbSystemName is set before any database or settings-file step below.
  DbSystemName = login.SystemName();

  std::string host = login.Host();
  DbLinkSettings link;
  DbReadLinkSettings(link);
  CheckOptionFiles(link, report);
  report.Heading("Database:");
  std::string target = ConnectTarget(host, link);
  bool connected = false;
  // An empty LOGIN skips connecting; CheckValues already counted it as a problem.
  if (login.user.empty()) {
    report.Problem("not tried: LOGIN is empty");
  } else {
    SchemaName = "QXSYSTEM";
    int status = 0;
    std::string refusal;
    {
      QuietStandardOutput quiet;
      status = DbLogon(login.user.c_str(), login.password.c_str(), host.c_str(), SchemaName.c_str());
      // The refusal is taken inside the quiet block, straight after DbLogon fails.
      if (status != 0) refusal = ServerError(status);
    }
    if (status != 0) {
      report.Problem("connecting as " + Printable(login.user) + " to " + target + ", database QXSYSTEM: " +
                     Failure(status, refusal));
    } else {
      connected = true;
      report.Ok("connected as " + Printable(login.user) + " to " + target + ", database QXSYSTEM (" +
                mysql_get_host_info(DbHandle) + ", server " + mysql_get_server_info(DbHandle) + ")");
      // Encryption is judged from the settings of the connection just made, not from the local
      // link read above.
      CheckEncryption(host, DbLastLinkSettings(), report);
      CheckDatabase(terminal, report);
    }
  }
  if (connected) {
    CheckSettingsFile(terminal, report);
  } else {
    // Without a connection only the settings file's presence is checked.
    SettingsFileHere(report, " (its statement not tried without a connection)");
  }
  // DbDisconnect is called whether or not a connection was made.
  DbDisconnect();
  // The password's bytes are overwritten before the function returns.
  BfWipeBytes(reinterpret_cast<unsigned char*>(login.password.data()), login.password.size());

  return report.Finish();
}
