// velq_floor: the least a *STO transfer can cost, for comparison with
// velqreg in the benchmark.
//
//   velq_floor full USER TERMINAL DBUSER DBPASSWORD
//       The work of one velqreg *STO run and nothing more: connect to
//       QXSYSTEM (host 127.0.0.1, port 0, so MYSQL_TCP_PORT applies, Latin-1,
//       autocommit off), read the active location numbers, mark the terminal
//       row as started, log in to TERMINAL:5010 and send one UPDSYSDB line
//       per location, each after the reply to the previous one, mark the row
//       as ended, commit. The same run-log records are appended to
//       ../../Orvantis_php/log/VelqLog.txt, each by opening, appending and
//       closing the file. The database login is given on the command line
//       instead of being read from the encrypted login file.
//
//   velq_floor tcp TERMINAL COUNT
//       The bare terminal exchange: greeting, USER, PASS and COUNT UPDSYSDB
//       lines for the locations 1..COUNT (the values the benchmark loads),
//       one at a time; no database, no log.
//
// Built twice: velq_floor with both modes, and velq_floor_tcp
// (VELQ_FLOOR_TCP_ONLY) with the bare exchange alone, which does not even
// load the database client library.
//
// Prints the last reply like velqreg. Exit status 0 on a complete
// transfer, 2 on a bad command line, 3 on a database failure, 4 on a
// terminal failure (unexpected reply, time-out, closed connection).
#include <arpa/inet.h>
#ifndef VELQ_FLOOR_TCP_ONLY
#include <mysql.h>
#endif
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr const char* kLogPath = "../../Orvantis_php/log/VelqLog.txt";
constexpr const char* kLogBackupPath = "../../Orvantis_php/log/VelqLog.bak";
constexpr long kLogRotateLimit = 10485760L;
constexpr int kTerminalPort = 5010;
constexpr int kTimeoutMs = 30000;
constexpr int kReplySize = 2000;

void WriteLog(const char* text) {
  std::FILE* file = std::fopen(kLogPath, "a");
  if (file == nullptr) return;
  std::fprintf(file, "%s\n", text);
  if (std::ftell(file) > kLogRotateLimit) {
    std::fclose(file);
    std::remove(kLogBackupPath);
    std::rename(kLogPath, kLogBackupPath);
    return;
  }
  std::fclose(file);
}

#ifndef VELQ_FLOOR_TCP_ONLY
// 14 digits, year first (table stamps) or day first (the start record).
std::string Stamp(bool yearFirst) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char text[32];
  if (yearFirst) {
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  } else {
    std::snprintf(text, sizeof text, "%02d%02d%04d%02d%02d%02d", t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  }
  return text;
}
#endif

uint16_t Crc16(const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char byte : data) {
    for (int bit = 0; bit < 8; ++bit) {
      crc = ((byte ^ crc) & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
      byte = static_cast<unsigned char>(byte >> 1);
    }
  }
  return crc;
}

// "UPDSYSDB <crc> <length> STRING StoNr<i> <value>"
std::string UpdateLine(int index, const std::string& value) {
  std::string payload = "STRING StoNr" + std::to_string(index) + " " + (value.empty() ? "0" : value);
  char head[48];
  std::snprintf(head, sizeof head, "UPDSYSDB %x %d ", static_cast<unsigned>(Crc16(payload)),
                static_cast<int>(payload.size()));
  return head + payload;
}

class Terminal {
 public:
  ~Terminal() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Open(const char* name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    sockaddr_in peer{};
    std::memcpy(&peer, found->ai_addr, sizeof peer);
    ::freeaddrinfo(found);
    peer.sin_port = htons(kTerminalPort);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
  }

  // One reply: whatever has arrived once at least three bytes are there.
  bool Read() {
    int total = 0;
    while (total < 3) {
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, kTimeoutMs) != 1) return false;
      ssize_t got = ::recv(fd_, buffer_ + total, static_cast<size_t>(kReplySize - total), 0);
      if (got <= 0) return false;
      total += static_cast<int>(got);
    }
    buffer_[total] = '\0';
    reply_.assign(buffer_, static_cast<size_t>(total) >= 2 ? static_cast<size_t>(total) - 2 : 0);
    return true;
  }

  bool Send(std::string line) {
    line += "\r\n";
    return ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  }

  // Reads a reply, logs it when asked, and checks its code.
  bool Expect(const char* code, bool log) {
    if (!Read()) return false;
    if (log) WriteLog(("   " + reply_).c_str());
    return std::strncmp(buffer_, code, 3) == 0;
  }

  bool Login(bool log) {
    return Expect("200", log) && Send("USER Supervisor") && Expect("331", log) &&
           Send("PASS m3p8w2r6t1hjcv") && Expect("230", log);
  }

  const std::string& LastReply() const { return reply_; }

 private:
  int fd_ = -1;
  char buffer_[kReplySize + 1] = {};
  std::string reply_;
};

void PrintLastReply(const std::string& reply) {
  std::string shown = reply;
  if (!shown.empty() && shown.compare(0, 3, "250") != 0 && shown.compare(0, 3, "200") != 0 &&
      shown.size() > 3) {
    shown.resize(3);
  }
  std::printf("%s\n", shown.c_str());
}

