// velqreg's database link as the option files shape it, end to end against
// a private MariaDB server with TLS (tests/db_server.sh start-tls): verified
// TLS, refused and unverified servers, a client certificate, port and socket
// from a file, a bounded time-out and a file's character set that must not
// change the bytes written. Every option file is private to its case
// (VELQ_OPTION_FILE, or a HOME of its own where the standard places are
// the point), so the machine's own option files decide nothing here.
// Loopback addresses of these tests: 127.0.5.N.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/kit/loopback_peer.h"
#include "tests/kit/process.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/test_db.h"
#include "tests/kit/velqreg_run.h"

namespace {

const std::string kGenLog = "allgemeine Eintr\xE4ge (*GEN) :\n\n";

// One setting whose value tells whether the run's own session is
// encrypted: the server's Ssl_cipher of that session.
const std::string kCipherSetting =
    "[REGVAL]\n"
    "SQL001=SELECT IF(LENGTH(VARIABLE_VALUE) > 0, 'tls', 'plain')\n"
    "SQL002=FROM information_schema.SESSION_STATUS\n"
    "SQL003=WHERE VARIABLE_NAME = 'Ssl_cipher'\n"
    "[TYPE]\n"
    "TYP001=\"A\"\n"
    "[NAME]\n"
    "NAM001=\"X\"\n";
const std::string kEncryptedLine = "UPDSYSDB 9650 7 A X tls";
const std::string kPlainLine = "UPDSYSDB 1742 9 A X plain";

// The account of the TLS server that must show a client certificate.
constexpr const char* kX509User = "velqx509";

// text with "{TLS}" (the certificates' folder), "{PORT}", "{SOCKET}" and
// "{CLOSED}" (a port nobody listens on) filled in.
// A path as the tools under test take it in an option file: the client
// library's reader takes a backslash as an escape (\t, \b, ...), so a Windows
// path is written with forward slashes.
std::string OptionPath(const std::string& path) {
  std::string tool = ToolPath(path);
  for (char& c : tool) {
    if (c == '\\') c = '/';
  }
  return tool;
}

std::string FillOptions(std::string text, int closedPort) {
  const std::pair<std::string, std::string> fields[] = {
      {"{TLS}", OptionPath(TestDbDir() + "/tls")},
      {"{PORT}", std::to_string(TestDbPort())},
      {"{SOCKET}", TestDbSocket()},
      {"{CLOSED}", std::to_string(closedPort)}};
  for (const auto& [mark, value] : fields) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

// A *GEN run of kCipherSetting that delivers line.
VelqregCase Delivered(const std::string& name, const std::string& address, const std::string& line) {
  VelqregCase c;
  c.name = name;
  c.address = address;
  c.args = {"u", "{T}", "*GEN"};
  c.settings = kCipherSetting;
  c.out = "200 OK\n";
  c.log = kGenLog + kLoginLog + "an Terminal {T}: 200" + line + "\n   200 OK\n" + "Programm beendet\n";
  c.row = EndedRow("u", "NULL");
  c.received = kLoginLines;
  c.received.push_back(line);
  return c;
}

// A run whose connection is refused with status: the row stays untouched,
// the terminal hears nothing.
VelqregCase Refused(const std::string& name, const std::string& address, int status) {
  VelqregCase c;
  c.name = name;
  c.address = address;
  c.args = {"u", "{T}", "*GEN"};
  c.settings = kCipherSetting;
  c.exitStatus = status & 0xFF;
  c.out = "Datenbankverbindung fehlgeschlagen, Fehler: " + std::to_string(status) + "\n";
  c.log = "DbConnect-Fehler " + std::to_string(status) + "   --> Abbruch\n";
  c.row = kInitialTerminalRow;
  return c;
}

// The client library's message for a server certificate from another CA:
// OpenSSL's words, and those of the Windows library (SChannel) under Wine.
const std::string kWrongCa = "TLS/SSL error: self-signed certificate in certificate chain";
const std::string kWineWrongCa =
    "TLS/SSL error: CertCreateCertificateChainEngine failed. Invalid parameter. Error 2147942487/0x80070057";

// What /D adds to a failed connection's message: the login values and the
// client library's own message.
std::string Dump(const std::string& user, const std::string& message) {
  return "DBSys   : E2E\nUser    : " + user + "\nPasswort: velq-Test-4711\nNet8    : 127.0.0.1\nSchema  : Qxsystem\n" +
         "Meldung : " + message + "\n";
}

struct LinkCase {
  std::string options;  // the option file (FillOptions' fields); empty: an empty file
  VelqregCase run;
  std::function<void()> before;  // as the administrator, before the run
  std::function<void()> after;   // undoes before, also when the run failed
};

LinkCase Link(const std::string& options, const VelqregCase& run) {
  LinkCase c;
  c.options = options;
  c.run = run;
  return c;
}

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.run.name; }

const std::string kVerified = "[client]\nssl-ca={TLS}/ca.pem\n";

// A case whose server certificate is verified against a CA file. Under
// Wine the Windows client library (SChannel) cannot verify it: Wine's
// crypt32 refuses the chain engine the library builds for the CA file
// (kWineWrongCa, for the right CA as for a wrong one), so the run ends as
// a refused TLS connection there; an encrypted transfer without
// verification works (VerificationOffOnPurpose).
LinkCase Verified(LinkCase c) {
  if (!ToolsUnderWine()) return c;
  VelqregCase refused = Refused(c.run.name, c.run.address, 2026);
  refused.dbUser = c.run.dbUser;
  c.run = refused;
  return c;
}

std::vector<LinkCase> Cases() {
  std::vector<LinkCase> cases;

  // A CA in [client]: TLS with the server's certificate verified.
  cases.push_back(Verified(Link(kVerified, Delivered("VerifiedTls", "127.0.5.1", kEncryptedLine))));
  // The same from velqreg's own group in a file that holds other groups too.
  cases.push_back(Verified(Link("[mysql]\nport={CLOSED}\n[velqreg]\nssl-ca={TLS}/ca.pem\nssl-verify-server-cert=1\n",
                                 Delivered("VerifiedTlsFromOwnGroup", "127.0.5.2", kEncryptedLine))));
  // No option at all: plain text, as before.
  cases.push_back(Link("", Delivered("PlainWithoutOptions", "127.0.5.3", kPlainLine)));

  // A server that requires secure transport refuses the plain client.
  // (MariaDB answers it as a refused login; /D shows the server's words.)
  LinkCase secure = Link("", Refused("SecureTransportRefusesPlain", "127.0.5.4", 1045));
  secure.run.args.push_back("/D");
  secure.run.out += Dump("velq", "Access denied for user 'velq'@'127.0.0.1' (using password: YES)");
  secure.before = [] { TestDbExec("SET GLOBAL require_secure_transport = ON"); };
  secure.after = [] { TestDbExec("SET GLOBAL require_secure_transport = OFF"); };
  cases.push_back(secure);
  // ... and takes the verified one.
  LinkCase secureTls = Verified(Link(kVerified, Delivered("SecureTransportTakesTls", "127.0.5.5", kEncryptedLine)));
  secureTls.before = secure.before;
  secureTls.after = secure.after;
  cases.push_back(secureTls);

  // A CA that did not sign the server's certificate: refused before login.
  LinkCase wrongCa = Link("[client]\nssl-ca={TLS}/other-ca.pem\n", Refused("WrongCaRefused", "127.0.5.6", 2026));
  wrongCa.run.args.push_back("/D");
  wrongCa.run.out += Dump("velq", ToolsUnderWine() ? kWineWrongCa : kWrongCa);
  cases.push_back(wrongCa);
  // The same CA with verification turned off on purpose: encrypted, unverified.
  cases.push_back(Link("[client]\nssl-ca={TLS}/other-ca.pem\nssl-verify-server-cert=0\n",
                   Delivered("VerificationOffOnPurpose", "127.0.5.7", kEncryptedLine)));

  // The account that requires a client certificate: with one, and without.
  LinkCase x509 = Link("[client]\nssl-ca={TLS}/ca.pem\nssl-cert={TLS}/client-cert.pem\nssl-key={TLS}/client-key.pem\n",
                Delivered("ClientCertificateAccount", "127.0.5.8", kEncryptedLine));
  x509.run.dbUser = kX509User;
  cases.push_back(Verified(x509));
  LinkCase noCert = Link(kVerified, Refused("ClientCertificateMissing", "127.0.5.9", 1045));
  noCert.run.dbUser = kX509User;
  cases.push_back(Verified(noCert));

  // Port from a file, with MYSQL_TCP_PORT unset; and MYSQL_TCP_PORT winning
  // over a file's port.
  LinkCase port = Link("[client]\nport={PORT}\n", Delivered("PortFromFile", "127.0.5.10", kPlainLine));
  port.run.env = {{"MYSQL_TCP_PORT", ""}};
  cases.push_back(port);
  cases.push_back(Link("[client]\nport={CLOSED}\n", Delivered("EnvironmentPortWins", "127.0.5.11", kPlainLine)));
  // Socket from a file for the local server (an empty NET8).
  LinkCase socket = Link("[client-mariadb]\nsocket={SOCKET}\n", Delivered("SocketFromFile", "127.0.5.12", kPlainLine));
  socket.run.net8 = "";
  socket.run.env = {{"MYSQL_UNIX_PORT", ""}};
  cases.push_back(socket);

  // A file's character set changes nothing: the user name's Latin-1 byte
  // reaches the row as that byte.
  LinkCase charset = Link("[client]\ndefault-character-set=utf8mb4\n[velqreg]\ndefault-character-set=utf8\n",
                   Delivered("CharacterSetStaysLatin1", "127.0.5.13", kPlainLine));
  charset.run.args = {"M\xFCller", "{T}", "*GEN"};
  charset.run.row = EndedRow("M\xFCller", "NULL");
  cases.push_back(charset);
  return cases;
}

class VelqregLink : public testing::TestWithParam<LinkCase> {};

TEST_P(VelqregLink, Run) {
  ASSERT_TRUE(RequireTestDb());
  const LinkCase& c = GetParam();
  if (ToolsUnderWine() && c.run.net8.empty()) {
    GTEST_SKIP() << "the Windows client library reaches the local server over TCP, not through a socket file";
  }
  TempDir files;
  const std::string path = files.File("velqreg.cnf");
  ASSERT_TRUE(WriteFileBytes(path, FillOptions(c.options, ClosedPort())));
  VelqregCase run = c.run;
  run.env.insert(run.env.begin(), {"VELQ_OPTION_FILE", ToolPath(path)});
  if (c.before) c.before();
  RunVelqregCase(run);
  if (c.after) c.after();
}

INSTANTIATE_TEST_SUITE_P(Link, VelqregLink, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<LinkCase>& p) { return p.param.run.name; });

