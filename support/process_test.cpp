// The process layer with real child processes: the stand-in program of
// tests/kit/process_standin.cpp, started beside this test program. Runs on
// both platforms (natively and, for Windows, under Wine).
#include "support/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/clock.h"
#include "tests/kit/stop_delivery.h"

namespace {

namespace fs = std::filesystem;

// Generous bounds: the machine may be busy, and Wine starts slowly.
constexpr double kReadySeconds = 60;
constexpr double kEndSeconds = 60;

std::string StandIn() { return ProgramInFolder(OwnProgramFolder(), "process_standin"); }

// Waits until every child has ended or the seconds have passed; true when
// all ended.
bool WaitForAll(const std::vector<ChildProcess*>& children, double seconds) {
  const double until = MonotonicSeconds() + seconds;
  for (;;) {
    bool any = false;
    for (ChildProcess* child : children) any = any || child->running();
    if (!any) return true;
    double left = until - MonotonicSeconds();
    if (left <= 0) return false;
    WaitForChildren(children, left);
  }
}

// Waits until the child has said word (true) or has ended or the seconds
// have passed.
bool WaitForWord(ChildProcess& child, const std::string& word, double seconds) {
  const double until = MonotonicSeconds() + seconds;
  while (child.out().find(word) == std::string::npos) {
    double left = until - MonotonicSeconds();
    if (!child.running() || left <= 0) return false;
    WaitForChildren({&child}, left);
  }
  return true;
}

bool WaitForReady(ChildProcess& child, double seconds) { return WaitForWord(child, "ready", seconds); }

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of its own for files a test leaves.
class Scratch {
 public:
  Scratch() {
    path_ = fs::temp_directory_path() / ("velq-process-" + std::to_string(static_cast<long long>(
                                                               MonotonicSeconds() * 1e6)));
    fs::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

TEST(ProcessTest, ExitStatusAndOutputOfEachChild) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::string line = "0123456789abcdefghijklmnopqrstuvwxyz\n";
  const Case cases[] = {
      {{"exit", "0", "", ""}, 0, "", ""},
      {{"exit", "3", "hello", "oops"}, 3, "hello", "oops"},
      {{"exit", "255", "x", ""}, 255, "x", ""},
  };
  for (const Case& c : cases) {
    ChildProcess child;
    ASSERT_EQ(child.Start(StandIn(), c.args), "");
    EXPECT_TRUE(child.running());
    EXPECT_NE(child.id(), 0);
    ASSERT_TRUE(WaitForAll({&child}, kEndSeconds));
    EXPECT_TRUE(child.end().exited) << child.end().description;
    EXPECT_FALSE(child.end().killed);
    EXPECT_EQ(child.end().exitStatus, c.status);
    EXPECT_EQ(child.end().description, "exit status " + std::to_string(c.status));
    EXPECT_EQ(child.out(), c.out);
    EXPECT_EQ(child.err(), c.err);
    EXPECT_EQ(child.id(), 0);
  }

  // Much more output than is kept: the last bytes stay, whole lines at its end.
  ChildProcess talker;
  ASSERT_EQ(talker.Start(StandIn(), {"exit", "0", "0123456789abcdefghijklmnopqrstuvwxyz", "", "8000"}), "");
  ASSERT_TRUE(WaitForAll({&talker}, kEndSeconds));
  EXPECT_GE(talker.out().size(), ChildProcess::kKeptBytes);
  EXPECT_LE(talker.out().size(), 2 * ChildProcess::kKeptBytes);
  EXPECT_EQ(talker.out().substr(talker.out().size() - 36), "0123456789abcdefghijklmnopqrstuvwxyz");
}

TEST(ProcessTest, ArgumentsArriveAsTheirBytes) {
  std::string high;
  for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
  const std::vector<std::string> args = {"args",          "plain",         "two words",  "",
                                         "quote\"inside", "back\\slash",   "trailing\\", "\\\\\"",
                                         "tab\there",     "K\xF6ln \xC4\xDF", high};
  ChildProcess child;
  ASSERT_EQ(child.Start(StandIn(), args), "");
  ASSERT_TRUE(WaitForAll({&child}, kEndSeconds));
  std::string expected;
  for (size_t i = 1; i < args.size(); ++i) expected += args[i] + "|";
  EXPECT_EQ(child.out(), expected);
  EXPECT_EQ(child.end().exitStatus, 0);
}

TEST(ProcessTest, AProgramThatCannotStart) {
  ChildProcess child;
  EXPECT_NE(child.Start(StandIn() + "-missing", {"exit", "0", "", ""}), "");
  EXPECT_FALSE(child.running());
}

// More children at once than one wait on handles could take (64).
TEST(ProcessTest, ManyChildrenAtOnce) {
  const int count = 100;
  std::vector<std::unique_ptr<ChildProcess>> children;
  std::vector<ChildProcess*> all;
  for (int i = 0; i < count; ++i) {
    children.push_back(std::make_unique<ChildProcess>());
    ASSERT_EQ(children.back()->Start(StandIn(), {"exit", std::to_string(i), "out" + std::to_string(i), ""}), "") << i;
    all.push_back(children.back().get());
  }
  ASSERT_TRUE(WaitForAll(all, 3 * kEndSeconds));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(children[static_cast<size_t>(i)]->end().exitStatus, i);
    EXPECT_EQ(children[static_cast<size_t>(i)]->out(), "out" + std::to_string(i));
  }
}

// Skips a test that needs a stop request to reach a child.
#define REQUIRE_STOP_DELIVERY()                                                                       \
  if (!StopRequestsReachChildren()) GTEST_SKIP() << "no console control event reaches a child here (Wine)"

TEST(ProcessTest, AskedToStopAChildEndsInOrder) {
  REQUIRE_STOP_DELIVERY();
  ChildProcess child;
  ASSERT_EQ(child.Start(StandIn(), {"wait-stop", "20"}), "");
  ASSERT_TRUE(WaitForReady(child, kReadySeconds)) << child.out() << child.err();
  child.AskToStop();
  ASSERT_TRUE(WaitForAll({&child}, kEndSeconds));
  EXPECT_EQ(child.out(), "ready\nstop " + std::to_string(AskedStopRequest()) + "\n");
  EXPECT_TRUE(child.end().exited) << child.end().description;
  EXPECT_EQ(child.end().exitStatus, 128 + AskedStopRequest());
}

// One that keeps going after the request: the wait reaches its deadline,
// and a kill ends it.
TEST(ProcessTest, AChildThatIgnoresTheRequestIsKilled) {
  ChildProcess child;
  ASSERT_EQ(child.Start(StandIn(), {"ignore-stop", "60"}), "");
  ASSERT_TRUE(WaitForReady(child, kReadySeconds)) << child.out() << child.err();
  child.AskToStop();
  const double start = MonotonicSeconds();
  while (MonotonicSeconds() - start < 0.5) WaitForChildren({&child}, 0.5 - (MonotonicSeconds() - start));
  EXPECT_GE(MonotonicSeconds() - start, 0.5);
  EXPECT_TRUE(child.running()) << child.end().description;
  child.Kill();
  ASSERT_TRUE(WaitForAll({&child}, kEndSeconds));
  EXPECT_TRUE(child.end().killed) << child.end().description;
  EXPECT_FALSE(child.end().exited);
  EXPECT_EQ(child.end().description, "killed");
}

// The grace after the first request, and a second request, end a program
// that does not end by itself: as the request ends one that does not catch
// it, never by its own exit.
TEST(ProcessTest, GraceAndSecondRequestEndAProgram) {
  REQUIRE_STOP_DELIVERY();
  struct Case {
    const char* name;
    const char* grace;
    int requests;
    double within;  // seconds after the first request
  } cases[] = {{"grace", "1", 1, 20}, {"second request", "50", 2, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess child;
    ASSERT_EQ(child.Start(StandIn(), {"ignore-stop", c.grace}), "");
    ASSERT_TRUE(WaitForReady(child, kReadySeconds)) << child.out() << child.err();
    child.AskToStop();
    const double start = MonotonicSeconds();
    ASSERT_TRUE(WaitForWord(child, "noted", kReadySeconds)) << child.out() << child.err();
    if (c.requests == 2) child.AskToStop();
    ASSERT_TRUE(WaitForAll({&child}, c.within - (MonotonicSeconds() - start))) << "still running";
    EXPECT_FALSE(child.end().killed);
    EXPECT_NE(child.end().exitStatus, 98) << child.end().description;
    EXPECT_NE(child.end().description.find(AskedStopRequest() == 15 ? "signal 15" : "0xC000013A"), std::string::npos)
        << child.end().description;
  }
}

// A kill ends what the child started, too.
TEST(ProcessTest, KillEndsTheGrandchild) {
  Scratch scratch;
  const std::string ticks = scratch.File("ticks");
  ChildProcess child;
  ASSERT_EQ(child.Start(StandIn(), {"grandchild", ticks}), "");
  ASSERT_TRUE(WaitForReady(child, kReadySeconds)) << child.out() << child.err();
  // The grandchild is ticking.
  const double until = MonotonicSeconds() + kReadySeconds;
  while (FileBytes(ticks).size() < 4 && MonotonicSeconds() < until) WaitForChildren({&child}, 0.05);
  ASSERT_GE(FileBytes(ticks).size(), 4u);
  child.Kill();
  ASSERT_TRUE(WaitForAll({&child}, kEndSeconds));
  EXPECT_TRUE(child.end().killed) << child.end().description;
  // Once the kill has had time to reach it, the file stops growing.
  WaitForChildren({}, 0.3);
  const size_t after = FileBytes(ticks).size();
  WaitForChildren({}, 0.5);
  EXPECT_EQ(FileBytes(ticks).size(), after) << "the grandchild still ticks";
}

TEST(ProcessTest, TheWaitEndsAtItsDeadline) {
  ChildProcess child;
  ASSERT_EQ(child.Start(StandIn(), {"ignore-stop", "60"}), "");
  ASSERT_TRUE(WaitForReady(child, kReadySeconds));
  const double start = MonotonicSeconds();
  WaitForChildren({&child}, 0.3);
  const double waited = MonotonicSeconds() - start;
  EXPECT_GE(waited, 0.29);
  EXPECT_LT(waited, 20);
  EXPECT_TRUE(child.running());
  // The object ends a child that still runs when it goes away.
}

}  // namespace
