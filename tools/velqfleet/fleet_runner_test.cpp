// The runner's time-outs count on the monotonic clock: a step of that clock
// ends a run's wait at once, a step of the calendar clock changes nothing.
#include "tools/velqfleet/fleet_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/clock.h"
#include "tests/kit/temp_dir.h"

namespace fleet {
namespace {

using Steady = std::chrono::steady_clock;

std::atomic<int64_t> MonotonicStep{0};

// The monotonic clock as the runner sees it: the real one plus a step the
// test sets.
int64_t SteppedMonotonic() {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch());
  return static_cast<int64_t>(now.count()) + MonotonicStep.load();
}

// A calendar clock an hour behind, as after a clock set back.
int64_t CalendarAnHourBack() {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return static_cast<int64_t>(now.count()) - 3600;
}

class FleetRunnerClock : public testing::Test {
 protected:
  void SetUp() override {
    // A velqreg that never ends by itself (only velqfleet's time-out ends
    // it) and writes a line now and then, so that velqfleet's wait for
    // its runs wakes up and reads the clock again.
    velqreg_ = dir_.File("hanging-velqreg");
    ASSERT_TRUE(WriteFileBytes(velqreg_, "#!/bin/sh\nwhile :; do echo busy; sleep 0.1; done\n"));
    ASSERT_EQ(chmod(velqreg_.c_str(), 0755), 0);
  }
  void TearDown() override {
    SetClockReadersForTest(nullptr, nullptr);
    MonotonicStep = 0;
  }

  RunPlan Plan() const {
    RunPlan plan;
    plan.velqreg = velqreg_;
    plan.user = "op";
    plan.mode = "*STO";
    plan.terminals = {"t1"};
    plan.jobs = 1;
    plan.retries = 0;
    plan.timeoutSeconds = 40;
    plan.readRow = [](const std::string&) { return RowState{}; };
    return plan;
  }

  TempDir dir_;
  std::string velqreg_;
};

TEST_F(FleetRunnerClock, MonotonicStepEndsTheRunsWait) {
  SetClockReadersForTest(CalendarAnHourBack, SteppedMonotonic);
  // The monotonic clock jumps past the time-out once the run has started.
  MonotonicStep = 0;
  const Steady::time_point start = Steady::now();
  std::atomic<bool> stop{false};
  std::thread stepper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (!stop) MonotonicStep = 3600 * 1000;
  });
  FleetRun run = RunFleet(Plan());
  stop = true;
  stepper.join();
  const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
  ASSERT_EQ(run.results.size(), 1u);
  EXPECT_TRUE(run.results[0].started);
  EXPECT_TRUE(run.results[0].timedOut);
  // Asked to stop at the step, the stand-in ends at once; the 40 s of the
  // time-out never pass in real time.
  EXPECT_LT(seconds, 20.0);
}

}  // namespace
}  // namespace fleet