// A server that accepts the connection and never greets: the file's
// connect-timeout is honoured, an absurd one only up to its bound.
struct TimeoutCase {
  const char* name;
  const char* value;
  double atLeast;
  double atMost;
};

void PrintTo(const TimeoutCase& t, std::ostream* os) { *os << t.name; }

class VelqregLinkTimeout : public testing::TestWithParam<TimeoutCase> {};

TEST_P(VelqregLinkTimeout, Bounded) {
  ASSERT_TRUE(RequireTestDb());
  const TimeoutCase& t = GetParam();
  Listener silent;  // never accepts: the client's connection waits in its backlog
  TempDir files;
  const std::string path = files.File("velqreg.cnf");
  ASSERT_TRUE(WriteFileBytes(path, std::string("[velqreg]\nconnect-timeout=") + t.value + "\n"));
  VelqregCase run = Refused(std::string("Timeout") + t.name, "127.0.5.20", 2013);
  run.env = {{"VELQ_OPTION_FILE", ToolPath(path)}, {"MYSQL_TCP_PORT", std::to_string(silent.port())}};
  run.timeLimit = t.atMost + 30;
  double seconds = RunVelqregCase(run);
  EXPECT_GE(seconds, t.atLeast);
  EXPECT_LE(seconds, t.atMost);
}

