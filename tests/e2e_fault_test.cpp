// velqreg under faults, end to end: a terminal that falls silent or resets
// the connection, a database server that is restarted, stopped or frozen
// mid-run, a row locked by another session, signals, runs from the wrong
// folder or without a log. (Parallel writers at the log's rotation limit are
// tested beside the log itself.)
// Every case asserts the exit status, the output, the run log and the
// terminal row. The terminal cases use 127.0.2.N:5010.
//
// The database faults act on the server named by VELQ_TEST_DB_DIR, which for
// this test is a server of its own (see tests/CMakeLists.txt), so the other
// tests never see it stop.
#include <gtest/gtest.h>
#include <mysql.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/kit/process.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/test_db.h"
#include "tests/kit/velqreg_run.h"
#include "tests/kit/velqterm_process.h"

namespace {

const std::string kGenLog = "allgemeine Eintr\xE4ge (*GEN) :\n\n";

// Six settings, so a terminal that stalls after the first leaves most unsent.
const std::string kSixSettings =
    "[REGVAL]\n"
    "SQL001=SELECT '1', '2', '3', '4', '5', '6'\n"
    "[TYPE]\n"
    "TYP001=\"STRING\",\"STRING\",\"STRING\",\"STRING\",\"STRING\",\"STRING\"\n"
    "[NAME]\n"
    "NAM001=\"S1\",\"S2\",\"S3\",\"S4\",\"S5\",\"S6\"\n";
const std::vector<std::string> kSixLines = {
    "UPDSYSDB c3d5 11 STRING S1 1", "UPDSYSDB c265 11 STRING S2 2", "UPDSYSDB c2f5 11 STRING S3 3",
    "UPDSYSDB c105 11 STRING S4 4", "UPDSYSDB c195 11 STRING S5 5", "UPDSYSDB c025 11 STRING S6 6"};

std::string Sent(const std::string& line) { return "an Terminal {T}: 200" + line + "\n"; }

std::vector<std::string> LoginAnd(std::vector<std::string> lines) {
  lines.insert(lines.begin(), kLoginLines.begin(), kLoginLines.end());
  return lines;
}

// A *GEN run of the six settings against velqterm on address.
VelqregCase SixSettings(const std::string& name, const std::string& address) {
  VelqregCase c;
  c.name = name;
  c.address = address;
  c.args = {"u", "{T}", "*GEN"};
  c.settings = kSixSettings;
  return c;
}

// The log of a run whose six settings all went through.
std::string CompleteLog() {
  std::string log = kGenLog + kLoginLog;
  for (const std::string& line : kSixLines) log += Sent(line) + "   200 OK\n";
  return log;
}

// Waits at most seconds for done() to hold; false when it never did.
bool WaitFor(const std::function<bool()>& done, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Waits until the terminal has received count lines.
bool WaitForLines(const RunInProgress& run, size_t count) {
  return WaitFor([&] { return run.terminal->ReceivedLines().size() >= count; }, 15);
}

// The private server's own control script on the server of this test.
void ServerControl(const std::string& command) {
  ProcessOptions options;
  options.timeLimitSeconds = 90;
  ProcessResult result =
      RunProcess({std::string(VELQ_SOURCE_DIR) + "/tests/db_server.sh", command, TestDbDir()}, options);
  EXPECT_EQ(result.exitStatus, 0) << command << ": " << result.out << result.err;
}

pid_t ServerPid() {
  std::string text = ReadFileBytes(TestDbDir() + "/mysqld.pid");
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

// ---------------------------------------------------------------------------
// The terminal falls silent or resets the connection.

class VelqregTerminalFault : public testing::TestWithParam<VelqregCase> {};

TEST_P(VelqregTerminalFault, Outcome) { RunVelqregCase(GetParam()); }

std::vector<VelqregCase> TerminalFaultCases() {
  std::vector<VelqregCase> cases;
  // Windows fails the receive after a reset with 10054 (WSAECONNRESET).
  // Wine's receive returns 0 after it, as after an orderly close: the read
  // waits out its 30 s (10035), and the reset shows on the next write
  // (10054) instead.
  const bool wine = ToolsUnderWine();
  const std::string resetRead = wine ? "10035" : "10054";

  // A reset right after USER: the login fails on the reset, which the row
  // now shows.
  VelqregCase afterUser = SixSettings("ResetAfterUser", "127.0.2.10");
  afterUser.terminal = {"--reset-after", "1"};
  // The last reply taken in is the greeting, printed whole after the message.
  afterUser.out = "Anmeldung an Term. fehlgeschlagen, Fehler " + resetRead + "200 velqterm ready\n";
  afterUser.log = kGenLog +
                  "-->Registry schreiben: \n"
                  "   200 velqterm ready\n"
                  "   Socket-Error Lesen : " + resetRead + "\n"
                  "Anmeldung an Term. fehlgeschlagen, Fehler " + resetRead + "\n"
                  "Programm beendet\n";
  afterUser.row = EndedRow("u", resetRead);
  afterUser.received = {"USER Supervisor"};
  if (wine) afterUser.timeLimit = 45;
  cases.push_back(afterUser);

  // A reset after the first command: its reset is recorded, then each later
  // entry fails on the closed connection with 10022, recorded once. (Under
  // Wine the first of them fails on the reset, 10054.)
  VelqregCase afterFirst = SixSettings("ResetAfterFirstCommand", "127.0.2.11");
  afterFirst.terminal = {"--reset-after", "3"};
  afterFirst.out = "";
  for (int i = 0; i < 5; ++i) afterFirst.out += (wine && i == 0) ? "Write Error: 10054\n" : "Write Error: 10022\n";
  afterFirst.out += "2\n";
  afterFirst.log = kGenLog + kLoginLog + Sent(kSixLines[0]) + "   Socket-Error Lesen : " + resetRead + "\n";
  for (size_t i = 1; i < kSixLines.size(); ++i) {
    afterFirst.log += Sent(kSixLines[i]) + ((wine && i == 1) ? "   Socket-Error Schreiben : 10054\n"
                                                              : "   Socket-Error Schreiben : 10022\n");
  }
  afterFirst.log += "Programm beendet\n";
  afterFirst.row = EndedRow("u", "10022");
  afterFirst.received = LoginAnd({kSixLines[0]});
  if (wine) afterFirst.timeLimit = 45;
  cases.push_back(afterFirst);

  // A clean run of the same six settings for comparison: the row is NULL
  // only when every reply matched.
  VelqregCase clean = SixSettings("AllSixDelivered", "127.0.2.12");
  clean.out = "200 OK\n";
  clean.log = CompleteLog() + "Programm beendet\n";
  clean.row = EndedRow("u", "NULL");
  clean.received = LoginAnd(kSixLines);
  cases.push_back(clean);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Terminal, VelqregTerminalFault, testing::ValuesIn(TerminalFaultCases()),
                         [](const testing::TestParamInfo<VelqregCase>& p) { return p.param.name; });

// A run closes its database connection after the final COMMIT, so the
// server does not count it as an aborted client.
TEST(VelqregDbConnection, ClosedAtTheEnd) {
  ASSERT_TRUE(RequireTestDb());
  const std::string status = "SHOW GLOBAL STATUS LIKE 'Aborted_clients'";
  // Runs ended by a signal in the cases before this one are counted once the
  // server has noticed; give it a moment so that only this run is measured.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string before = TestDbQuery(status);
  VelqregCase c = SixSettings("ClosedAtTheEnd", "127.0.2.14");
  c.out = "200 OK\n";
  c.log = CompleteLog() + "Programm beendet\n";
  c.row = EndedRow("u", "NULL");
  c.received = LoginAnd(kSixLines);
  RunVelqregCase(c);
  EXPECT_EQ(TestDbQuery(status), before);
}

// A terminal that stalls after the first of six settings costs two
// time-outs (the reply to the second command, then the reply to the empty
// line sent after it), not one for every remaining entry.
TEST(VelqregTerminalSilent, GivenUpAfterTwoTimeOuts) {
  VelqregCase c = SixSettings("StallsAfterFirstOfSix", "127.0.2.13");
  // The late reply comes after the run has given up; velqterm then ends.
  c.terminal = {"--delay-reply", "4=63000", "--time-limit", "100"};
  c.timeLimit = 80;
  c.out = "2\n";
  c.log = kGenLog + kLoginLog + Sent(kSixLines[0]) + "   200 OK\n" + Sent(kSixLines[1]) +
          "   Socket-Error Lesen : 10035\n" + Sent(kSixLines[2]) +
          "   Socket-Error Lesen : 10035\n"
          "   Terminal antwortet nicht, 4 Eintr\xE4ge nicht gesendet\n"
          "Programm beendet\n";
  c.row = EndedRow("u", "10035");
  c.received = LoginAnd({kSixLines[0], kSixLines[1], ""});
  double seconds = RunVelqregCase(c);
  EXPECT_GE(seconds, 59.0);
  EXPECT_LT(seconds, 70.0);
}

// A terminal that hangs up (closes its side without a reset) after the
// first of six settings: the reply to it never comes (30 s, 10035); the
// empty line sent ahead of the next command goes out, but the read after it
// fails on the closed connection (10058); every later step meets a
// connection that is closed already (10022, recorded once), so the row
// keeps 10022 and the last line is the cut stand-in reply "2".
TEST(VelqregTerminalHangsUp, CostsOneTimeOut) {
  if (ToolsUnderWine()) {
    // Wine's receive returns 0 after the reset that follows the hang-up, so
    // the second read runs out as well and the terminal is given up as silent.
    GTEST_SKIP() << "Wine reports the reset after a hang-up as a read that runs out";
  }
  VelqregCase c = SixSettings("HangsUpAfterFirstCommand", "127.0.2.15");
  c.terminal = {"--close-after", "3", "--time-limit", "100"};
  c.timeLimit = 80;
  c.out = "";
  for (int i = 0; i < 4; ++i) c.out += "Write Error: 10022\n";
  c.out += "2\n";
  c.log = kGenLog + kLoginLog + Sent(kSixLines[0]) + "   Socket-Error Lesen : 10035\n" + Sent(kSixLines[1]) +
          "   Socket-Error Lesen : 10058\n";
  for (size_t i = 2; i < kSixLines.size(); ++i) c.log += Sent(kSixLines[i]) + "   Socket-Error Schreiben : 10022\n";
  c.log += "Programm beendet\n";
  c.row = EndedRow("u", "10022");
  c.received = LoginAnd({kSixLines[0]});
  double seconds = RunVelqregCase(c);
  EXPECT_GE(seconds, 29.0);
  EXPECT_LT(seconds, 45.0);
}

// ---------------------------------------------------------------------------
// Signals end the run in order once its row is marked as started.

struct SignalCase {
  const char* name;
  int sig;
  std::string address;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class VelqregSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(VelqregSignal, EndsTheRowAndExitsWith128PlusTheSignal) {
  const SignalCase& s = GetParam();
  VelqregCase c = SixSettings(s.name, s.address);
  // The reply to the first command comes late; the signal arrives meanwhile.
  c.terminal = {"--delay-reply", "3=8000", "--time-limit", "40"};
  c.during = [&s](const RunInProgress& run) {
    if (WaitForLines(run, 3)) kill(run.velqreg, s.sig);
  };
  c.exitStatus = 128 + s.sig;
  c.out = "2\n";
  c.log = kGenLog + kLoginLog + Sent(kSixLines[0]) +
          "   Socket-Error Lesen : 10004\n"
          "   Abbruch durch Signal " + std::to_string(s.sig) + "\n"
          "Programm beendet\n";
  c.row = EndedRow("u", "10004");
  c.received = LoginAnd({kSixLines[0]});
  if (ToolsUnderWine() && s.sig != SIGINT) {
    // A Windows console program gets its stop requests as control events:
    // Ctrl+C (SIGINT, which Wine turns into CTRL_C_EVENT, so that case runs
    // as on Windows) and close, logoff and shutdown, which it handles as
    // SIGTERM (exit status 143). Wine has no event for a SIGTERM or SIGHUP
    // sent to it: the signal ends the process at once, before anything of
    // the run was committed, so the row stays as inserted and the log
    // stops at the pending read.
    c.exitStatus = -1;
    c.endSignal = s.sig;
    c.out = "";
    c.log = kGenLog + kLoginLog + Sent(kSixLines[0]);
    c.row = kInitialTerminalRow;
    // The killed process's socket belongs to the wineserver, which closes it
    // once it has cleaned up after the process, at no fixed time; velqterm's
    // end is not awaited (the lines it received are complete already: the
    // signal was sent after the third).
    c.terminalEnds = false;
  }
  double seconds = RunVelqregCase(c);
  EXPECT_LT(seconds, 10.0) << "the wait for the terminal must end with the signal";
}

INSTANTIATE_TEST_SUITE_P(Signals, VelqregSignal,
                         testing::Values(SignalCase{"Term", SIGTERM, "127.0.2.20"},
                                         SignalCase{"Int", SIGINT, "127.0.2.21"},
                                         SignalCase{"Hup", SIGHUP, "127.0.2.22"}),
                         [](const testing::TestParamInfo<SignalCase>& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// The login file cannot be read, the log cannot be written.

TEST(VelqregWrongFolder, NoLoginAsAnotherAccount) {
  VelqregCase c = SixSettings("RunFromTheWrongFolder", "127.0.2.30");
  c.loginFile = false;
  c.listen = false;
  c.exitStatus = 21;  // 1045
  c.out = "Datenbankverbindung fehlgeschlagen, Fehler: 1045\n";
  c.log = "DbConnect-Fehler 1045   --> Abbruch\n";
  c.row = kInitialTerminalRow;
  RunVelqregCase(c);
}

TEST(VelqregLogMissing, ReportedOnceOnStandardError) {
  TempDir root;
  const std::string work = MakeRunRoot(root.path());
  ASSERT_TRUE(MakeDirs(root.File("Orvantis_php")));
  // The log folder is gone: every record of the run fails, one is reported.
  ProcessOptions options;
  options.workingDir = work;
  options.timeLimitSeconds = 20;
  ProcessResult noLogFolder = RunProcess({"/bin/rm", "-rf", root.File("Orvantis_php/log")}, options);
  ASSERT_EQ(noLogFolder.exitStatus, 0);
  ProcessResult result = RunProcess(ToolCommand("velqreg"), options);
  EXPECT_EQ(result.exitStatus, 91);
  EXPECT_EQ(result.out, ToolText("fehlender Parameter\n"));
  EXPECT_EQ(result.err,
            ToolText("Protokoll ../../Orvantis_php/log/VelqLog.txt kann nicht geschrieben werden: Ordner oder "
                     "Datei nicht vorhanden\n"));
}

// --version alone names the version and leaves the run log alone: neither
// the log nor its folder's content changes.
TEST(VelqregVersion, PrintsTheVersionWithoutALogRecord) {
  TempDir root;
  const std::string work = MakeRunRoot(root.path());
  ProcessOptions options;
  options.workingDir = work;
  options.timeLimitSeconds = 20;
  std::vector<std::string> alone = ToolCommand("velqreg");
  alone.push_back("--version");
  ProcessResult version = RunProcess(alone, options);
  EXPECT_EQ(version.exitStatus, 0) << version.err;
  EXPECT_EQ(version.out, ToolText("velqreg 1.0.0\n"));
  EXPECT_EQ(version.err, "");
  EXPECT_TRUE(FolderEntries(root.File("Orvantis_php/log")).empty());
  // Anything beside it is a run's command line again, which is logged.
  std::vector<std::string> more = ToolCommand("velqreg");
  more.insert(more.end(), {"--version", "x"});
  ProcessResult notAlone = RunProcess(more, options);
  EXPECT_EQ(notAlone.exitStatus, 91);
  EXPECT_EQ(notAlone.out, ToolText("fehlender Parameter\n"));
  EXPECT_FALSE(FolderEntries(root.File("Orvantis_php/log")).empty());
}

// ---------------------------------------------------------------------------
// Database faults, on this test's own server.

// The row of a run whose start update was refused and whose end update went
// through: it reads like a clean delivery (TrmDst NULL, TrmDac 0).
const std::string kUnstartedEndedRow = "<stamp>\tnobody\tInit\t7\tNULL\t50\t0\n";

// A trigger that refuses the updates of one terminal's row that match
// condition (SQL on NEW), with SQLSTATE 45000 (error 1644); dropped again by
// DropRefusingTrigger.
void CreateRefusingTrigger(const std::string& terminal, const std::string& condition) {
  TestDbExec("DROP TRIGGER IF EXISTS QXSYSTEM.velq_refuse;"
             "CREATE TRIGGER QXSYSTEM.velq_refuse BEFORE UPDATE ON QXSYSTEM.QXS1140TRM FOR EACH ROW "
             "BEGIN IF NEW.TrmNam = " + SqlQuote(terminal) + " AND (" + condition + ") THEN "
             "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the site'; END IF; END");
}
void DropRefusingTrigger() { TestDbExec("DROP TRIGGER IF EXISTS QXSYSTEM.velq_refuse"); }

// Runs whose row cannot be written, though the server and the terminal are
// fine: the transfer still goes ahead, the log says what failed, and the
// exit status is the low 8 bits of the first failed write's number, so a
// row that reads like a delivery is not taken for one.
class VelqregRowNotWritten : public testing::TestWithParam<VelqregCase> {};

TEST_P(VelqregRowNotWritten, Outcome) { RunVelqregCase(GetParam()); }

// A run of the six settings, all delivered, whose row writes fail with
// status: the start update, and the end update too when endFails.
VelqregCase NotWritten(const std::string& name, const std::string& address, int status,
                       bool endFails) {
  const std::string refused = "Fehler Schreiben Qxs1140Trm : " + std::to_string(status) + "\n\n";
  VelqregCase c = SixSettings(name, address);
  c.exitStatus = status & 0xFF;
  c.out = "200 OK\n";
  c.log = kGenLog + refused + CompleteLog().substr(kGenLog.size()) + (endFails ? refused : "") +
          "Programm beendet\n";
  c.row = endFails ? kInitialTerminalRow : kUnstartedEndedRow;
  c.received = LoginAnd(kSixLines);
  return c;
}

std::vector<VelqregCase> RowNotWrittenCases() {
  std::vector<VelqregCase> cases;

  VelqregCase start = NotWritten("StartRefusedByTrigger", "127.0.2.50", 1644, false);
  start.beforeRun = [] { CreateRefusingTrigger("127.0.2.50", "NEW.TrmDac = 1"); };
  start.afterRun = DropRefusingTrigger;
  cases.push_back(start);

  VelqregCase every = NotWritten("EveryUpdateRefused", "127.0.2.51", 1644, true);
  every.beforeRun = [] { CreateRefusingTrigger("127.0.2.51", "TRUE"); };
  every.afterRun = DropRefusingTrigger;
  cases.push_back(every);

  VelqregCase table = NotWritten("TerminalTableMissing", "127.0.2.52", 1146, true);
  table.beforeRun = [] { TestDbExec("RENAME TABLE QXSYSTEM.QXS1140TRM TO QXSYSTEM.QXS1140TRM_AWAY"); };
  table.afterRun = [] { TestDbExec("RENAME TABLE QXSYSTEM.QXS1140TRM_AWAY TO QXSYSTEM.QXS1140TRM"); };
  cases.push_back(table);

  // An account without the right to write the user column: the start
  // update is refused, the end update (which does not write it) succeeds.
  VelqregCase grant = NotWritten("ColumnGrantMissing", "127.0.2.53", 1143, false);
  grant.dbUser = "velqnodbe";
  grant.dbPassword = "no-TrmDbe-2026";
  grant.beforeRun = [] {
    MakeSchemaAccount("velqnodbe", "no-TrmDbe-2026",
                      "REVOKE UPDATE (TrmDbe) ON QXSYSTEM.QXS1140TRM FROM {A}");
  };
  cases.push_back(grant);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Db, VelqregRowNotWritten, testing::ValuesIn(RowNotWrittenCases()));

// A row locked by another session: the start update gives up after the
// session's lock wait (1205) and says so in the log; once the lock is gone
// the end update goes through.
TEST(VelqregDbFault, LockedRowEndsAs1205) {
  VelqregCase c = SixSettings("LockedRow", "127.0.2.40");
  std::unique_ptr<RowLock> lock;
  c.beforeRun = [&lock, &c] { lock = std::make_unique<RowLock>(c.address); };
  c.during = [&lock](const RunInProgress& run) {
    // The lock wait (10 s) runs out before velqterm hears of the run.
    WaitForLines(run, 1);
    lock->Release();
  };
  c.timeLimit = 40;
  c.out = "200 OK\n";
  c.log = kGenLog + "Fehler Schreiben Qxs1140Trm : 1205\n\n" +
          CompleteLog().substr(kGenLog.size()) + "Programm beendet\n";
  // The start update was refused: the row keeps its user and progress, and
  // is ended, so it reads like a delivery; the exit status tells.
  c.exitStatus = 1205 & 0xFF;
  c.row = kUnstartedEndedRow;
  c.received = LoginAnd(kSixLines);
  double seconds = RunVelqregCase(c);
  EXPECT_GE(seconds, 9.0);
}

// The server is restarted while the terminal is busy: the end of the run
// finds the connection gone, connects again, records the loss in the row
// (the start update was lost with the connection) and ends the row.
TEST(VelqregDbFault, ServerRestartedMidRun) {
  VelqregCase c = SixSettings("ServerRestarted", "127.0.2.41");
  c.terminal = {"--delay-reply", "3=4000"};
  c.during = [](const RunInProgress& run) {
    if (WaitForLines(run, 3)) ServerControl("restart");
  };
  c.timeLimit = 60;
  c.out = "200 OK\n";
  c.log = CompleteLog() + "Fehler Schreiben Qxs1140Trm : 2013\n\nProgramm beendet\n";
  c.row = "<stamp>\tnobody\tInit\t7\t2013\t0\t0\n";
  c.received = LoginAnd(kSixLines);
  RunVelqregCase(c);
}

// True once the process has ended (gone, or a zombie not yet reaped).
bool Ended(pid_t pid) {
  std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// A stop request while the end sequence hangs on a frozen server: the
// process ends by the signal after the grace time, or at once on a second
// signal. Nothing of the run was committed.
struct HangCase {
  const char* name;
  std::string address;
  bool secondSignal;
  double atLeast;
  double below;
};

void PrintTo(const HangCase& c, std::ostream* os) { *os << c.name; }

class VelqregStopWhileHung : public testing::TestWithParam<HangCase> {};

TEST_P(VelqregStopWhileHung, EndsByTheSignal) {
  const HangCase& h = GetParam();
  VelqregCase c = SixSettings(h.name, h.address);
  c.terminal = {"--delay-reply", "3=9000", "--time-limit", "40"};
  // Under Wine a SIGTERM ends the process at once (see VelqregSignal); the
  // request the Windows program handles is the console's Ctrl+C, which Wine
  // makes of a SIGINT. When it gives up waiting, the program ends itself
  // the way Windows ends a process on that event, with
  // STATUS_CONTROL_C_EXIT (0xC000013A), which Wine hands to its Unix parent
  // as the low 8 bits of the exit status.
  const bool wine = ToolsUnderWine();
  const int stop = wine ? SIGINT : SIGTERM;
  c.during = [&h, stop](const RunInProgress& run) {
    if (!WaitForLines(run, 3)) return;
    // The server must be frozen for good before the stop request: the
    // status record that the request makes must find it so.
    pid_t server = ServerPid();
    if (!FreezeProcess(server)) return;
    kill(run.velqreg, stop);
    if (h.secondSignal) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      kill(run.velqreg, stop);
    }
    WaitFor([&] { return Ended(run.velqreg); }, 15);
    ThawProcess(server);
  };
  c.timeLimit = 30;
  c.exitStatus = wine ? (0xC000013A & 0xFF) : -1;
  c.endSignal = wine ? 0 : SIGTERM;
  c.out = "";
  c.log = kGenLog + kLoginLog + Sent(kSixLines[0]) + "   Socket-Error Lesen : 10004\n";
  c.row = kInitialTerminalRow;
  c.received = LoginAnd({kSixLines[0]});
  double seconds = RunVelqregCase(c);
  if (wine && h.secondSignal) {
    // Under Wine the second Ctrl+C's handler does not run while the first
    // one's still waits out the grace time, so the process ends after the
    // grace time all the same. (Windows documents a new thread for each
    // event; whether two handler calls may run side by side it does not
    // say.)
    EXPECT_GE(seconds, 5.0);
    EXPECT_LT(seconds, 9.0);
    return;
  }
  EXPECT_GE(seconds, h.atLeast);
  EXPECT_LT(seconds, h.below);
}

INSTANTIATE_TEST_SUITE_P(Hung, VelqregStopWhileHung,
                         testing::Values(HangCase{"GraceRunsOut", "127.0.2.43", false, 5.0, 9.0},
                                         HangCase{"SecondSignal", "127.0.2.44", true, 0.4, 4.0}),
                         [](const testing::TestParamInfo<HangCase>& p) { return p.param.name; });

// The server freezes mid-run and stays frozen to the end: the end update
// gives up after the read time-out, the one reconnect after the connect
// time-out, and the exit status says the row could not be ended.
TEST(VelqregDbFault, ServerFrozenToTheEnd) {
  VelqregCase c = SixSettings("ServerFrozen", "127.0.2.45");
  c.terminal = {"--delay-reply", "3=1000", "--time-limit", "90"};
  c.during = [](const RunInProgress& run) {
    if (!WaitForLines(run, 3)) return;
    pid_t server = ServerPid();
    if (!FreezeProcess(server)) return;
    WaitFor([&] { return Ended(run.velqreg); }, 50);
    ThawProcess(server);
  };
  c.timeLimit = 60;
  c.exitStatus = 2013 & 0xFF;
  c.out = "200 OK\n";
  c.log = CompleteLog() + "Fehler Schreiben Qxs1140Trm : 2013\n\nProgramm beendet\n";
  c.row = kInitialTerminalRow;
  c.received = LoginAnd(kSixLines);
  double seconds = RunVelqregCase(c);
  // 20 s for the end update and 10 s for the reconnect, nothing unbounded.
  EXPECT_GE(seconds, 29.0);
  EXPECT_LT(seconds, 40.0);
}

// The server goes away for good: the row cannot be ended, and the exit
// status says so instead of 0.
TEST(VelqregDbFault, ServerGoneForGood) {
  VelqregCase c = SixSettings("ServerGone", "127.0.2.42");
  c.terminal = {"--delay-reply", "3=3000"};
  c.during = [](const RunInProgress& run) {
    if (!WaitForLines(run, 3)) return;
    ServerControl("stop");
    // Back once the run has ended, for the checks and the next tests.
    WaitFor([&] { return Ended(run.velqreg); }, 40);
    ServerControl("restart");
  };
  c.timeLimit = 60;
  c.exitStatus = 2013 & 0xFF;
  c.out = "200 OK\n";
  c.log = CompleteLog() + "Fehler Schreiben Qxs1140Trm : 2013\n\nProgramm beendet\n";
  // Nothing of the run was committed.
  c.row = kInitialTerminalRow;
  c.received = LoginAnd(kSixLines);
  RunVelqregCase(c);
}

}  // namespace
