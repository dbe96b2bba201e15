// velqfleet end to end: the real velqfleet running the real velqreg against
// a fleet of simulated terminals (velqterm on 127.0.3.N:5010) and a private
// MariaDB server of its own (fixture mariadb_fleet; --all runs every row of
// the terminal table, so no other test may own rows there). The cases run
// one at a time (RESOURCE_LOCK fleet_db): they share the addresses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "tests/kit/fleet_run.h"
#include "tests/kit/process.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/test_db.h"
#include "tests/kit/text.h"
#include "tests/kit/velqterm_process.h"

namespace {

// Every simulated terminal listens on this one port and differs from the others only by its
// loopback address 127.0.3.N. kRefused names the same port, so the two must change together.
constexpr int kTerminalPort = 5010;
// The meaning of 10061, a refused connection.
const std::string kRefused = "the connection was refused: nothing listens on port 5010 of the terminal";

// One simulated terminal of a fleet.
struct TerminalSetup {
  std::string address;               // 127.0.3.N, also the row's name
  std::vector<std::string> options;  // velqterm options
  bool listen = true;                // false: nothing listens (connection refused)
  bool row = true;                   // insert its terminal row
};

// One parameter of FleetCases: the fleet to set up, velqfleet's command line, and everything it
// should leave behind. The defaults expect exit status 0, empty output and error text, no rows
// checked and a 60-second limit.
struct FleetCase {
  std::string name;
  std::vector<TerminalSetup> terminals;
  std::vector<std::string> args;  // velqfleet's arguments; "{list}" is the list file's path
  std::string list;               // content of the list file
  // Among the cases below: 1 when some terminal failed, 2 for a refused command line or setup, and
  // 3 when the canary or --max-failed stopped the fleet.
  int exitStatus = 0;
  std::string out;                // standard output, durations masked as <s>
  std::string err;                // standard error
  // Each pair is checked against MaskStamp(TerminalRow(name)) after the run. An empty string is
  // expected for a name that has no row.
  std::vector<std::pair<std::string, std::string>> rows;  // name, row (masked) after the run
  // Seconds handed to RunVelqfleet as the limit for the whole velqfleet process. A run past it
  // shows up as timedOut, which the test rejects.
  double timeLimit = 60;
};

// Google Test finds this overload by argument-dependent lookup, so a failing case is printed by
// its name and not as a dump of the struct's bytes.
void PrintTo(const FleetCase& c, std::ostream* os) { *os << c.name; }

// Fixture for every fleet test. It needs the test database, empties the fleet tables so --all sees
// only the rows this test inserts, and keeps the simulated terminals alive in terminals_ until the
// test ends.
class FleetTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no case runs against a missing database.
    ASSERT_TRUE(RequireTestDb());
    // AllOfAnEmptyTable and the --all cases rely on this leaving the terminal table with no rows
    // at all.
    ResetFleetTables();
  }

  // Starts the terminals (rows first); false when one does not listen.
  bool StartTerminals(const std::vector<TerminalSetup>& setups) {
    // Rows come first, even for terminals that do not listen, so that a refused connection still
    // has a row to record its status in.
    for (const TerminalSetup& t : setups) {
      if (t.row) InsertTerminalRow(t.address);
      // No process is started for this address, so a connection to 127.0.3.N:5010 is refused.
      if (!t.listen) continue;
      // Each process is owned by terminals_ and lives until the fixture goes away or terminals_ is
      // cleared, as FleetRerun does between its two runs.
      terminals_.push_back(std::make_unique<VelqtermProcess>(t.options, t.address, kTerminalPort));
      // The loop stops at the first terminal that does not come up, and later setups get neither a
      // row nor a process. Callers therefore ASSERT on the result.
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

// Parameterised over FleetCase. It is instantiated twice, with Cases() under the prefix Fleet and
// with StepCases() under the prefix Steps.
class FleetCases : public FleetTest, public testing::WithParamInterface<FleetCase> {};

TEST_P(FleetCases, ReportsEachTerminal) {
  const FleetCase& c = GetParam();
  // The terminals must already listen when velqfleet starts, or its first connections would be
  // refused.
  ASSERT_TRUE(StartTerminals(c.terminals));
  FleetRoot root;
  // The list file is written for every case, empty when list is empty. Only cases whose args
  // contain "{list}" hand its path to velqfleet.
  const std::string listPath = root.File("terminals.txt");
  ASSERT_TRUE(WriteFileBytes(listPath, c.list));
  std::vector<std::string> args;
  // The path exists only once root has been created, so the case table carries the placeholder and
  // it is swapped for the real path here.
  for (const std::string& arg : c.args) args.push_back(arg == "{list}" ? listPath : arg);

  ProcessResult result = RunVelqfleet(root, args, c.timeLimit);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, c.exitStatus);
  // Only standard output is masked, because run durations differ from run to run. Standard error
  // is compared byte for byte.
  EXPECT_EQ(MaskSeconds(result.out), c.out);
  EXPECT_EQ(result.err, c.err);
  // Only the names listed in rows are checked. Other rows may hold anything.
  for (const auto& [name, row] : c.rows) {
    EXPECT_EQ(MaskStamp(TerminalRow(name)), row) << name;
  }
}

// The mixed fleet: two clean transfers, a refused connection, a refused
// login, an unexpected reply to the setting, a silent terminal stopped by
// --timeout, a terminal without a row, and a duplicate.
std::vector<TerminalSetup> MixedFleet() {
  // Addresses .1 and .4 behave normally. .2 has no process, .3 answers the login with 530, and .5
  // sends no greeting and lives 30 s, past the --timeout 2 of the cases. .6 listens but has no
  // row, and .7 answers the setting with 501.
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

// front is taken by value and extended, so the options come first and the terminal names last.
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
  // With --retries 0 even transient failures (the refusal, the timeout) run once, which is why
  // every attempts column reads 1.
  table.args = Args({"--timeout", "2", "--retries", "0", "op", "*STO"}, kMixedNames);
  table.exitStatus = 1;
  // Columns: name, result, exit status, last line, trmdst, trmdac, seconds, attempts, meaning.
  // Lines follow the order of the names, not the order in which runs finished. Exit 143 is 128 +
  // 15 for the SIGTERM that stopped .5.
  table.out = kFleetHeader +
              "127.0.3.1\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n"
              "127.0.3.2\tfailed\t0\t\t10061\t0\t<s>\t1\t" + kRefused + "\n"
              "127.0.3.3\tfailed\t0\tAnmeldung an Term. fehlgeschlagen, Fehler 530530\t530\t0\t<s>\t1\tthe terminal refused the login\n"
              "127.0.3.4\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n"
              "127.0.3.5\tfailed\t143\tAnmeldung an Term. fehlgeschlagen, Fehler 10004\t10004\t0\t<s>\t1\ta stop signal ended a wait on the terminal\n"
              "127.0.3.6\tfailed\t0\t200 OK\t-\t-\t<s>\t1\tthe terminal has no row\n"
              "127.0.3.7\tfailed\t0\t501\t501\t0\t<s>\t1\tthe terminal rejected a setting\n";
  table.err = kMixedErr;
  table.rows = kMixedRows;
  cases.push_back(table);

  // The JSON case copies the table case, so terminals, rows and error text stay the same. It also
  // uses the --timeout=2 and --retries=0 spellings and -j 2, none of which changes the result.
  FleetCase json = table;
  json.name = "MixedFleetJson";
  json.args = Args({"--json", "--timeout=2", "-j", "2", "--retries=0", "op", "*STO"}, kMixedNames);
  // Builds the last four fields each terminal object shares, closing the object. An ok terminal
  // gets an empty meaning.
  auto tail = [](const std::string& meaning) {
    return ",\"seconds\":<s>,\"attempts\":1,\"meaning\":\"" + meaning + "\"}";
  };
  // One header object with the counts 2 ok and 5 failed, then one terminal per line, the last one
  // without a comma. null stands where the table prints NULL or "-", and timed_out is true only
  // for 127.0.3.5.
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
  // The mode is given in lower case and the options after USER and MODE; velqfleet accepts both
  // here.
  file.args = {"op", "*sto", "--file", "{list}"};
  file.out = kFleetHeader +
             "127.0.3.4\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n"
             "127.0.3.1\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n";
  file.rows = {{"127.0.3.1", Ended("NULL")}, {"127.0.3.4", Ended("NULL")}};
  cases.push_back(file);

  // --all: every row of the terminal table, in the order of its names; a
  // name that does not resolve is not found (11001).
  FleetCase all;
  all.name = "AllRowsOfTheTerminalTable";
  // Rows are inserted in the order .2, .1, fleet-nowhere, but the output lists .1, .2,
  // fleet-nowhere. --all sorts by name, and digits sort before letters.
  all.terminals = {{"127.0.3.2", {}, false, true},
                   {"127.0.3.1", {}, true, true},
                   {"fleet-nowhere", {}, false, true}};
  // With -j 3 all three rows can run at once. --retries 0 keeps the refusal to one attempt.
  all.args = {"op", "*STO", "--all", "-j", "3", "--retries", "0"};
  all.exitStatus = 1;
  all.out = kFleetHeader +
            "127.0.3.1\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n"
            "127.0.3.2\tfailed\t0\t\t10061\t0\t<s>\t1\t" + kRefused + "\n"
            "fleet-nowhere\tfailed\t0\t\t11001\t0\t<s>\t1\tthe terminal name is unknown to the resolver\n";
  all.err = "velqfleet: 2 of 3 terminal(s) failed\n";
  // fleet-nowhere never reaches a terminal, yet its row still receives the status 11001.
  all.rows = {{"127.0.3.1", Ended("NULL")},
              {"127.0.3.2", Ended("10061")},
              {"fleet-nowhere", Ended("11001")}};
  cases.push_back(all);

  // With no rows, --all has nothing to run: only the header, a notice on standard error, and exit
  // status 0.
  FleetCase emptyTable;
  emptyTable.name = "AllOfAnEmptyTable";
  emptyTable.args = {"op", "*STO", "--all"};
  emptyTable.out = kFleetHeader;
  emptyTable.err = "velqfleet: no terminals to run\n";
  cases.push_back(emptyTable);

  // Bad command lines run nothing: the terminal's row stays as inserted.
  const std::string usage =
      "usage: velqfleet [OPTION...] USER MODE\n"
      "                 (--all | --file FILE | --rerun-failed RESULT | TERMINAL...)\n"
      "  -j, --jobs N          at most N runs at once (default 4)\n"
      "  --json                the results as one JSON document\n"
      "  --timeout S           ask a run to stop after S seconds, kill it 8 s later\n"
      "  --all                 every terminal of the terminal table\n"
      "  --file FILE           terminal names from FILE, one a line ('-' for standard input)\n"
      "  --rerun-failed RESULT the terminals not ok in a previous result (TSV or JSON)\n"
      "  --match PATTERN       only terminals whose name matches (shell wildcards; repeatable)\n"
      "  --retries N           run again after a transient failure, at most N times (default 1)\n"
      "  --canary N            run the first N terminals first; stop if one of them fails\n"
      "  --max-failed N|P%     start no further run once more than N (or P%) have failed\n"
      "  --dry-run             show what would run and check the setup; run nothing\n"
      "  --log-dir DIR         each terminal's run-log records also in DIR/NAME.log\n"
      "  --metrics FILE        write Prometheus metrics to FILE at the end\n"
      "  --velqreg PATH        the velqreg to run (also: VELQFLEET_VELQREG)\n"
      "  --version             show the version\n";
  // Each entry pairs a command line with the message velqfleet should print before the usage text.
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{}, "USER and MODE are required"},
      {{"op", "*STO"}, "no terminals: give --all, --file FILE, --rerun-failed RESULT or TERMINAL names"},
      {{"op", "*ABC", "127.0.3.1"}, "MODE must be *GEN or *STO, not '*ABC'"},
      {{"-j", "0", "op", "*STO", "127.0.3.1"}, "option -j: '0' is not a number from 1 to 1024"},
      {{"--timeout", "x", "op", "*STO", "127.0.3.1"},
       "option --timeout: 'x' is not a number of seconds above 0 (at most 86400)"},
      {{"op", "*STO", "--all", "127.0.3.1"},
       "give only one of --all, --file FILE, --rerun-failed RESULT and TERMINAL names"},
      {{"--quiet", "op", "*STO", "127.0.3.1"}, "unknown option --quiet"},
  };
  // n numbers the cases BadCommandLine1 to BadCommandLine7 in list order, so reordering the list
  // renames the tests.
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

  // A list file that cannot be read gets exit status 2 but, unlike a bad command line, no usage
  // text.
  FleetCase missingList;
  missingList.name = "ListFileMissing";
  missingList.args = {"op", "*STO", "--file", "no-such-list.txt"};
  missingList.exitStatus = 2;
  missingList.err = "velqfleet: cannot read the terminal list no-such-list.txt\n";
  cases.push_back(missingList);

  FleetCase version;
  version.name = "Version";
  version.args = {"--version"};
  // VELQ_VERSION comes from the build, so this expectation follows the version being built.
  version.out = std::string("velqfleet ") + VELQ_VERSION + "\n";
  cases.push_back(version);

  FleetCase help;
  help.name = "Help";
  help.args = {"--help"};
  // --help prints the usage on standard output with exit status 0, while a refused command line
  // prints it on standard error with 2.
  help.out = usage;
  cases.push_back(help);
  return cases;
}

