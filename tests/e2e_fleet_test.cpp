// velqfleet end to end: the real velqfleet running the real velqreg against
// a fleet of simulated terminals (velqterm on 127.0.3.N:5010) and a private
// MariaDB server of its own (fixture mariadb_fleet; --all runs every row of
// the terminal table, so no other test may own rows there). The cases run
// one at a time (RESOURCE_LOCK fleet_db): they share the addresses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/kit/process.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/test_db.h"
#include "tests/kit/text.h"
#include "tests/kit/velqterm_process.h"

namespace {

constexpr int kTerminalPort = 5010;
const std::string kHeader = "terminal\tresult\texit\tlast_line\ttrmdst\ttrmdac\tseconds\tmeaning\n";
// The meaning of 10061, a refused connection.
const std::string kRefused = "the connection was refused: nothing listens on port 5010 of the terminal";

// One simulated terminal of a fleet.
struct TerminalSetup {
  std::string address;               // 127.0.3.N, also the row's name
  std::vector<std::string> options;  // velqterm options
  bool listen = true;                // false: nothing listens (connection refused)
  bool row = true;                   // insert its terminal row
};

struct FleetCase {
  std::string name;
  std::vector<TerminalSetup> terminals;
  std::vector<std::string> args;  // velqfleet's arguments; "{list}" is the list file's path
  std::string list;               // content of the list file
  int exitStatus = 0;
  std::string out;                // standard output, durations masked as <s>
  std::string err;                // standard error
  std::vector<std::pair<std::string, std::string>> rows;  // name, row (masked) after the run
  double timeLimit = 60;
};

void PrintTo(const FleetCase& c, std::ostream* os) { *os << c.name; }

bool Digits(const std::string& text, size_t from, size_t to) {
  if (from >= to || to > text.size()) return false;
  for (size_t i = from; i < to; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// A duration "digits.ddd" at text[from, to): masked as <s>.
bool IsSeconds(const std::string& text, size_t from, size_t to) {
  return to >= from + 5 && text[to - 4] == '.' && Digits(text, from, to - 4) &&
         Digits(text, to - 3, to);
}

// Durations: the seventh field of a table line, or the JSON "seconds" value.
std::string MaskSeconds(const std::string& text) {
  std::string masked;
  for (const std::string& line : SplitLines(text)) {
    std::string out = line;
    size_t field = 0;
    for (int tabs = 0; tabs < 6 && field != std::string::npos; ++tabs) {
      field = line.find('\t', field);
      if (field != std::string::npos) ++field;
    }
    if (field != std::string::npos) {
      size_t end = line.find('\t', field);
      if (end == std::string::npos) end = line.size();
      if (IsSeconds(line, field, end)) out = line.substr(0, field) + "<s>" + line.substr(end);
    }
    const std::string key = "\"seconds\":";
    size_t at = out.find(key);
    if (at != std::string::npos) {
      size_t from = at + key.size();
      size_t to = out.find_first_of(",}", from);
      if (to != std::string::npos && IsSeconds(out, from, to)) out.replace(from, to - from, "<s>");
    }
    masked += out + "\n";
  }
  return masked;
}

// The stamp of a row a run has written; the initial row stays as it is.
std::string MaskStamp(const std::string& row) {
  if (row == kInitialTerminalRow || row.size() < 15 || row[14] != '\t' || !Digits(row, 0, 14)) {
    return row;
  }
  return "<stamp>" + row.substr(14);
}

std::string Ended(const std::string& status) {
  return "<stamp>\top\tRegistry\t40\t" + status + "\t0\t0\n";
}

// A run root with its login file, in which velqfleet is started.
class FleetRoot {
 public:
  FleetRoot() : work_(MakeRunRoot(root_.path())) {
    EXPECT_TRUE(WriteTestLoginFile(root_.path(), "FLEET"));
  }
  const std::string& work() const { return work_; }
  std::string File(const std::string& name) const { return root_.File(name); }
  std::string Log() const { return ReadFileBytes(root_.File("Orvantis_php/log/VelqLog.txt")); }

 private:
  TempDir root_;
  std::string work_;
};

ProcessResult RunVelqfleet(const FleetRoot& root, const std::vector<std::string>& args,
                           double timeLimit,
                           const std::vector<std::pair<std::string, std::string>>& env = {}) {
  std::vector<std::string> argv = {std::string(VELQ_BINARY_DIR) + "/velqfleet"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.workingDir = root.work();
  options.env = {{"MYSQL_TCP_PORT", std::to_string(TestDbPort())}};
  options.env.insert(options.env.end(), env.begin(), env.end());
  options.timeLimitSeconds = timeLimit;
  return RunProcess(argv, options);
}

class FleetTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RequireTestDb());
    // The fleet's server belongs to these tests: a clean terminal table and
    // one location, so every transfer sends one setting.
    TestDbExec("DELETE FROM QXSYSTEM.QXS1140TRM");
    TestDbExec("DELETE FROM QXSYSTEM.QXS113STO");
    TestDbExec("INSERT INTO QXSYSTEM.QXS113STO (StoNum, StoSta) VALUES ('4711', 1)");
  }

  // Starts the terminals (rows first); false when one does not listen.
  bool StartTerminals(const std::vector<TerminalSetup>& setups) {
    for (const TerminalSetup& t : setups) {
      if (t.row) InsertTerminalRow(t.address);
      if (!t.listen) continue;
      terminals_.push_back(std::make_unique<VelqtermProcess>(t.options, t.address, kTerminalPort));
      if (!terminals_.back()->ready()) {
        ADD_FAILURE() << "velqterm does not listen on " << t.address << ": "
                      << terminals_.back()->Output();
        return false;
      }
    }
    return true;
  }

  std::vector<std::unique_ptr<VelqtermProcess>> terminals_;
};

class FleetCases : public FleetTest, public testing::WithParamInterface<FleetCase> {};

TEST_P(FleetCases, ReportsEachTerminal) {
  const FleetCase& c = GetParam();
  ASSERT_TRUE(StartTerminals(c.terminals));
  FleetRoot root;
  const std::string listPath = root.File("terminals.txt");
  ASSERT_TRUE(WriteFileBytes(listPath, c.list));
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(arg == "{list}" ? listPath : arg);

  ProcessResult result = RunVelqfleet(root, args, c.timeLimit);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, c.exitStatus);
  EXPECT_EQ(MaskSeconds(result.out), c.out);
  EXPECT_EQ(result.err, c.err);
  for (const auto& [name, row] : c.rows) {
    EXPECT_EQ(MaskStamp(TerminalRow(name)), row) << name;
  }
}

