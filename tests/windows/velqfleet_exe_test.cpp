// velqfleet.exe under Wine beside the native velqfleet of this build: the
// same fleet of simulated terminals (ok, refused, login refused, unexpected
// reply, silent), run once by each, on the private server; each run of
// velqfleet.exe runs velqreg.exe. The results and the rows must be the
// native run's, but for the line ends (CR LF) and the durations, and but
// for what Wine cannot do: deliver a console control event (see
// tests/kit/stop_delivery.h). The silent terminal's run is asked to stop at
// its --timeout; under Wine that request does not arrive, so velqfleet.exe
// ends it through its job object after the grace, and the run leaves its
// row as it was when it was ended.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/kit/fleet_run.h"
#include "tests/kit/process.h"
#include "tests/kit/test_db.h"
#include "tests/kit/velqterm_process.h"

namespace {

constexpr int kTerminalPort = 5010;

struct Terminal {
  std::string address;               // 127.0.6.N, also the row's name
  std::vector<std::string> options;  // velqterm options
  bool listen = true;
};

const std::vector<Terminal> kFleet = {
    {"127.0.6.1", {}, true},
    {"127.0.6.2", {}, false},
    {"127.0.6.3", {"--reply", "2=530:who are you"}, true},
    {"127.0.6.4", {"--reply", "3=501:bad setting"}, true},
    {"127.0.6.5", {"--no-greeting", "--time-limit", "30"}, true},
    {"127.0.6.6", {}, true},
};
const char* const kSilent = "127.0.6.5";

// One location, as the fleet's other tests have it, so that every *STO
// transfer sends one setting.
void OneLocation() {
  TestDbExec("DELETE FROM QXSYSTEM.QXS113STO");
  TestDbExec("INSERT INTO QXSYSTEM.QXS113STO (StoNum, StoSta) VALUES ('4711', 1)");
}

// The fleet's rows fresh and its terminals listening (each serves one
// connection, so every run of the fleet gets its own).
class Fleet {
 public:
  bool Start() {
    for (const Terminal& t : kFleet) {
      TestDbExec("DELETE FROM QXSYSTEM.QXS1140TRM WHERE TrmNam = " + SqlQuote(t.address));
      InsertTerminalRow(t.address);
      if (!t.listen) continue;
      terminals_.push_back(std::make_unique<VelqtermProcess>(t.options, t.address, kTerminalPort));
      if (!terminals_.back()->ready()) {
        ADD_FAILURE() << "velqterm does not listen on " << t.address << ": " << terminals_.back()->Output();
        return false;
      }
    }
    return true;
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (const Terminal& t : kFleet) rows.push_back(MaskStamp(TerminalRow(t.address)));
    return rows;
  }

 private:
  std::vector<std::unique_ptr<VelqtermProcess>> terminals_;
};

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const Terminal& t : kFleet) names.push_back(t.address);
  return names;
}

std::string WithoutCr(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

// The lines of text, the one of the terminal named by prefix left out.
std::string WithoutLineOf(const std::string& text, const std::string& prefix) {
  std::string out;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(from, end - from);
    if (line.find(prefix) == std::string::npos) out += line;
    from = end;
  }
  return out;
}