// Google Test requires parameter names that are unique and made of letters, digits and
// underscores. Every case name above is chosen that way.
INSTANTIATE_TEST_SUITE_P(Fleet, FleetCases, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<FleetCase>& p) { return p.param.name; });

// A login the server refuses: the database cannot be read, nothing runs.
TEST_F(FleetTest, DatabaseRefusedRunsNothing) {
  // The terminal listens, so any contact would show in ReceivedLines below.
  ASSERT_TRUE(StartTerminals({{"127.0.3.1", {}, true, true}}));
  FleetRoot root;
  // The login file has the right user but a wrong password. The expected message names this file
  // as ../../Files/Orvantis.Ini.
  ASSERT_TRUE(WriteLoginFile(root.File("Files/Orvantis.Ini"), TestDbUser(), "not-the-password",
                             "FLEET", "127.0.0.1"));
  ProcessResult result = RunVelqfleet(root, {"op", "*STO", "127.0.3.1"}, 30);
  // The database check comes before any run: not even the table header is printed.
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Datenbankverbindung fehlgeschlagen, Fehler: 1045\n"
            "velqfleet: cannot connect to the database (status 1045) with the login file "
            "../../Files/Orvantis.Ini (start velqfleet in the working directory velqreg needs)\n");
  EXPECT_EQ(TerminalRow("127.0.3.1"), kInitialTerminalRow);
  // The terminal received no line, so velqfleet stopped before any velqreg run.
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
  // Options that set the number of jobs, in the spelling under test; empty for the default.
  std::vector<std::string> jobsArgs;
  // true: the wrapper is given through VELQFLEET_VELQREG instead of --velqreg.
  bool throughEnvironment;
  // The highest number of runs at once the stamps file should show.
  int jobs;
};