// The mixed fleet: two clean transfers, a refused connection, a refused
// login, an unexpected reply to the setting, a silent terminal stopped by
// --timeout, a terminal without a row, and a duplicate.
std::vector<TerminalSetup> MixedFleet() {
  return {
      {"127.0.3.1", {}, true, true},
      {"127.0.3.2", {}, false, true},
      {"127.0.3.3", {"--reply", "2=530:who are you"}, true, true},
      {"127.0.3.4", {}, true, true},
      {"127.0.3.5", {"--no-greeting", "--time-limit", "30"}, true, true},
      {"127.0.3.6", {}, true, false},
      {"127.0.3.7", {"--reply", "3=501:bad setting"}, true, true},
  };
}

const std::vector<std::string> kMixedNames = {"127.0.3.1", "127.0.3.2", "127.0.3.3", "127.0.3.4",
                                              "127.0.3.1", "127.0.3.5", "127.0.3.6", "127.0.3.7"};

std::vector<std::string> Args(std::vector<std::string> front, const std::vector<std::string>& names) {
  front.insert(front.end(), names.begin(), names.end());
  return front;
}

const std::vector<std::pair<std::string, std::string>> kMixedRows = {
    {"127.0.3.1", Ended("NULL")},  {"127.0.3.2", Ended("10061")}, {"127.0.3.3", Ended("530")},
    {"127.0.3.4", Ended("NULL")},  {"127.0.3.5", Ended("10004")}, {"127.0.3.6", ""},
    {"127.0.3.7", Ended("501")},
};

const std::string kMixedErr =
    "velqfleet: 127.0.3.5: no end after 2 s, stopping it (SIGTERM)\n"
    "velqfleet: 5 of 7 terminal(s) failed\n";