ProcessResult RunNativeFleet(const FleetRoot& root, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {std::string(VELQ_BINARY_DIR) + "/velqfleet"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.workingDir = root.work();
  options.env = {{"MYSQL_TCP_PORT", std::to_string(TestDbPort())}};
  options.timeLimitSeconds = 90;
  return RunProcess(argv, options);
}

class VelqfleetExe : public testing::TestWithParam<bool> {};

// Table (false) and JSON (true).
TEST_P(VelqfleetExe, ReportsTheFleetAsTheNativeOne) {
  ASSERT_TRUE(ToolsUnderWine()) << "this test is for velqfleet.exe under Wine";
  ASSERT_TRUE(RequireTestDb());
  OneLocation();
  const bool json = GetParam();
  std::vector<std::string> args = {"--timeout", "2", "--retries", "0", "-j", "3"};
  if (json) args.push_back("--json");
  args.insert(args.end(), {"op", "*STO"});
  for (const std::string& name : Names()) args.push_back(name);

  std::vector<std::string> nativeRows;
  ProcessResult native;
  {
    Fleet fleet;
    ASSERT_TRUE(fleet.Start());
    FleetRoot root;
    native = RunNativeFleet(root, args);
    nativeRows = fleet.Rows();
  }
  ProcessResult exe;
  std::vector<std::string> exeRows;
  {
    Fleet fleet;
    ASSERT_TRUE(fleet.Start());
    FleetRoot root;
    exe = RunVelqfleet(root, args, 90);
    exeRows = fleet.Rows();
  }
  ASSERT_EQ(native.exitStatus, 1) << native.err;
  EXPECT_EQ(exe.exitStatus, 1) << exe.err;
  // Text mode: every line ends in CR LF.
  EXPECT_EQ(exe.out, ToolText(WithoutCr(exe.out)));
  EXPECT_EQ(exe.err, ToolText(WithoutCr(exe.err)));

  const std::string nativeOut = MaskSeconds(native.out);
  const std::string exeOut = MaskSeconds(WithoutCr(exe.out));
  // One line per terminal (in the table and in the JSON): all but the
  // silent one's are the same, header and counts included.
  EXPECT_EQ(WithoutLineOf(exeOut, kSilent), WithoutLineOf(nativeOut, kSilent));
  for (size_t i = 0; i < kFleet.size(); ++i) {
    if (kFleet[i].address == kSilent) continue;
    EXPECT_EQ(exeRows[i], nativeRows[i]) << kFleet[i].address;
  }
  // The silent terminal: asked to stop at its time-out (Ctrl+Break, which
  // Wine does not deliver), then ended through its job object.
  EXPECT_NE(exeOut.find(json ? "\"terminal\":\"127.0.6.5\",\"result\":\"failed\",\"exit\":null"
                             : "127.0.6.5\tfailed\tkilled\t"),
            std::string::npos)
      << exeOut;
  EXPECT_EQ(WithoutCr(exe.err),
            "velqfleet: 127.0.6.5: no end after 2 s, stopping it (Ctrl+Break)\n"
            "velqfleet: 127.0.6.5: still running 8 s after the stop, killing it (through its job object)\n"
            "velqfleet: 4 of 6 terminal(s) failed\n");
  EXPECT_EQ(native.err,
            "velqfleet: 127.0.6.5: no end after 2 s, stopping it (SIGTERM)\n"
            "velqfleet: 4 of 6 terminal(s) failed\n");
}

INSTANTIATE_TEST_SUITE_P(Output, VelqfleetExe, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Json" : "Table"; });

// -j N under Wine: never more than N runs at once, and N reached. Each run
// writes its start line first and "Programm beendet" last into the shared
// run log, whole (see the run log's parallel writers), and velqfleet.exe
// starts a run only after an earlier one has ended; so the log's order
// bounds the runs at once from above. Every reply comes late, so runs
// started together overlap.
TEST(VelqfleetExeJobs, NeverMoreThanNAtOnce) {
  ASSERT_TRUE(ToolsUnderWine()) << "this test is for velqfleet.exe under Wine";
  ASSERT_TRUE(RequireTestDb());
  OneLocation();
  for (int jobs : {2, 3}) {
    SCOPED_TRACE("-j " + std::to_string(jobs));
    std::vector<std::string> names;
    std::vector<std::unique_ptr<VelqtermProcess>> terminals;
    for (int i = 1; i <= 6; ++i) {
      names.push_back("127.0.6." + std::to_string(20 + i));
      TestDbExec("DELETE FROM QXSYSTEM.QXS1140TRM WHERE TrmNam = " + SqlQuote(names.back()));
      InsertTerminalRow(names.back());
      terminals.push_back(std::make_unique<VelqtermProcess>(std::vector<std::string>{"--delay", "150"},
                                                            names.back(), kTerminalPort));
      ASSERT_TRUE(terminals.back()->ready()) << terminals.back()->Output();
    }
    FleetRoot root;
    std::vector<std::string> args = {"-j", std::to_string(jobs), "--retries", "0", "op", "*STO"};
    args.insert(args.end(), names.begin(), names.end());
    ProcessResult result = RunVelqfleet(root, args, 120);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::string expected = kFleetHeader;
    for (const std::string& name : names) expected += name + "\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n";
    EXPECT_EQ(MaskSeconds(WithoutCr(result.out)), expected);

    int atOnce = 0;
    int most = 0;
    int ended = 0;
    const std::string log = WithoutCr(root.Log());
    size_t from = 0;
    while (from < log.size()) {
      size_t end = log.find('\n', from);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(from, end - from);
      if (line.rfind("Start : ", 0) == 0) most = std::max(most, ++atOnce);
      if (line == "Programm beendet") {
        --atOnce;
        ++ended;
      }
      from = end + 1;
    }
    EXPECT_EQ(ended, 6);
    EXPECT_EQ(most, jobs);
  }
}

// Ctrl+C to velqfleet.exe (Wine turns the SIGINT of its process into
// CTRL_C_EVENT): no further run starts, the request is passed on to the runs
// (under Wine it does not arrive, and they are ended through their job
// objects after the grace), and every terminal has its line in the result;
// velqfleet.exe exits with 128 + 2.
TEST(VelqfleetExeStop, CtrlCEndsEveryRowAndTheResultIsWritten) {
  ASSERT_TRUE(ToolsUnderWine()) << "this test is for velqfleet.exe under Wine";
  ASSERT_TRUE(RequireTestDb());
  OneLocation();
  const std::vector<std::string> silent = {"127.0.6.11", "127.0.6.12", "127.0.6.13"};
  std::vector<std::unique_ptr<VelqtermProcess>> terminals;
  for (const std::string& name : silent) {
    TestDbExec("DELETE FROM QXSYSTEM.QXS1140TRM WHERE TrmNam = " + SqlQuote(name));
    InsertTerminalRow(name);
    terminals.push_back(
        std::make_unique<VelqtermProcess>(std::vector<std::string>{"--no-greeting", "--time-limit", "40"}, name,
                                          kTerminalPort));
    ASSERT_TRUE(terminals.back()->ready()) << terminals.back()->Output();
  }
  FleetRoot root;
  ProcessResult result = RunVelqfleet(
      root, {"-j", "2", "--retries", "0", "op", "*STO", silent[0], silent[1], silent[2]}, 90, {},
      [&](pid_t pid) {
        // Both runs have started: the shared log holds their start lines.
        for (int i = 0; i < 600; ++i) {
          const std::string log = root.Log();
          size_t first = log.find("Start : ");
          if (first != std::string::npos && log.find("Start : ", first + 1) != std::string::npos) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, SIGINT);
      });
  EXPECT_EQ(result.exitStatus, 128 + 2) << result.err;
  const std::string out = MaskSeconds(WithoutCr(result.out));
  // The killed runs committed nothing: their rows are as inserted.
  EXPECT_EQ(out, kFleetHeader +
                     "127.0.6.11\tfailed\tkilled\t\tNULL\t0\t<s>\t1\tkilled by velqfleet after its grace\n"
                     "127.0.6.12\tfailed\tkilled\t\tNULL\t0\t<s>\t1\tkilled by velqfleet after its grace\n"
                     "127.0.6.13\tnot-started\t-\t\t-\t-\t<s>\t0\tnot started: the fleet stopped before its turn\n")
      << result.err;
  // The two kill lines come in either order.
  const std::string err = WithoutCr(result.err);
  EXPECT_EQ(err.rfind("velqfleet: stopped by signal 2: 1 terminal(s) not run, 2 run(s) asked to end\n", 0), 0u)
      << err;
  for (const std::string& name : {silent[0], silent[1]}) {
    EXPECT_NE(err.find("velqfleet: " + name + ": still running 8 s after the stop, killing it (through its job object)\n"),
              std::string::npos)
        << err;
  }
  EXPECT_EQ(TerminalRow(silent[2]), kInitialTerminalRow);
  EXPECT_LT(result.seconds, 30) << "the runs were not ended after the grace";
}

}  // namespace