void PrintTo(const JobsCase& c, std::ostream* os) { *os << c.name; }

class FleetJobs : public FleetTest, public testing::WithParamInterface<JobsCase> {};

TEST_P(FleetJobs, NeverMoreThanNAtOnce) {
  const JobsCase& c = GetParam();
  std::vector<TerminalSetup> setups;
  std::vector<std::string> names;
  // Six terminals (.11 to .16), more than the largest limit of 4, so every limit is both reached
  // and binding.
  for (int i = 11; i <= 16; ++i) {
    names.push_back("127.0.3." + std::to_string(i));
    // The delay option makes each run last long enough that runs started together are still going
    // when the next start is noted.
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
  // velqfleet executes the wrapper directly, so it needs execute permission.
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
  // env reaches only the velqfleet process, and its runs inherit it from there.
  ProcessResult result = RunVelqfleet(root, args, 60, env);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::string expected = kFleetHeader;
  for (const std::string& name : names) expected += name + "\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n";
  EXPECT_EQ(MaskSeconds(result.out), expected);

  // Replays the stamps file. Example for -j 3: start a, start b, start c, end a, start d… climbs
  // to 3 and never above it. For -j 1 it alternates start and end, so the peak is 1.
  int atOnce = 0;
  int most = 0;
  std::vector<std::string> started;
  for (const std::string& line : ReadFileLines(stamps)) {
    // rfind with position 0 matches only at the start of the line, a starts-with test.
    if (line.rfind("start ", 0) == 0) {
      started.push_back(line.substr(6));
      most = std::max(most, ++atOnce);
    } else {
      // Every other line is an "end" note.
      --atOnce;
    }
  }
  // Equality checks both that the limit was never exceeded and that it was actually reached.
  EXPECT_EQ(most, c.jobs) << ReadFileBytes(stamps);
  EXPECT_EQ(atOnce, 0);
  // Sorted, so the check is independent of start order; each of the six names must have started
  // exactly once.
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, names);
}

INSTANTIATE_TEST_SUITE_P(
    Fleet, FleetJobs,
    testing::Values(JobsCase{"One", {"-j", "1"}, false, 1}, JobsCase{"Three", {"-j3"}, true, 3},
                    JobsCase{"DefaultFour", {}, false, 4}),
    [](const testing::TestParamInfo<JobsCase>& p) { return p.param.name; });


// Retries: a transient failure is run again (--retries 1: two runs), a
// permanent one never. Each simulated terminal serves two connections, so a
// second run meets the same terminal behaviour. The database cases go
// through a wrapper that points velqreg elsewhere: at a port where nothing
// listens (transient) or at a login the server refuses (permanent).
struct RetryCase {
  const char* name;
  // Each case uses its own address, .21 to .27.
  TerminalSetup terminal;
  std::string wrapper;   // the wrapper's body before it runs velqreg; empty: none
  // Checked after the header. Its attempts column is 2 for transient failures and 1 for permanent
  // ones.
  std::string line;      // the expected result line (masked)
  std::string err;       // the expected standard error
  std::string row;       // the row afterwards
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class FleetRetries : public FleetTest, public testing::WithParamInterface<RetryCase> {};

TEST_P(FleetRetries, OnlyTransientFailuresRunAgain) {
  const RetryCase& c = GetParam();
  ASSERT_TRUE(StartTerminals({c.terminal}));
  FleetRoot root;
  // --timeout 1 covers the silent terminal. No --retries is given, so the default of 1 allows one
  // more attempt.
  std::vector<std::string> args = {"--timeout", "1", "op", "*STO", c.terminal.address};
  if (!c.wrapper.empty()) {
    const std::string wrapper = root.File("velqreg-wrapper");
    // exec replaces the shell with velqreg, so velqreg inherits the environment and working
    // directory set by the body, and its exit status becomes the wrapper's.
    ASSERT_TRUE(WriteScript(wrapper, c.wrapper + "exec '" VELQ_BINARY_DIR "/velqreg' \"$@\"\n"));
    // Placed in front, where velqfleet reads options before USER and MODE.
    args.insert(args.begin(), {"--velqreg", wrapper});
  }
  ProcessResult result = RunVelqfleet(root, args, 60);
  EXPECT_EQ(MaskSeconds(result.out), kFleetHeader + c.line);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.exitStatus, 1);
  // The database cases leave the initial row, since velqreg ran without reaching the database.
  EXPECT_EQ(MaskStamp(TerminalRow(c.terminal.address)), c.row);
}

const std::string kOneFailed = "velqfleet: 1 of 1 terminal(s) failed\n";

