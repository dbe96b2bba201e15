/*
 * Tests FleetScheduler without real processes. Going puts a ChildProcess that was never started
 * into the running set, where it fills a slot until TakeEnded, which finds it ended at once, takes
 * it out. Each case therefore drives the queue, the limit, the canary and the deadlines by hand
 * with chosen clock values.
 */
#include "tools/velqfleet/fleet_scheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace fleet {
namespace {

// A run in the running set whose process was never started: it counts as
// going until TakeEnded takes it out.
ActiveRun Going(size_t index, double start = 0) {
  ActiveRun run;
  run.index = index;
  run.child = std::make_unique<ChildProcess>();
  run.start = start;
  return run;
}

// Every terminal TakeNext hands out at now, in order.
std::vector<size_t> TakeAll(FleetScheduler& scheduler, double now) {
  std::vector<size_t> taken;
  size_t index = 0;
  while (scheduler.TakeNext(now, &index)) taken.push_back(index);
  return taken;
}

// Every terminal TakeNext hands out at now, each taken into the running
// set as it starts, in order.
std::vector<size_t> StartAll(FleetScheduler& scheduler, double now) {
  std::vector<size_t> started;
  size_t index = 0;
  while (scheduler.TakeNext(now, &index)) {
    scheduler.Add(Going(index, now));
    started.push_back(index);
  }
  return started;
}

TEST(FleetScheduler, WaitingTerminalsGoFirstOnceDueEarliestFirst) {
  FleetScheduler scheduler(4, 0, 8);
  size_t index = 0;
  ASSERT_TRUE(scheduler.TakeNext(0, &index));
  EXPECT_EQ(index, 0u);
  ASSERT_TRUE(scheduler.TakeNext(0, &index));
  EXPECT_EQ(index, 1u);
  // Terminal 1 is due at 8 and terminal 0 at 6, queued in that order, so TakeNext has to pick by
  // readyAt and not by queue order.
  scheduler.StartLater(1, 8);
  scheduler.StartLater(0, 6);
  // Neither is due yet: the fresh ones start.
  EXPECT_EQ(TakeAll(scheduler, 5), (std::vector<size_t>{2, 3}));
  EXPECT_FALSE(scheduler.Finished());
  // At 7 only terminal 0 (due at 6) is ready; terminal 1 waits until 8.
  EXPECT_EQ(TakeAll(scheduler, 7), (std::vector<size_t>{0}));
  EXPECT_EQ(TakeAll(scheduler, 9), (std::vector<size_t>{1}));
  EXPECT_TRUE(scheduler.Finished());
}

TEST(FleetScheduler, SlotsNarrowAndWidenUpToJobs) {
  FleetScheduler scheduler(10, 0, 3);
  // jobs 3 fills three slots with the fresh terminals 0, 1 and 2.
  EXPECT_EQ(StartAll(scheduler, 0), (std::vector<size_t>{0, 1, 2}));
  ActiveRun ended;
  ASSERT_TRUE(scheduler.TakeEnded(&ended));
  EXPECT_EQ(ended.index, 0u) << "ends come out in the order the runs started";
  scheduler.Narrow();  // as many as run now: 2
  // Two runs remain after the take, so the limit is 2 and no slot is free.
  EXPECT_EQ(StartAll(scheduler, 0), std::vector<size_t>{});
  scheduler.Widen();
  // Widen raises the limit to 3, which leaves room for exactly one more start.
  EXPECT_EQ(StartAll(scheduler, 0), (std::vector<size_t>{3}));
  scheduler.Widen();  // jobs is the ceiling
  // The limit is already 3 with 3 running, so Widen leaves it there and nothing starts.
  EXPECT_EQ(StartAll(scheduler, 0), std::vector<size_t>{});
  ASSERT_TRUE(scheduler.TakeEnded(&ended));
  // The take leaves 2 running under a limit of 3, so one fresh terminal starts.
  EXPECT_EQ(StartAll(scheduler, 0), (std::vector<size_t>{4}));
  // Narrowed with nothing running, one still starts.
  while (scheduler.TakeEnded(&ended)) {
  }
  // With nothing running, Narrow sets the limit to max(1, 0) = 1.
  scheduler.Narrow();
  EXPECT_EQ(StartAll(scheduler, 0), (std::vector<size_t>{5}));
}

TEST(FleetScheduler, CanaryRunsAloneThenTheRestOrNothing) {
  struct Case {
    const char* name;
    bool goOn;
    std::vector<size_t> after;
  } cases[] = {{"canary ok", true, {2, 3, 4}}, {"canary failed", false, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FleetScheduler scheduler(5, 2, 8);
    EXPECT_EQ(scheduler.CanarySize(), 2u);
    EXPECT_FALSE(scheduler.CanaryEnded());
    // A canary of 2 out of 5 terminals: only 0 and 1 are fresh until EndCanary.
    EXPECT_EQ(TakeAll(scheduler, 0), (std::vector<size_t>{0, 1}));
    // Only terminal 1 enters the running set; terminal 0 is treated as having ended without a run.
    scheduler.Add(Going(1));
    EXPECT_FALSE(scheduler.CanaryEnded()) << "a canary run still going";
    ActiveRun ended;
    ASSERT_TRUE(scheduler.TakeEnded(&ended));
    // Terminal 1 ends and is queued again for 3, as a terminal waiting to run again would be.
    scheduler.StartLater(1, 3);
    EXPECT_FALSE(scheduler.CanaryEnded()) << "a canary terminal waits to run again";
    EXPECT_FALSE(scheduler.Finished());
    EXPECT_EQ(TakeAll(scheduler, 3), (std::vector<size_t>{1}));
    // Both canary terminals have been started and nothing runs or waits, so the canary has ended.
    EXPECT_TRUE(scheduler.CanaryEnded());
    scheduler.EndCanary(c.goOn);
    EXPECT_FALSE(scheduler.CanaryEnded());
    // goOn raises freshEnd_ to 5 and hands out 2, 3 and 4; without it freshEnd_ stays 2 and
    // nothing more starts.
    EXPECT_EQ(TakeAll(scheduler, 3), c.after);
    EXPECT_TRUE(scheduler.Finished());
  }
  // A canary as large as the fleet is no canary.
  FleetScheduler whole(3, 3, 8);
  EXPECT_EQ(TakeAll(whole, 0), (std::vector<size_t>{0, 1, 2}));
  EXPECT_FALSE(whole.CanaryEnded());
  EXPECT_TRUE(whole.Finished());
}

TEST(FleetScheduler, CloseKeepsTheRestFromStarting) {
  FleetScheduler scheduler(4, 0, 8);
  size_t index = 0;
  ASSERT_TRUE(scheduler.TakeNext(0, &index));
  scheduler.StartLater(index, 100);
  // NotStarted counts the 3 fresh terminals left plus the 1 waiting: 4.
  EXPECT_EQ(scheduler.NotStarted(), 4u);
  EXPECT_EQ(scheduler.Waiting(), std::vector<size_t>{0});
  scheduler.Add(Going(1));
  scheduler.Close();
  EXPECT_EQ(scheduler.NotStarted(), 0u);
  EXPECT_EQ(scheduler.Waiting(), std::vector<size_t>{});
  EXPECT_EQ(TakeAll(scheduler, 1000), std::vector<size_t>{});
  // Close clears only the queue; a run already in the running set stays until it is taken out.
  EXPECT_FALSE(scheduler.Finished()) << "a run still going";
  ActiveRun ended;
  ASSERT_TRUE(scheduler.TakeEnded(&ended));
  EXPECT_TRUE(scheduler.Finished());
}

TEST(FleetScheduler, NearestDeadline) {
  FleetScheduler scheduler(10, 0, 3);
  const double timeout = 10;
  const double grace = 8;
  // With no run and no queue, the cap is the answer.
  EXPECT_EQ(scheduler.SecondsToNextDeadline(4, timeout, grace, 3600), 3600);
  scheduler.Add(Going(0, 0));  // times out at 10
  // The run started at 0 with a time-out of 10, so at 4 it has 10 - 4 = 6 seconds left.
  EXPECT_DOUBLE_EQ(scheduler.SecondsToNextDeadline(4, timeout, grace, 3600), 6);
  EXPECT_DOUBLE_EQ(scheduler.SecondsToNextDeadline(4, 0, grace, 3600), 3600) << "no time-out";
  EXPECT_DOUBLE_EQ(scheduler.SecondsToNextDeadline(4, timeout, grace, 2), 2) << "the cap";
  ActiveRun stopped = Going(1, 0);
  stopped.stopSent = true;
  stopped.stopAt = 1;  // killed at 9
  scheduler.Add(std::move(stopped));
  // Asked to stop at 1 with a grace of 8, the run is due for its kill in 8 - (4 - 1) = 5 seconds,
  // sooner than 6.
  EXPECT_DOUBLE_EQ(scheduler.SecondsToNextDeadline(4, timeout, grace, 3600), 5);
  scheduler.Running()[1].killSent = true;
  // Once the kill is sent the grace no longer counts, and the time-out's 6 is nearest again.
  EXPECT_DOUBLE_EQ(scheduler.SecondsToNextDeadline(4, timeout, grace, 3600), 6);
  scheduler.StartLater(2, 4.5);
  // Two of three slots are taken, so the waiting terminal's turn at 4.5 counts: 0.5.
  EXPECT_DOUBLE_EQ(scheduler.SecondsToNextDeadline(4, timeout, grace, 3600), 0.5);
  // With every slot taken a waiting terminal's turn is no deadline.
  scheduler.Add(Going(3, 0));
  // Three runs now fill the limit of 3, so the queue is ignored.
  EXPECT_DOUBLE_EQ(scheduler.SecondsToNextDeadline(4, timeout, grace, 3600), 6);
}

}  // namespace
}  // namespace fleet