int BareExchange(const char* terminalName, int count) {
  Terminal terminal;
  if (!terminal.Open(terminalName) || !terminal.Login(false)) return 4;
  for (int i = 1; i <= count; ++i) {
    if (!terminal.Send(UpdateLine(i, std::to_string(i))) || !terminal.Expect("200", false)) return 4;
  }
  PrintLastReply(terminal.LastReply());
  return 0;
}

#ifndef VELQ_FLOOR_TCP_ONLY
bool Execute(MYSQL* db, const std::string& statement) {
  if (mysql_real_query(db, statement.data(), statement.size()) != 0) return false;
  MYSQL_RES* result = mysql_store_result(db);
  if (result != nullptr) mysql_free_result(result);
  return mysql_errno(db) == 0;
}

int FullTransfer(const char* user, const char* terminalName, const char* dbUser, const char* dbPassword) {
  WriteLog("\n\n========================================>");
  WriteLog(("Start : " + Stamp(false)).c_str());

  MYSQL* db = mysql_init(nullptr);
  if (db == nullptr) return 3;
  // The option files, which the tool must read (for their port, socket,
  // TLS and time-outs), read here the cheapest way: once, inside the connect.
  mysql_optionsv(db, MYSQL_READ_DEFAULT_FILE, nullptr);
  mysql_optionsv(db, MYSQL_READ_DEFAULT_GROUP, "velqreg");
  mysql_options(db, MYSQL_SET_CHARSET_NAME, "latin1");
  // Every wait on the server is bounded, as the tool must bound it.
  const unsigned connectTimeout = 10, ioTimeout = 20;
  mysql_options(db, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
  mysql_options(db, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
  mysql_options(db, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
  if (mysql_real_connect(db, "127.0.0.1", dbUser, dbPassword, "QXSYSTEM", 0, nullptr, 0) == nullptr) {
    std::fprintf(stderr, "velq_floor: %s\n", mysql_error(db));
    return 3;
  }
  Execute(db, "SET AUTOCOMMIT = 0");
  Execute(db, "SET SESSION innodb_lock_wait_timeout = 10");

  WriteLog("Standortnummern (*STO) :\n");
  const std::string select =
      "SELECT DISTINCT StoNum   FROM QXSYSTEM.QXS113STO  WHERE ((StoSta <> 4 AND StoSta <> 8) OR "
      "StoSta IS NULL)  ORDER BY StoNum";
  if (mysql_real_query(db, select.data(), select.size()) != 0) return 3;
  MYSQL_RES* rows = mysql_store_result(db);
  if (rows == nullptr) return 3;
  std::vector<std::string> values;
  values.reserve(mysql_num_rows(rows));
  while (MYSQL_ROW row = mysql_fetch_row(rows)) {
    std::string number = row[0] != nullptr ? row[0] : "";
    if (number.size() > 5) number.erase(0, number.size() - 5);
    if (number != "0") values.push_back(number);
  }
  mysql_free_result(rows);

  const std::string where = std::string("  WHERE TrmNam = '") + terminalName + "'";
  if (!Execute(db, "UPDATE QXSYSTEM.QXS1140TRM  SET TrmDtd = '" + Stamp(true) + "',   TrmDbe = '" +
                       user + "',   TrmDnm = 'Registry',   TrmDtp = 40,     TrmDst = NULL,   "
                       "TrmDpg = 0,   TrmDac = 1" + where)) {
    return 3;
  }

  int status = 0;
  {
    Terminal terminal;
    if (!terminal.Open(terminalName)) {
      status = 4;
    } else {
      WriteLog("-->Registry schreiben: ");
      if (!terminal.Login(true)) status = 4;
      const std::string logHead = std::string("an Terminal ") + terminalName + ": 200";
      for (size_t i = 0; status == 0 && i < values.size(); ++i) {
        std::string line = UpdateLine(static_cast<int>(i) + 1, values[i]);
        WriteLog((logHead + line).c_str());
        if (!terminal.Send(line) || !terminal.Expect("200", true)) status = 4;
      }
    }
    if (status == 0) PrintLastReply(terminal.LastReply());
  }

  if (!Execute(db, "UPDATE QXSYSTEM.QXS1140TRM  SET TrmDtd = '" + Stamp(true) + "',   TrmDac = 0" + where) ||
      !Execute(db, "COMMIT")) {
    return 3;
  }
  mysql_close(db);
  WriteLog("Programm beendet");
  return status;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef VELQ_FLOOR_TCP_ONLY
  if (argc == 6 && std::strcmp(argv[1], "full") == 0) return FullTransfer(argv[2], argv[3], argv[4], argv[5]);
#endif
  if (argc == 4 && std::strcmp(argv[1], "tcp") == 0) {
    int count = std::atoi(argv[3]);
    if (count >= 0) return BareExchange(argv[2], count);
  }
  std::fputs(
      "usage: velq_floor full USER TERMINAL DBUSER DBPASSWORD\n"
      "       velq_floor tcp TERMINAL COUNT\n",
      stderr);
  return 2;
}