// Transient failures run twice: refused 10061, reset 10054, timed out, and the unreachable
// database 2002 (MYSQL_TCP_PORT=1). Permanent ones run once: login 530, setting 501, and the
// database login 1045. For that last case the wrapper builds a folder tree whose
// Files/Orvantis.Ini holds only LOGIN=nobody, then changes into elsewhere/a/b, so ../../Files is
// that tree's. The --connections 2 terminals can serve the second attempt.
INSTANTIATE_TEST_SUITE_P(
    Fleet, FleetRetries,
    testing::Values(
        RetryCase{"TerminalRefused", {"127.0.3.21", {}, false, true}, "",
                  "127.0.3.21\tfailed\t0\t\t10061\t0\t<s>\t2\tthe connection was refused: nothing listens on port 5010 of the terminal\n",
                  "velqfleet: 127.0.3.21: attempt 1 failed (10061), trying again\n" + kOneFailed,
                  Ended("10061")},
        RetryCase{"TerminalReset",
                  {"127.0.3.22", {"--connections", "2", "--reset-after", "1"}, true, true}, "",
                  "127.0.3.22\tfailed\t0\tAnmeldung an Term. fehlgeschlagen, Fehler 10054200 velqterm "
                  "ready\t10054\t0\t<s>\t2\tthe terminal reset the connection\n",
                  "velqfleet: 127.0.3.22: attempt 1 failed (10054), trying again\n" + kOneFailed,
                  Ended("10054")},
        RetryCase{"TerminalSilentPastTheTimeout",
                  {"127.0.3.23", {"--connections", "2", "--no-greeting"}, true, true}, "",
                  "127.0.3.23\tfailed\t143\tAnmeldung an Term. fehlgeschlagen, Fehler 10004\t10004\t0\t<s>\t2\ta stop signal ended a wait on the terminal\n",
                  "velqfleet: 127.0.3.23: no end after 1 s, stopping it (SIGTERM)\n"
                  "velqfleet: 127.0.3.23: attempt 1 failed (timed out), trying again\n"
                  "velqfleet: 127.0.3.23: no end after 1 s, stopping it (SIGTERM)\n" + kOneFailed,
                  Ended("10004")},
        RetryCase{"DatabaseUnreachable", {"127.0.3.24", {"--connections", "2"}, true, true},
                  "MYSQL_TCP_PORT=1\nexport MYSQL_TCP_PORT\n",
                  "127.0.3.24\tfailed\t210\tDatenbankverbindung fehlgeschlagen, Fehler: 2002\tNULL\t0\t<s>\t2\tno server answers (the MariaDB client library gives 2002 for the local socket and for a TCP port nothing listens on alike)\n",
                  "velqfleet: 127.0.3.24: attempt 1 failed (database 2002), trying again\n" + kOneFailed,
                  kInitialTerminalRow},
        RetryCase{"TerminalLoginRefused",
                  {"127.0.3.25", {"--connections", "2", "--reply", "2=530:who are you"}, true, true}, "",
                  "127.0.3.25\tfailed\t0\tAnmeldung an Term. fehlgeschlagen, Fehler 530530\t530\t0\t<s>\t1\tthe terminal refused the login\n",
                  kOneFailed, Ended("530")},
        RetryCase{"UnexpectedReply",
                  {"127.0.3.26", {"--connections", "2", "--reply", "3=501:bad setting"}, true, true},
                  "", "127.0.3.26\tfailed\t0\t501\t501\t0\t<s>\t1\tthe terminal rejected a setting\n", kOneFailed, Ended("501")},
        RetryCase{"DatabaseLoginRefused", {"127.0.3.27", {"--connections", "2"}, true, true},
                  "mkdir -p ../../elsewhere/a/b ../../elsewhere/Files ../../elsewhere/Orvantis_php/log\n"
                  "printf '[LOGIN]\\nLOGIN=nobody\\n' > ../../elsewhere/Files/Orvantis.Ini\n"
                  "cd ../../elsewhere/a/b || exit 99\n",
                  "127.0.3.27\tfailed\t21\tDatenbankverbindung fehlgeschlagen, Fehler: 1045\tNULL\t0\t<s>\t1\tthe server refused the database login; also a login file without LOGIN (missing, unreadable, or the run started in the wrong folder), refused without asking the server\n",
                  kOneFailed, kInitialTerminalRow}),
    [](const testing::TestParamInfo<RetryCase>& p) { return p.param.name; });

// Names that do not resolve are permanent: one run.
TEST_F(FleetTest, NameNotFoundIsNotRetried) {
  // A row exists, but the name does not resolve. Even with --retries 3 the result shows a single
  // attempt.
  InsertTerminalRow("fleet-nowhere");
  FleetRoot root;
  ProcessResult result = RunVelqfleet(root, {"--retries", "3", "op", "*STO", "fleet-nowhere"}, 60);
  EXPECT_EQ(MaskSeconds(result.out), kFleetHeader + "fleet-nowhere\tfailed\t0\t\t11001\t0\t<s>\t1\tthe terminal name is unknown to the resolver\n");
  EXPECT_EQ(result.err, kOneFailed);
  EXPECT_EQ(result.exitStatus, 1);
}

