// velqfleet against a server with few connections (fixture
// mariadb_fleet_slots, started with --max-connections=12): -j is lowered to
// what the server has free, and a run that finds the server full (1040) is
// queued again without counting as an attempt. The simulated terminals sit
// on 127.0.3.N:5010 like the other fleet tests', so these run one at a time
// with them (RESOURCE_LOCK fleet_db).
#include <gtest/gtest.h>
#include <mysql.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/kit/fleet_run.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/test_db.h"
#include "tests/kit/text.h"
#include "tests/kit/velqterm_process.h"

namespace {

constexpr int kTerminalPort = 5010;
constexpr long kMaxConnections = 12;

class FleetSlots : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RequireTestDb());
    ResetFleetTables();
  }

  std::vector<std::string> StartTerminals(int first, int count) {
    std::vector<std::string> names;
    for (int i = first; i < first + count; ++i) {
      names.push_back("127.0.3." + std::to_string(i));
      InsertTerminalRow(names.back());
      terminals_.push_back(std::make_unique<VelqtermProcess>(std::vector<std::string>{"--delay", "50"},
                                                             names.back(), kTerminalPort));
      EXPECT_TRUE(terminals_.back()->ready()) << terminals_.back()->Output();
    }
    return names;
  }

  std::vector<std::unique_ptr<VelqtermProcess>> terminals_;
};

// Sessions of the administrator that take every connection the server has
// left (and the one it keeps for administrators), until closed.
class Filler {
 public:
  Filler() {
    UseTestDbPort();
    for (int i = 0; i < 2 * kMaxConnections; ++i) {
      MYSQL* session = mysql_init(nullptr);
      if (mysql_real_connect(session, nullptr, "root", nullptr, nullptr, 0, TestDbSocket().c_str(),
                             0) == nullptr) {
        error_ = mysql_errno(session);
        mysql_close(session);
        break;
      }
      sessions_.push_back(session);
    }
  }
  ~Filler() { Close(); }
  void Close() {
    for (MYSQL* session : sessions_) mysql_close(session);
    sessions_.clear();
  }
  int error() const { return error_; }

 private:
  std::vector<MYSQL*> sessions_;
  int error_ = 0;
};

// The message velqfleet gives when it lowers -j, with its figures checked
// against each other: allowed = free - margin, free = max - in use.
void ExpectLowered(const std::string& err, int jobs, const std::string& account, int expectedJobs) {
  std::smatch m;
  std::regex pattern("velqfleet: -j " + std::to_string(jobs) +
                     " lowered to ([0-9]+): the server allows 12 connections and ([0-9]+) are in use" +
                     account + ", ([0-9]+) free, a margin of ([0-9]+) kept\n");
  ASSERT_TRUE(std::regex_search(err, m, pattern)) << err;
  long allowed = std::stol(m[1]);
  long inUse = std::stol(m[2]);
  long freeSlots = std::stol(m[3]);
  long margin = std::stol(m[4]);
  EXPECT_GE(inUse, 1);
  EXPECT_EQ(margin, 2);
  if (account.empty()) {
    EXPECT_EQ(freeSlots, kMaxConnections - inUse);
  }
  EXPECT_EQ(allowed, std::max(1L, freeSlots - margin));
  if (expectedJobs > 0) {
    EXPECT_EQ(allowed, expectedJobs);
  }
  EXPECT_EQ(err.find("lowered", static_cast<size_t>(m.position(0) + m.length(0))), std::string::npos)
      << "said once: " << err;
}

// More terminals than the server has connections free: -j is lowered, once;
// fewer: -j stays, nothing is said.
TEST_F(FleetSlots, LowersJobsToWhatTheServerHasFree) {
  std::vector<std::string> names = StartTerminals(111, 12);
  FleetRoot root;
  std::vector<std::string> args = {"-j", "40", "op", "*STO"};
  args.insert(args.end(), names.begin(), names.end());
  ProcessResult result = RunVelqfleet(root, args, 60);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  ExpectLowered(result.err, 40, "", 0);
  std::string expected = kFleetHeader;
  for (const std::string& name : names) expected += name + "\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n";
  EXPECT_EQ(MaskSeconds(result.out), expected);

  std::vector<std::string> few = StartTerminals(71, 3);
  ProcessResult fewer = RunVelqfleet(root, {"-j", "40", "op", "*STO", few[0], few[1], few[2]}, 60);
  EXPECT_EQ(fewer.exitStatus, 0) << fewer.err;
  EXPECT_EQ(fewer.err, "");
  EXPECT_EQ(MaskSeconds(fewer.out), kFleetHeader + "127.0.3.71\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n"
                                                   "127.0.3.72\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n"
                                                   "127.0.3.73\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n");
}