std::vector<FleetCase> Cases() {
  std::vector<FleetCase> cases;

  FleetCase table;
  table.name = "MixedFleetTable";
  table.terminals = MixedFleet();
  table.args = Args({"--timeout", "2", "op", "*STO"}, kMixedNames);
  table.exitStatus = 1;
  table.out = kHeader +
              "127.0.3.1\tok\t0\t200 OK\tNULL\t0\t<s>\t\n"
              "127.0.3.2\tfailed\t0\t\t10061\t0\t<s>\t" + kRefused + "\n"
              "127.0.3.3\tfailed\t0\tAnmeldung an Term. fehlgeschlagen, Fehler 530530\t530\t0\t<s>\tthe terminal refused the login\n"
              "127.0.3.4\tok\t0\t200 OK\tNULL\t0\t<s>\t\n"
              "127.0.3.5\tfailed\t143\tAnmeldung an Term. fehlgeschlagen, Fehler 10004\t10004\t0\t<s>\ta stop signal ended a wait on the terminal\n"
              "127.0.3.6\tfailed\t0\t200 OK\t-\t-\t<s>\tthe terminal has no row\n"
              "127.0.3.7\tfailed\t0\t501\t501\t0\t<s>\tthe terminal rejected a setting\n";
  table.err = kMixedErr;
  table.rows = kMixedRows;
  cases.push_back(table);

  FleetCase json = table;
  json.name = "MixedFleetJson";
  json.args = Args({"--json", "--timeout=2", "-j", "2", "op", "*STO"}, kMixedNames);
  auto tail = [](const std::string& meaning) { return ",\"seconds\":<s>,\"meaning\":\"" + meaning + "\"}"; };
  json.out =
      "{\"user\":\"op\",\"mode\":\"*STO\",\"ok\":2,\"failed\":5,\"terminals\":[\n"
      "{\"terminal\":\"127.0.3.1\",\"result\":\"ok\",\"exit\":0,\"signal\":null,\"timed_out\":false,"
      "\"last_line\":\"200 OK\",\"row\":\"found\",\"trmdst\":null,\"trmdac\":0" + tail("") + ",\n"
      "{\"terminal\":\"127.0.3.2\",\"result\":\"failed\",\"exit\":0,\"signal\":null,\"timed_out\":false,"
      "\"last_line\":\"\",\"row\":\"found\",\"trmdst\":10061,\"trmdac\":0" + tail(kRefused) + ",\n"
      "{\"terminal\":\"127.0.3.3\",\"result\":\"failed\",\"exit\":0,\"signal\":null,\"timed_out\":false,"
      "\"last_line\":\"Anmeldung an Term. fehlgeschlagen, Fehler 530530\",\"row\":\"found\","
      "\"trmdst\":530,\"trmdac\":0" + tail("the terminal refused the login") + ",\n"
      "{\"terminal\":\"127.0.3.4\",\"result\":\"ok\",\"exit\":0,\"signal\":null,\"timed_out\":false,"
      "\"last_line\":\"200 OK\",\"row\":\"found\",\"trmdst\":null,\"trmdac\":0" + tail("") + ",\n"
      "{\"terminal\":\"127.0.3.5\",\"result\":\"failed\",\"exit\":143,\"signal\":null,\"timed_out\":true,"
      "\"last_line\":\"Anmeldung an Term. fehlgeschlagen, Fehler 10004\",\"row\":\"found\",\"trmdst\":10004,\"trmdac\":0" + tail("a stop signal ended a wait on the terminal") + ",\n"
      "{\"terminal\":\"127.0.3.6\",\"result\":\"failed\",\"exit\":0,\"signal\":null,\"timed_out\":false,"
      "\"last_line\":\"200 OK\",\"row\":\"missing\",\"trmdst\":null,\"trmdac\":null" + tail("the terminal has no row") + ",\n"
      "{\"terminal\":\"127.0.3.7\",\"result\":\"failed\",\"exit\":0,\"signal\":null,\"timed_out\":false,"
      "\"last_line\":\"501\",\"row\":\"found\",\"trmdst\":501,\"trmdac\":0" + tail("the terminal rejected a setting") + "]}\n";
  cases.push_back(json);

  // A list file with CR LF, comments, blank lines, blanks around names and
  // duplicates (also in another case): each terminal runs once, so each
  // velqterm, which serves one connection, is talked to once.
  FleetCase file;
  file.name = "ListFileWithCrLfCommentsAndDuplicates";
  file.terminals = {{"127.0.3.1", {}, true, true}, {"127.0.3.4", {}, true, true}};
  file.list = "# hall 1\r\n127.0.3.4\r\n\r\n  127.0.3.1 \t# door\r\n\t# 127.0.3.2\r\n127.0.3.4\r\n";
  file.args = {"op", "*sto", "--file", "{list}"};
  file.out = kHeader +
             "127.0.3.4\tok\t0\t200 OK\tNULL\t0\t<s>\t\n"
             "127.0.3.1\tok\t0\t200 OK\tNULL\t0\t<s>\t\n";
  file.rows = {{"127.0.3.1", Ended("NULL")}, {"127.0.3.4", Ended("NULL")}};
  cases.push_back(file);

  // --all: every row of the terminal table, in the order of its names; a
  // name that does not resolve is not found (11001).
  FleetCase all;
  all.name = "AllRowsOfTheTerminalTable";
  all.terminals = {{"127.0.3.2", {}, false, true},
                   {"127.0.3.1", {}, true, true},
                   {"fleet-nowhere", {}, false, true}};
  all.args = {"op", "*STO", "--all", "-j", "3"};
  all.exitStatus = 1;
  all.out = kHeader +
            "127.0.3.1\tok\t0\t200 OK\tNULL\t0\t<s>\t\n"
            "127.0.3.2\tfailed\t0\t\t10061\t0\t<s>\t" + kRefused + "\n"
            "fleet-nowhere\tfailed\t0\t\t11001\t0\t<s>\tthe terminal name is unknown to the resolver\n";
  all.err = "velqfleet: 2 of 3 terminal(s) failed\n";
  all.rows = {{"127.0.3.1", Ended("NULL")},
              {"127.0.3.2", Ended("10061")},
              {"fleet-nowhere", Ended("11001")}};
  cases.push_back(all);

  FleetCase emptyTable;
  emptyTable.name = "AllOfAnEmptyTable";
  emptyTable.args = {"op", "*STO", "--all"};
  emptyTable.out = kHeader;
  emptyTable.err = "velqfleet: no terminals to run\n";
  cases.push_back(emptyTable);

  // Bad command lines run nothing: the terminal's row stays as inserted.
  const std::string usage =
      "usage: velqfleet [-j N] [--json] [--timeout S] [--velqreg PATH] USER MODE\n"
      "                 (--all | --file FILE | TERMINAL...)\n"
      "  -j, --jobs N     at most N runs at once (default 4)\n"
      "  --json           the results as one JSON document\n"
      "  --timeout S      stop a run after S seconds (SIGTERM)\n"
      "  --all            every terminal of the terminal table\n"
      "  --file FILE      terminal names from FILE, one a line ('-' for standard input)\n"
      "  --velqreg PATH   the velqreg to run (also: VELQFLEET_VELQREG)\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{}, "USER and MODE are required"},
      {{"op", "*STO"}, "no terminals: give --all, --file FILE or TERMINAL names"},
      {{"op", "*ABC", "127.0.3.1"}, "MODE must be *GEN or *STO, not '*ABC'"},
      {{"-j", "0", "op", "*STO", "127.0.3.1"}, "option -j: '0' is not a number from 1 to 1024"},
      {{"--timeout", "x", "op", "*STO", "127.0.3.1"},
       "option --timeout: 'x' is not a number of seconds above 0 (at most 86400)"},
      {{"op", "*STO", "--all", "127.0.3.1"}, "give only one of --all, --file FILE and TERMINAL names"},
      {{"--quiet", "op", "*STO", "127.0.3.1"}, "unknown option --quiet"},
  };
  int n = 0;
  for (const auto& [args, message] : bad) {
    FleetCase c;
    c.name = "BadCommandLine" + std::to_string(++n);
    c.terminals = {{"127.0.3.1", {}, false, true}};
    c.args = args;
    c.exitStatus = 2;
    c.err = "velqfleet: " + message + "\n" + usage;
    c.rows = {{"127.0.3.1", kInitialTerminalRow}};
    cases.push_back(c);
  }

  FleetCase missingList;
  missingList.name = "ListFileMissing";
  missingList.args = {"op", "*STO", "--file", "no-such-list.txt"};
  missingList.exitStatus = 2;
  missingList.err = "velqfleet: cannot read the terminal list no-such-list.txt\n";
  cases.push_back(missingList);

  FleetCase help;
  help.name = "Help";
  help.args = {"--help"};
  help.out = usage;
  cases.push_back(help);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Fleet, FleetCases, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<FleetCase>& p) { return p.param.name; });