// A transient failure that passes: the terminal answers only after the
// first run found it refusing. The waits before the retries (0.5-1 s, then
// 1-2 s, ...) leave the simulator time to come up.
TEST_F(FleetTest, RetryDeliversOnceTheTerminalIsBack) {
  // Only a row at first: no process listens, so the first attempt is refused.
  InsertTerminalRow("127.0.3.28");
  FleetRoot root;
  const std::string runs = root.File("runs.txt");
  const std::string wrapper = root.File("velqreg-wrapper");
  ASSERT_TRUE(WriteScript(wrapper, "'" VELQ_BINARY_DIR "/velqreg' \"$@\"\nstatus=$?\n"
                                   "echo ran >> '" + runs + "'\nexit $status\n"));
  std::unique_ptr<VelqtermProcess> terminal;
  // The callback receives velqfleet's process id and works while velqfleet runs. Here it starts
  // the terminal once the first attempt has failed.
  ProcessResult result = RunVelqfleet(
      root, {"--retries", "6", "--velqreg", wrapper, "op", "*STO", "127.0.3.28"}, 90, {},
      [&](pid_t) {
        // Waits at most 300 × 0.1 s = 30 s for the first finished run.
        for (int i = 0; i < 300 && ReadFileLines(runs).empty(); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        terminal = std::make_unique<VelqtermProcess>(std::vector<std::string>{}, "127.0.3.28",
                                                     kTerminalPort);
      });
  // Checked after the run, since the terminal is created inside the callback.
  ASSERT_TRUE(terminal && terminal->ready());
  std::vector<std::string> lines = SplitLines(MaskSeconds(result.out));
  ASSERT_EQ(lines.size(), 2u) << result.out;
  // Only the fixed part of the line is compared, because the number of attempts depends on timing.
  EXPECT_EQ(lines[1].rfind("127.0.3.28\tok\t0\t200 OK\tNULL\t0\t<s>\t", 0), 0u) << lines[1];
  size_t runCount = ReadFileLines(runs).size();
  // At least two runs: the first found nothing listening.
  EXPECT_GE(runCount, 2u);
  // attempts, the field before the (empty) meaning of an ok result.
  EXPECT_EQ(lines[1].substr(lines[1].size() - 1), "\t");
  // The attempts field lies between the last two tabs. Example: a line ending "\t3\t" with three
  // "ran" lines. The search for a tab before the final one lands before "3", leaving "3\t".
  EXPECT_EQ(lines[1].substr(lines[1].rfind('\t', lines[1].size() - 2) + 1), std::to_string(runCount) + "\t");
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(MaskStamp(TerminalRow("127.0.3.28")), Ended("NULL"));
}

// A stop request ends the wait before a retry at once (that wait would be
// at least 4 s: the fourth retry's), passes nothing on (no run is going)
// and still writes the result with the last run's outcome.
TEST_F(FleetTest, StopEndsTheWaitBeforeARetry) {
  // No terminal is ever started, so every attempt is refused with 10061.
  InsertTerminalRow("127.0.3.29");
  FleetRoot root;
  const std::string runs = root.File("runs.txt");
  const std::string wrapper = root.File("velqreg-wrapper");
  ASSERT_TRUE(WriteScript(wrapper, "'" VELQ_BINARY_DIR "/velqreg' \"$@\"\nstatus=$?\n"
                                   "echo ran >> '" + runs + "'\nexit $status\n"));
  std::chrono::steady_clock::time_point signalled;
  ProcessResult result = RunVelqfleet(
      root, {"--retries", "20", "--velqreg", wrapper, "op", "*STO", "127.0.3.29"}, 90, {},
      [&](pid_t pid) {
        // Waits at most 600 × 50 ms = 30 s for four finished runs. The extra 200 ms lets velqfleet
        // enter the wait before the fifth attempt.
        for (int i = 0; i < 600 && ReadFileLines(runs).size() < 4; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        signalled = std::chrono::steady_clock::now();
        // The signal goes to velqfleet itself; no velqreg is running at that moment.
        kill(pid, SIGTERM);
      });
  // Measured after RunVelqfleet returns, so the time velqfleet takes to exit is included.
  double afterSignal =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  // 4 s is the shortest the pending wait could be, so anything shorter means the signal cut it
  // short.
  EXPECT_LT(afterSignal, 4.0);
  // By the shell convention, exit status 128 + signal number, here 143.
  EXPECT_EQ(result.exitStatus, 128 + SIGTERM);
  // The result keeps the fourth run's outcome, with attempts 4.
  EXPECT_EQ(MaskSeconds(result.out), kFleetHeader + "127.0.3.29\tfailed\t0\t\t10061\t0\t<s>\t4\tthe connection was refused: nothing listens on port 5010 of the terminal\n");
  // Searched for rather than compared, because retry notices come before it on standard error.
  EXPECT_NE(result.err.find("velqfleet: stopped by signal 15: 1 terminal(s) not run, 0 run(s) asked to end\n"),
            std::string::npos)
      << result.err;
  // Still four runs: the stop kept the fifth from starting.
  EXPECT_EQ(ReadFileLines(runs).size(), 4u);
}

// --rerun-failed: the terminals not ok in an earlier result, from its table
// or its JSON, in their order; those ok there are not contacted again.
class FleetRerun : public FleetTest, public testing::WithParamInterface<bool> {};

TEST_P(FleetRerun, RunsOnlyWhatFailed) {
  const bool json = GetParam();
  // .31 and .34 succeed, .32 is refused, and .33 rejects the setting, a permanent failure. The
  // first run therefore has two failures to rerun.
  ASSERT_TRUE(StartTerminals({{"127.0.3.31", {}, true, true},
                              {"127.0.3.32", {}, false, true},
                              {"127.0.3.33", {"--reply", "3=501:bad setting"}, true, true},
                              {"127.0.3.34", {}, true, true}}));
  FleetRoot root;
  // .33 is named before .32, and the rerun must keep that order.
  std::vector<std::string> first = {"--retries", "0", "op", "*STO", "127.0.3.33", "127.0.3.31",
                                    "127.0.3.32", "127.0.3.34"};
  if (json) first.insert(first.begin(), "--json");
  ProcessResult before = RunVelqfleet(root, first, 60);
  ASSERT_EQ(before.exitStatus, 1) << before.err;
  const std::string resultPath = root.File(json ? "last.json" : "last.tsv");
  // The first run's standard output, table or JSON, becomes the input of --rerun-failed.
  ASSERT_TRUE(WriteFileBytes(resultPath, before.out));
  // The failed ones answer now.
  terminals_.clear();
  // Rows for .32 and .33 already exist from the first start, so none is inserted.
  ASSERT_TRUE(StartTerminals({{"127.0.3.32", {}, true, false}, {"127.0.3.33", {}, true, false}}));

  ProcessResult again = RunVelqfleet(root, {"op", "*STO", "--rerun-failed", resultPath}, 60);
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  // Exit status 0 with only .33 and .32, in that order, shows that the two ok terminals were left
  // out.
  EXPECT_EQ(MaskSeconds(again.out), kFleetHeader +
                                        "127.0.3.33\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n"
                                        "127.0.3.32\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n");
  EXPECT_EQ(again.err, "");
}

// The bool parameter becomes the suffix FromTable or FromJson.
INSTANTIATE_TEST_SUITE_P(Fleet, FleetRerun, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("FromJson") : std::string("FromTable");
                         });

TEST_F(FleetTest, RerunOfSomethingElseIsRefused) {
  FleetRoot root;
  // A plain list file is not a result: its first line is a terminal name, not the result header,
  // so the rerun is refused with exit status 2.
  ASSERT_TRUE(WriteFileBytes(root.File("list.txt"), "127.0.3.1\n"));
  ProcessResult result = RunVelqfleet(root, {"op", "*STO", "--rerun-failed", root.File("list.txt")}, 30);
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "velqfleet: " + root.File("list.txt") +
                            " is not a velqfleet result: the first line is not the header of a "
                            "velqfleet result\n");
}