INSTANTIATE_TEST_SUITE_P(Link, VelqregLinkTimeout,
                         testing::Values(TimeoutCase{"Short", "2", 1.5, 9},
                                         TimeoutCase{"Absurd", "100000", 29, 50}),
                         [](const testing::TestParamInfo<TimeoutCase>& p) { return p.param.name; });

// velqlogin check on the same server: the option files it found, whether
// the connection is encrypted and its server verified, and a warning for
// plain text to another host.
struct CheckCase {
  const char* name;
  std::string options;             // the option file (FillOptions' fields); "": an empty file
  std::string net8;
  bool standardPlaces;             // the file is HOME's .my.cnf instead of VELQ_OPTION_FILE
  int exitStatus;
  std::vector<std::string> lines;  // texts the report holds ("{T}": the option file's path)
  std::vector<std::string> absent; // texts it must not hold
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class VelqloginCheckLink : public testing::TestWithParam<CheckCase> {};

TEST_P(VelqloginCheckLink, Reports) {
  ASSERT_TRUE(RequireTestDb());
  const CheckCase& c = GetParam();
  TempDir root;
  const std::string work = MakeRunRoot(root.path());
  ASSERT_TRUE(WriteLoginFile(root.File("Files/Orvantis.Ini"), TestDbUser(), TestDbPassword(), kRunDbSystem, c.net8));
  ASSERT_TRUE(WriteFileBytes(work + "/VELQUARD." + kRunDbSystem + ".INI", kCipherSetting));
  const std::string terminal = NewTerminalRow("check");
  TempDir home;
  const std::string path = c.standardPlaces ? home.File(".my.cnf") : home.File("velqreg.cnf");
  ASSERT_TRUE(WriteFileBytes(path, FillOptions(c.options, ClosedPort())));

  std::vector<std::string> argv = ToolCommand("velqlogin");
  argv.insert(argv.end(), {"check", "--terminal", terminal});
  ProcessOptions options;
  options.workingDir = work;
  options.timeLimitSeconds = 60;
  options.env = {{"MYSQL_TCP_PORT", std::to_string(TestDbPort())}, {"HOME", home.path()}};
  if (!c.standardPlaces) options.env.emplace_back("VELQ_OPTION_FILE", ToolPath(path));
  ProcessResult result = RunProcess(argv, options);
  EXPECT_EQ(result.exitStatus, c.exitStatus) << result.out << result.err;
  for (const std::string& line : c.lines) {
    EXPECT_NE(result.out.find(ToolText(FillTerminalName(line, path))), std::string::npos)
        << "missing: " << line << "\n" << result.out;
  }
  for (const std::string& text : c.absent) {
    EXPECT_EQ(result.out.find(text), std::string::npos) << "present: " << text << "\n" << result.out;
  }
  EXPECT_EQ(result.err, "");
}

const std::string kPlainNote = "  note    not encrypted (the server is on this machine)\n";
const std::string kVerifiedLine = "  ok      the server's certificate is verified (CA ";

INSTANTIATE_TEST_SUITE_P(
    Link, VelqloginCheckLink,
    testing::Values(
        CheckCase{"Verified", kVerified, "127.0.0.1", false, 0,
                  {"  ok      VELQ_OPTION_FILE names {T}: read alone (the standard places are not)\n",
                   "  note    TLS is required; the server's certificate is verified\n",
                   "  ok      encrypted: TLSv1.3, cipher TLS_", kVerifiedLine, "All is well.\n"},
                  {"WARNING", "not encrypted"}},
        CheckCase{"VerificationOff", "[velqreg]\nssl-ca={TLS}/other-ca.pem\nssl-verify-server-cert=0\n",
                  "127.0.0.1", false, 0,
                  {"  note    TLS is required; the server's certificate is NOT verified (ssl-verify-server-cert=0)\n",
                   "  ok      encrypted: TLSv1.3",
                   "  WARNING the server's certificate is NOT verified: ssl-verify-server-cert=0 in an option file\n",
                   "All is well.\n"},
                  {kVerifiedLine}},
        CheckCase{"WrongCa", "[client]\nssl-ca={TLS}/other-ca.pem\n", "127.0.0.1", false, 1,
                  {"ERROR 2026 (HY000): " + kWrongCa + "; the TLS handshake with the database server failed"},
                  {"encrypted"}},
        CheckCase{"PlainOnThisMachine", "", "127.0.0.1", false, 0,
                  {"  note    no TLS asked for: the connection is made in plain text\n", kPlainNote, "All is well.\n"},
                  {"WARNING", "  ok      encrypted"}},
        CheckCase{"PlainToAnotherHost", "", "velq-db.test", false, 0,
                  {"  WARNING not encrypted: rows and settings cross the network to velq-db.test in plain text",
                   "All is well.\n"},
                  {kPlainNote}},
        CheckCase{"BoundedTimeoutAndPort", "[client]\nconnect-timeout=100000\nport={CLOSED}\n", "127.0.0.1", false, 0,
                  {"  note    connect-timeout = 100000: velqreg takes 30 s (its bound)\n",
                   "(MYSQL_TCP_PORT wins when set)\n", "(from MYSQL_TCP_PORT)"},
                  {}},
        CheckCase{"StandardPlaces", kVerified, "127.0.0.1", true, 0,
                  {"  note    read: {T} (and the files it includes)\n", kVerifiedLine, "All is well.\n"},
                  {"VELQ_OPTION_FILE"}}),
    [](const testing::TestParamInfo<CheckCase>& p) { return p.param.name; });

}  // namespace