// A login the server refuses: the database cannot be read, nothing runs.
TEST_F(FleetTest, DatabaseRefusedRunsNothing) {
  ASSERT_TRUE(StartTerminals({{"127.0.3.1", {}, true, true}}));
  FleetRoot root;
  ASSERT_TRUE(WriteLoginFile(root.File("Files/Orvantis.Ini"), TestDbUser(), "not-the-password",
                             "FLEET", "127.0.0.1"));
  ProcessResult result = RunVelqfleet(root, {"op", "*STO", "127.0.3.1"}, 30);
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Datenbankverbindung fehlgeschlagen, Fehler: 1045\n"
            "velqfleet: cannot connect to the database (status 1045) with the login file "
            "../../Files/Orvantis.Ini (start velqfleet in the working directory velqreg needs)\n");
  EXPECT_EQ(TerminalRow("127.0.3.1"), kInitialTerminalRow);
  EXPECT_EQ(terminals_[0]->ReceivedLines(), std::vector<std::string>{});
}

// -j N: never more than N velqreg runs at once, and N reached. A wrapper
// around velqreg (given through the override) appends "start" before and
// "end" after the run to a file, each in one append; a run is started only
// after an earlier one was reaped, which is after its "end", so the file's
// order bounds the runs at once from above. Every run takes over half a
// second (velqterm answers late), so runs started together overlap.
struct JobsCase {
  const char* name;
  std::vector<std::string> jobsArgs;
  bool throughEnvironment;
  int jobs;
};