// The canary, --max-failed, --match and --dry-run: which terminals run,
// which are reported as not started, and the exit status. Terminals that do
// not run keep their initial row and are not contacted.
std::vector<FleetCase> StepCases() {
  // The same four terminals serve every step case. Only .42 fails, because nothing listens there.
  const std::vector<TerminalSetup> fleet = {
      {"127.0.3.41", {}, true, true},
      {"127.0.3.42", {}, false, true},
      {"127.0.3.43", {}, true, true},
      {"127.0.3.44", {}, true, true},
  };
  const std::string ok41 = "127.0.3.41\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n";
  const std::string failed42 = "127.0.3.42\tfailed\t0\t\t10061\t0\t<s>\t1\tthe connection was refused: nothing listens on port 5010 of the terminal\n";
  const std::string ok43 = "127.0.3.43\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n";
  const std::string ok44 = "127.0.3.44\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n";
  // A terminal that never ran shows "-" for exit status, trmdst and trmdac, and 0 attempts.
  auto notStarted = [](const std::string& name) {
    return name + "\tnot-started\t-\t\t-\t-\t<s>\t0\tnot started: the fleet stopped before its turn\n";
  };
  std::vector<FleetCase> cases;

  FleetCase canaryFails;
  canaryFails.name = "CanaryFails";
  canaryFails.terminals = fleet;
  // --canary 2 runs .41 and .42 first. .42 fails, so .43 and .44 never start and the exit status
  // is 3.
  canaryFails.args = {"--retries", "0", "--canary", "2", "op", "*STO", "127.0.3.41", "127.0.3.42",
                      "127.0.3.43", "127.0.3.44"};
  canaryFails.exitStatus = 3;
  canaryFails.out = kFleetHeader + ok41 + failed42 + notStarted("127.0.3.43") + notStarted("127.0.3.44");
  canaryFails.err = "velqfleet: the canary failed: no further run starts\n"
                    "velqfleet: 1 of 4 terminal(s) failed, 2 not started\n";
  canaryFails.rows = {{"127.0.3.41", Ended("NULL")}, {"127.0.3.42", Ended("10061")},
                      {"127.0.3.43", kInitialTerminalRow}, {"127.0.3.44", kInitialTerminalRow}};
  cases.push_back(canaryFails);

  // This copy keeps the four terminals. With --canary 1 only .41 goes first, it is ok, and then
  // the rest run one at a time. The failure of .42 stops nothing, so the exit status is 1.
  FleetCase canaryOk = canaryFails;
  canaryOk.name = "CanaryOkThenTheRest";
  canaryOk.args = {"--retries", "0", "--canary", "1", "-j", "1", "op", "*STO", "127.0.3.41",
                   "127.0.3.42", "127.0.3.43", "127.0.3.44"};
  canaryOk.exitStatus = 1;
  canaryOk.out = kFleetHeader + ok41 + failed42 + ok43 + ok44;
  canaryOk.err = "velqfleet: 1 of 4 terminal(s) failed\n";
  canaryOk.rows = {{"127.0.3.41", Ended("NULL")}, {"127.0.3.42", Ended("10061")},
                   {"127.0.3.43", Ended("NULL")}, {"127.0.3.44", Ended("NULL")}};
  cases.push_back(canaryOk);

  // This copy keeps the exit status 3, the output and the rows of CanaryFails. With -j 1, .41
  // succeeds and .42 fails, which is more than 0, so .43 and .44 never start.
  FleetCase maxFailed = canaryFails;
  maxFailed.name = "MaxFailedZero";
  maxFailed.args = {"--retries", "0", "--max-failed", "0", "-j", "1", "op", "*STO", "127.0.3.41",
                    "127.0.3.42", "127.0.3.43", "127.0.3.44"};
  maxFailed.err = "velqfleet: more than 0 terminal(s) failed: no further run starts\n"
                  "velqfleet: 1 of 4 terminal(s) failed, 2 not started\n";
  cases.push_back(maxFailed);

  // One failure in four is exactly 25%, not more, so the limit is not exceeded and the outcome
  // equals CanaryOkThenTheRest.
  FleetCase maxPercent = canaryOk;
  maxPercent.name = "MaxFailedPercentNotReached";
  maxPercent.args = {"--retries", "0", "--max-failed", "25%", "-j", "1", "op", "*STO", "127.0.3.41",
                     "127.0.3.42", "127.0.3.43", "127.0.3.44"};
  cases.push_back(maxPercent);

  FleetCase match;
  match.name = "MatchNarrowsAll";
  match.terminals = fleet;
  // Trace: --all gives .41 to .44. "*.4[13]" keeps .41 and .43, and "nothing-*" matches none. A
  // name runs when any pattern matches, and without .42 there is no failure.
  match.args = {"op", "*STO", "--all", "--match", "*.4[13]", "--match", "nothing-*"};
  match.out = kFleetHeader + ok41 + ok43;
  match.rows = {{"127.0.3.41", Ended("NULL")}, {"127.0.3.42", kInitialTerminalRow},
                {"127.0.3.43", Ended("NULL")}, {"127.0.3.44", kInitialTerminalRow}};
  cases.push_back(match);

  FleetCase dry;
  dry.name = "DryRun";
  dry.terminals = fleet;
  // .45 has neither process nor row; a dry run reports it as missing instead of failing.
  dry.terminals.push_back({"127.0.3.45", {}, false, false});
  dry.list = "127.0.3.44\n127.0.3.45\n127.0.3.41\n127.0.3.44\n127.0.3.42\n127.0.3.43\n";
  // Trace: the list gives .44, .45, .41, .44, .42, .43. The duplicate .44 is dropped, and the
  // pattern drops .43. That leaves .44 and .45 as the two canaries and .41 and .42 as the runs,
  // four in all.
  dry.args = {"--dry-run", "--canary", "2", "--match", "*.4[1245]", "-j", "8", "op", "*STO",
              "--file", "{list}"};
  dry.out = "terminal\tstep\trow\n"
            "127.0.3.44\tcanary\tfound\n"
            "127.0.3.45\tcanary\tmissing\n"
            "127.0.3.41\trun\tfound\n"
            "127.0.3.42\trun\tfound\n";
  // The summary echoes the -j value, 8, and the velqreg this build would run. The exit status
  // stays 0 even with a missing row.
  dry.err = "velqfleet: dry run: 4 terminal(s), at most 8 at once, with " VELQ_BINARY_DIR
            "/velqreg; nothing was run\n";
  dry.rows = {{"127.0.3.41", kInitialTerminalRow}, {"127.0.3.42", kInitialTerminalRow},
              {"127.0.3.43", kInitialTerminalRow}, {"127.0.3.44", kInitialTerminalRow}};
  cases.push_back(dry);
  return cases;
}

// The Steps prefix keeps these instance names apart from those of the Fleet instantiation of the
// same suite.
INSTANTIATE_TEST_SUITE_P(Steps, FleetCases, testing::ValuesIn(StepCases()),
                         [](const testing::TestParamInfo<FleetCase>& p) { return p.param.name; });

// A dry run whose rows cannot be read (the account lost its right to read
// the terminal table) says so and exits with 2.
TEST_F(FleetTest, DryRunFindsUnreadableRows) {
  InsertTerminalRow("127.0.3.46");
  FleetRoot root;
  const std::string account = "'" + TestDbUser() + "'@'127.0.0.1'";
  // Revoking the column privilege on TrmDst makes the row unreadable to velqfleet's account, which
  // the database reports as status 1143.
  TestDbExec("REVOKE SELECT (TrmDst) ON QXSYSTEM.QXS1140TRM FROM " + account);
  ProcessResult result = RunVelqfleet(root, {"--dry-run", "op", "*STO", "127.0.3.46"}, 30);
  // The grant is restored right after the run, before any check, so later tests read the table
  // again.
  TestDbExec("GRANT SELECT (TrmDst) ON QXSYSTEM.QXS1140TRM TO " + account);
  EXPECT_EQ(result.exitStatus, 2);
  // The dry run still lists the terminal, marks its row unreadable, and exits with 2.
  EXPECT_EQ(result.out, "terminal\tstep\trow\n127.0.3.46\trun\tunreadable\n");
  EXPECT_EQ(result.err.rfind("velqfleet: cannot read the terminal row of 127.0.3.46 (database status 1143)\n", 0), 0u)
      << result.err;
  EXPECT_EQ(TerminalRow("127.0.3.46"), kInitialTerminalRow);
}