// The account's own limit counts too: 4 sessions, one of them velqfleet's,
// leave 3, less the margin of 2: one run at a time.
TEST_F(FleetSlots, LowersJobsToTheAccountsLimit) {
  std::vector<std::string> names = StartTerminals(74, 2);
  const std::string account = SqlQuote(TestDbUser()) + "@'127.0.0.1'";
  TestDbExec("ALTER USER " + account + " WITH MAX_USER_CONNECTIONS 4");
  FleetRoot root;
  ProcessResult result = RunVelqfleet(root, {"-j", "8", "op", "*STO", names[0], names[1]}, 60);
  TestDbExec("ALTER USER " + account + " WITH MAX_USER_CONNECTIONS 0");
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  ExpectLowered(result.err, 8, "; this account may have 4 and has 1", 1);
  EXPECT_EQ(MaskSeconds(result.out), kFleetHeader + "127.0.3.74\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n"
                                                    "127.0.3.75\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n");
}

// The server fills up after velqfleet has counted its slots: the runs get
// 1040, wait, and are started again once connections are free; none of them
// fails and none counts the refused start as an attempt. A wrapper holds
// each run back until the server is full and notes every run's exit status.
TEST_F(FleetSlots, FullServerQueuesRunsAgain) {
  std::vector<std::string> names = StartTerminals(76, 3);
  FleetRoot root;
  const std::string go = root.File("go");
  const std::string held = root.File("held.txt");
  const std::string statuses = root.File("statuses.txt");
  const std::string wrapper = root.File("velqreg-wrapper");
  ASSERT_TRUE(WriteScript(wrapper, "echo \"$2\" >> '" + held + "'\n"
                                   "n=0\n"
                                   "while [ ! -e '" + go + "' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
                                   "'" VELQ_BINARY_DIR "/velqreg' \"$@\"\n"
                                   "status=$?\n"
                                   "echo \"$2 $status\" >> '" + statuses + "'\n"
                                   "exit $status\n"));
  const std::string metrics = root.File("fleet.prom");
  std::vector<std::string> args = {"-j", "3", "--velqreg", wrapper, "--metrics", metrics, "op", "*STO"};
  args.insert(args.end(), names.begin(), names.end());
  bool sawRefusal = false;
  int fillerError = 0;
  ProcessResult result = RunVelqfleet(root, args, 90, {}, [&](pid_t) {
    for (int i = 0; i < 600 && ReadFileLines(held).size() < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Filler filler;
    fillerError = filler.error();
    WriteFileBytes(go, "");
    for (int i = 0; i < 600 && !sawRefusal; ++i) {
      for (const std::string& line : ReadFileLines(statuses)) {
        if (line.size() > 3 && line.compare(line.size() - 3, 3, " 16") == 0) sawRefusal = true;
      }
      if (!sawRefusal) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    filler.Close();
  });
  EXPECT_EQ(fillerError, 1040);
  EXPECT_TRUE(sawRefusal) << ReadFileBytes(statuses);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(MaskSeconds(result.out), kFleetHeader + "127.0.3.76\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n"
                                                    "127.0.3.77\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n"
                                                    "127.0.3.78\tok\t0\t200 OK\tNULL\t0\t<s>\t1\t\n");
  std::smatch m;
  std::string err = result.err;
  ASSERT_TRUE(std::regex_search(
      err, m, std::regex("velqfleet: ([0-9]+) run\\(s\\) found no free database connection and were "
                         "started again\n")))
      << err;
  long refused = 0;
  for (const std::string& line : ReadFileLines(statuses)) {
    if (line.size() > 3 && line.compare(line.size() - 3, 3, " 16") == 0) ++refused;
  }
  EXPECT_EQ(std::stol(m[1]), refused);
  EXPECT_NE(ReadFileBytes(metrics).find("velqfleet_slot_waits " + std::to_string(refused) + "\n"),
            std::string::npos);
  EXPECT_NE(ReadFileBytes(metrics).find("velqfleet_attempts 3\n"), std::string::npos);
  for (const std::string& name : names) EXPECT_EQ(MaskStamp(TerminalRow(name)), Ended("NULL"));
}

}  // namespace