void PrintTo(const JobsCase& c, std::ostream* os) { *os << c.name; }

class FleetJobs : public FleetTest, public testing::WithParamInterface<JobsCase> {};

TEST_P(FleetJobs, NeverMoreThanNAtOnce) {
  const JobsCase& c = GetParam();
  std::vector<TerminalSetup> setups;
  std::vector<std::string> names;
  for (int i = 11; i <= 16; ++i) {
    names.push_back("127.0.3." + std::to_string(i));
    setups.push_back({names.back(), {"--delay", "150"}, true, true});
  }
  ASSERT_TRUE(StartTerminals(setups));
  FleetRoot root;
  const std::string stamps = root.File("stamps.txt");
  const std::string wrapper = root.File("velqreg-wrapper");
  ASSERT_TRUE(WriteFileBytes(wrapper, "#!/bin/sh\n"
                                      "echo \"start $2\" >> '" + stamps + "'\n"
                                      "'" VELQ_BINARY_DIR "/velqreg' \"$@\"\n"
                                      "status=$?\n"
                                      "echo \"end $2\" >> '" + stamps + "'\n"
                                      "exit $status\n"));
  ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);

  std::vector<std::string> args = c.jobsArgs;
  std::vector<std::pair<std::string, std::string>> env;
  if (c.throughEnvironment) {
    env.push_back({"VELQFLEET_VELQREG", wrapper});
  } else {
    args.push_back("--velqreg");
    args.push_back(wrapper);
  }
  args.push_back("op");
  args.push_back("*STO");
  args.insert(args.end(), names.begin(), names.end());
  ProcessResult result = RunVelqfleet(root, args, 60, env);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::string expected = kHeader;
  for (const std::string& name : names) expected += name + "\tok\t0\t200 OK\tNULL\t0\t<s>\t\n";
  EXPECT_EQ(MaskSeconds(result.out), expected);

  int atOnce = 0;
  int most = 0;
  std::vector<std::string> started;
  for (const std::string& line : ReadFileLines(stamps)) {
    if (line.rfind("start ", 0) == 0) {
      started.push_back(line.substr(6));
      most = std::max(most, ++atOnce);
    } else {
      --atOnce;
    }
  }
  EXPECT_EQ(most, c.jobs) << ReadFileBytes(stamps);
  EXPECT_EQ(atOnce, 0);
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, names);
}

INSTANTIATE_TEST_SUITE_P(
    Fleet, FleetJobs,
    testing::Values(JobsCase{"One", {"-j", "1"}, false, 1}, JobsCase{"Three", {"-j3"}, true, 3},
                    JobsCase{"DefaultFour", {}, false, 4}),
    [](const testing::TestParamInfo<JobsCase>& p) { return p.param.name; });

}  // namespace