// --log-dir: each terminal's records in a file of its own, the shared log
// with every record too, and no run folder left behind.
TEST_F(FleetTest, LogDirHoldsEachTerminalsRecords) {
  // .51 and .52 answer late, so with -j 3 their runs overlap and their records interleave in the
  // shared log. .53 is refused.
  ASSERT_TRUE(StartTerminals({{"127.0.3.51", {"--delay", "100"}, true, true},
                              {"127.0.3.52", {"--delay", "100"}, true, true},
                              {"127.0.3.53", {}, false, true}}));
  FleetRoot root;
  // A record from before the run; it must stay at the head of the shared log.
  ASSERT_TRUE(WriteFileBytes(root.File("Orvantis_php/log/VelqLog.txt"), "earlier record\n"));
  const std::string logDir = root.File("fleet-logs");
  ProcessResult result = RunVelqfleet(root, {"--log-dir", logDir, "--retries", "0", "-j", "3", "op",
                                             "*STO", "127.0.3.51", "127.0.3.52", "127.0.3.53"},
                                      60);
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  const std::string shared = root.Log();
  ASSERT_EQ(shared.rfind("earlier record\n", 0), 0u);
  // Only the lines the runs added are compared with the per-terminal files.
  std::vector<std::string> sharedLines = SplitLines(shared.substr(std::string("earlier record\n").size()));
  std::vector<std::string> allOwn;
  for (const std::string name : {"127.0.3.51", "127.0.3.52", "127.0.3.53"}) {
    std::string own = ReadFileBytes(logDir + "/" + name + ".log");
    // One run: its start, its end, in velqreg's own records.
    EXPECT_EQ(own.rfind("\n\n========================================>\nStart : ", 0), 0u) << own;
    // No second "Start : " after the first one means the file holds exactly one run.
    EXPECT_EQ(own.find("Start : ", 60), std::string::npos) << own;
    // "Programm beendet" must close the file, so nothing follows the end of that run.
    size_t end = own.find("Programm beendet\n");
    EXPECT_EQ(end + std::string("Programm beendet\n").size(), own.size()) << own;
    // The shared log has each of its records in the same order (those of
    // runs going at once interleave there, as they would without --log-dir).
    std::vector<std::string> lines = SplitLines(own);
    // A subsequence test: at moves on only when a shared line equals the next own line. Example:
    // own lines A, B and shared lines A, x, B, y end with at = 2, a match.
    size_t at = 0;
    for (const std::string& line : sharedLines) {
      if (at < lines.size() && line == lines[at]) ++at;
    }
    EXPECT_EQ(at, lines.size()) << name;
    allOwn.insert(allOwn.end(), lines.begin(), lines.end());
  }
  // ... and nothing else.
  std::sort(allOwn.begin(), allOwn.end());
  std::sort(sharedLines.begin(), sharedLines.end());
  EXPECT_EQ(sharedLines, allOwn);
  EXPECT_NE(ReadFileBytes(logDir + "/127.0.3.51.log").find("127.0.3.51"), std::string::npos);
  // The temporary folder under .runs for a finished terminal is removed.
  EXPECT_FALSE(std::filesystem::exists(logDir + "/.runs/127.0.3.51"));
  // The refused terminal's own log records its status 10061.
  EXPECT_NE(ReadFileBytes(logDir + "/127.0.3.53.log").find("10061"), std::string::npos);
}

// What a killed velqfleet left under DIR/.runs (records its runs wrote
// after it was gone) is passed on before that terminal runs again.
TEST_F(FleetTest, LogDirPassesOnWhatAKilledFleetLeft) {
  InsertTerminalRow("127.0.3.54");
  FleetRoot root;
  const std::string logDir = root.File("fleet-logs");
  // The layout a run leaves under DIR/.runs/NAME: an Orvantis_php/log/VelqLog.txt with records
  // that were never passed on.
  const std::string left = logDir + "/.runs/127.0.3.54/Orvantis_php/log";
  std::filesystem::create_directories(left);
  ASSERT_TRUE(WriteFileBytes(left + "/VelqLog.txt", "left behind\nProgramm beendet\n"));
  ProcessResult result =
      RunVelqfleet(root, {"--log-dir", logDir, "--retries", "0", "op", "*STO", "127.0.3.54"}, 60);
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  std::string own = ReadFileBytes(logDir + "/127.0.3.54.log");
  // The leftover records come first, followed by the new run's separator.
  EXPECT_EQ(own.rfind("left behind\nProgramm beendet\n\n\n====", 0), 0u) << own;
  // The leftovers reach the shared log as well, which received nothing else.
  EXPECT_EQ(root.Log(), own);
  EXPECT_FALSE(std::filesystem::exists(logDir + "/.runs/127.0.3.54"));
}

// --metrics: a file promtool accepts, with the counts of the run; a run
// that is not all ok keeps the last success of the one before.
TEST_F(FleetTest, MetricsPassPromtool) {
  // .61 serves two connections, one for each velqfleet run below; .62 is always refused.
  ASSERT_TRUE(StartTerminals({{"127.0.3.61", {"--connections", "2"}, true, true},
                              {"127.0.3.62", {}, false, true}}));
  FleetRoot root;
  const std::string metrics = root.File("metrics/velqfleet.prom");
  // The metrics file's folder is created beforehand.
  std::filesystem::create_directories(root.File("metrics"));
  ProcessResult good = RunVelqfleet(root, {"--metrics", metrics, "op", "*STO", "127.0.3.61"}, 60);
  ASSERT_EQ(good.exitStatus, 0) << good.err;
  std::string first = ReadFileBytes(metrics);
  // promtool reads the metrics from standard input here and exits with 0 when the exposition
  // format is accepted.
  ProcessResult check = RunProcess({"/usr/bin/promtool", "check", "metrics"}, [&] {
    ProcessOptions o;
    o.input = first;
    o.timeLimitSeconds = 60;
    return o;
  }());
  EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
  EXPECT_NE(first.find("velqfleet_terminals{result=\"ok\"} 1\n"), std::string::npos) << first;
  EXPECT_NE(first.find("velqfleet_exit_status 0\n"), std::string::npos) << first;
  size_t at = first.find("velqfleet_last_success_timestamp_seconds ");
  ASSERT_NE(at, std::string::npos);
  // Keeps the whole line with its value, to look for it unchanged after the second run.
  std::string success = first.substr(at, first.find('\n', at) - at);
  EXPECT_NE(success, "velqfleet_last_success_timestamp_seconds 0.000");

  ProcessResult bad = RunVelqfleet(
      root, {"--metrics", metrics, "--retries", "2", "op", "*STO", "127.0.3.61", "127.0.3.62"}, 60);
  ASSERT_EQ(bad.exitStatus, 1) << bad.err;
  std::string second = ReadFileBytes(metrics);
  check = RunProcess({"/usr/bin/promtool", "check", "metrics"}, [&] {
    ProcessOptions o;
    o.input = second;
    o.timeLimitSeconds = 60;
    return o;
  }());
  EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
  for (const std::string line :
       {"velqfleet_terminals{result=\"ok\"} 1\n", "velqfleet_terminals{result=\"failed\"} 1\n",
        "velqfleet_terminals{result=\"not-started\"} 0\n", "velqfleet_attempts 4\n",
        "velqfleet_retries 2\n", "velqfleet_run_duration_seconds_count 2\n",
        "velqfleet_exit_status 1\n"}) {
    EXPECT_NE(second.find(line), std::string::npos) << line << second;
  }
  // The run with a failure leaves the last success timestamp of the first run as it was.
  EXPECT_NE(second.find(success + "\n"), std::string::npos) << second;
  // No temporary file remains next to the metrics file after velqfleet writes it.
  EXPECT_FALSE(std::filesystem::exists(metrics + ".tmp"));
}

// Stop requests reach the runs: a stand-in for velqreg that notes the
// signal it gets. The first two run, the other two never start.
TEST_F(FleetTest, StopRequestIsPassedOnToTheRuns) {
  FleetRoot root;
  const std::string notes = root.File("notes.txt");
  const std::string standIn = root.File("stand-in");
  // Each trap notes the signal it got and exits with 128 plus that signal's number. Because "sleep
  // 30 & wait" runs the sleep in the background, the shell's wait is interrupted at once by a
  // signal and the trap runs without waiting out the sleep.
  ASSERT_TRUE(WriteScript(standIn, "trap 'echo \"$2 INT\" >> " + notes + "; exit 130' INT\n"
                                   "trap 'echo \"$2 TERM\" >> " + notes + "; exit 143' TERM\n"
                                   "echo \"$2 started\" >> " + notes + "\n"
                                   "sleep 30 & wait\n"));
  for (const char* name : {"s1", "s2", "s3", "s4"}) InsertTerminalRow(name);
  ProcessResult result = RunVelqfleet(
      root, {"-j", "2", "--velqreg", standIn, "op", "*STO", "s1", "s2", "s3", "s4"}, 60, {},
      [&](pid_t pid) {
        // Two "started" lines mean both -j 2 slots are busy, with s3 and s4 still waiting.
        for (int i = 0; i < 600 && ReadFileLines(notes).size() < 2; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, SIGINT);
      });
  EXPECT_EQ(result.exitStatus, 128 + SIGINT);
  // s1 and s2 exit with 130, the code of their INT trap. The meaning names signal 2, the one
  // velqfleet received.
  EXPECT_EQ(MaskSeconds(result.out), kFleetHeader +
                                         "s1\tfailed\t130\t\tNULL\t0\t<s>\t1\tstopped by signal 2\n"
                                         "s2\tfailed\t130\t\tNULL\t0\t<s>\t1\tstopped by signal 2\n"
                                         "s3\tnot-started\t-\t\t-\t-\t<s>\t0\tnot started: the fleet stopped before its turn\n"
                                         "s4\tnot-started\t-\t\t-\t-\t<s>\t0\tnot started: the fleet stopped before its turn\n");
  std::vector<std::string> got = ReadFileLines(notes);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"s1 INT", "s1 started", "s2 INT", "s2 started"}));
  EXPECT_EQ(result.err,
            "velqfleet: stopped by signal 2: 2 terminal(s) not run, 2 run(s) asked to end\n");
}

// A run that ignores SIGTERM after its time-out is killed after the grace.
TEST_F(FleetTest, TimedOutRunIgnoringTermIsKilledAfterTheGrace) {
  FleetRoot root;
  const std::string standIn = root.File("stand-in");
  // trap '' TERM makes the shell ignore SIGTERM, so only the later SIGKILL ends it.
  ASSERT_TRUE(WriteScript(standIn, "trap '' TERM\nsleep 40\n"));
  InsertTerminalRow("s5");
  ProcessResult result = RunVelqfleet(
      root, {"--timeout", "1", "--retries", "0", "--velqreg", standIn, "op", "*STO", "s5"}, 60);
  EXPECT_EQ(result.exitStatus, 1);
  // When a signal ends the run, its exit column shows "signal 9" instead of a number.
  EXPECT_EQ(MaskSeconds(result.out), kFleetHeader + "s5\tfailed\tsignal 9\t\tNULL\t0\t<s>\t1\tended by signal 9\n");
  EXPECT_EQ(result.err,
            "velqfleet: s5: no end after 1 s, stopping it (SIGTERM)\n"
            "velqfleet: s5: still running 8 s after the stop, killing it (SIGKILL)\n"
            "velqfleet: 1 of 1 terminal(s) failed\n");
  // One second of timeout plus the 8-second grace means velqfleet cannot finish in under 9 s.
  EXPECT_GE(result.seconds, 9.0);
}


// The recipe of the manual page's "Larger fleets": one velqfleet per site
// from a systemd timer. The unit files pass systemd-analyze verify (with the
// program path of this build), and the service's own command line, its
// paths moved into a temporary folder, runs a site's fleet on loopback.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement is never searched again. Example:
  // "a%%%%b" with "%%" → "%" becomes "a%%b".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_F(FleetTest, SiteTimerRecipeRuns) {
  ASSERT_TRUE(StartTerminals({{"127.0.3.81", {}, true, true}, {"127.0.3.82", {}, true, true}}));
  FleetRoot root;
  const std::string units = root.File("units");
  std::filesystem::create_directories(units);
  // The service file from the docs examples, with the program path pointed at this build's
  // velqfleet.
  const std::string service =
      ReplaceAll(ReadFileBytes(VELQ_SOURCE_DIR "/docs/examples/velqfleet@.service"), "/usr/bin/velqfleet",
                 VELQ_BINARY_DIR "/velqfleet");
  const std::string timer = ReadFileBytes(VELQ_SOURCE_DIR "/docs/examples/velqfleet@.timer");
  // An empty read would mean the example file is absent, and verify would test nothing.
  ASSERT_FALSE(timer.empty());
  ASSERT_TRUE(WriteFileBytes(units + "/velqfleet@site1.service", service));
  ASSERT_TRUE(WriteFileBytes(units + "/velqfleet@site1.timer", timer));
  ProcessOptions verifyOptions;
  verifyOptions.workingDir = units;
  verifyOptions.timeLimitSeconds = 60;
  // Runs in the units folder so the unit names resolve there. --man=no leaves out the check of the
  // documentation links.
  ProcessResult verify = RunProcess({"/usr/bin/systemd-analyze", "verify", "--man=no",
                                     "velqfleet@site1.service", "velqfleet@site1.timer"},
                                    verifyOptions);
  EXPECT_EQ(verify.exitStatus, 0) << verify.out << verify.err;
  // Verify must print nothing at all: a warning alone fails the test, even with exit status 0.
  EXPECT_EQ(verify.out + verify.err, "");

  // The service's command line with the site's instance name and paths of
  // the test's own.
  std::string command;
  // The value of the last ExecStart= line is used.
  for (const std::string& line : SplitLines(service)) {
    if (line.rfind("ExecStart=", 0) == 0) command = line.substr(10);
  }
  ASSERT_FALSE(command.empty());
  // Expands the instance name and the escaped percent sign the way systemd does for
  // velqfleet@site1.
  command = ReplaceAll(command, "%i", "site1");
  command = ReplaceAll(command, "%%", "%");
  // The service's system paths are moved into the test's root, so the run writes nothing outside
  // it.
  command = ReplaceAll(command, "/etc/velqreg/sites", root.File("sites"));
  command = ReplaceAll(command, "/var/log/velqfleet", root.File("log"));
  command = ReplaceAll(command, "/var/lib/prometheus/node-exporter", root.File("metrics"));
  std::filesystem::create_directories(root.File("sites"));
  std::filesystem::create_directories(root.File("metrics"));
  ASSERT_TRUE(WriteFileBytes(root.File("sites/site1.list"), "127.0.3.81\n127.0.3.82\n"));
  std::vector<std::string> words;
  // Splits on single spaces and drops the empty pieces that consecutive spaces leave.
  for (size_t from = 0; from < command.size();) {
    size_t end = command.find(' ', from);
    if (end == std::string::npos) end = command.size();
    if (end > from) words.push_back(command.substr(from, end - from));
    from = end + 1;
  }
  ASSERT_EQ(words.front(), VELQ_BINARY_DIR "/velqfleet");
  // The program word is removed, because RunVelqfleet starts velqfleet itself and takes only its
  // arguments.
  words.erase(words.begin());
  ProcessResult result = RunVelqfleet(root, words, 60);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(MaskSeconds(result.out), kFleetHeader + "127.0.3.81\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n"
                                                    "127.0.3.82\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n");
  // The per-site log folder and the per-site metrics file come from the service's own arguments.
  EXPECT_TRUE(std::filesystem::exists(root.File("log/site1/127.0.3.81.log")));
  EXPECT_NE(ReadFileBytes(root.File("metrics/velqfleet-site1.prom")).find("velqfleet_exit_status 0\n"),
            std::string::npos);
}

}  // namespace
