// The runs of a fleet as a queue and a running set: which terminals wait to
// start (now, or from a time of the monotonic clock on), which runs are
// going, how many may go at once, and which terminal starts next. Times are
// seconds of MonotonicSeconds (support/clock.h). Whether a run failed, and
// how long a terminal waits before it runs again, is fleet_policy.h's.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "support/process.h"
#include "tools/velqfleet/fleet_transcript.h"

namespace fleet {

// One run going: its process, where its records go, and its clocks.
struct ActiveRun {
  size_t index = 0;  // the terminal's place in the plan
  std::unique_ptr<ChildProcess> child;
  std::unique_ptr<RunTranscript> transcript;  // null without a log folder
  double start = 0;
  bool stopSent = false;  // asked to stop (or the stop request passed on)
  double stopAt = 0;
  bool killSent = false;
  bool timedOut = false;
};

class FleetScheduler {
 public:
  // count terminals in plan order; with canary > 0 the first canary of them
  // before the rest (see EndCanary); at most jobs (at least 1) at once.
  FleetScheduler(size_t count, size_t canary, size_t jobs);

  // The next terminal to start at now, when a slot is free and one is due: a
  // waiting one whose time has come (the earliest first), else the next fresh one.
  bool TakeNext(double now, size_t* index);
  // Queues a terminal to start again once the clock reaches readyAt.
  void StartLater(size_t index, double readyAt);
  // The terminals queued to start again.
  std::vector<size_t> Waiting() const;
  // Ends the queue: no fresh terminal starts, and no waiting one.
  void Close();
  // How many terminals Close would keep from starting.
  size_t NotStarted() const;

  // True once the canary has been started and every run of it has ended.
  bool CanaryEnded() const;
  // The number of terminals that run first (all of them without a canary).
  size_t CanarySize() const;
  // Ends the canary phase: goOn lets the rest of the terminals start.
  void EndCanary(bool goOn);
  // True when no run is going and no terminal waits to start again.
  bool Idle() const { return running_.empty() && waiting_.empty(); }
  // True when nothing runs, nothing waits and nothing is left to start.
  bool Finished() const;

  // Fewer at once (as many as run now, at least 1), until Widen.
  void Narrow();
  // One more at once, up to jobs.
  void Widen();

  // Takes a started run into the running set.
  void Add(ActiveRun run);
  // The runs going, in the order they started.
  std::vector<ActiveRun>& Running() { return running_; }
  // Waits at most seconds until a run writes or ends or a stop request comes.
  void Wait(double seconds);
  // Takes the first run that has ended out of the running set.
  bool TakeEnded(ActiveRun* ended);

  // The seconds from now until the nearest deadline of the runs and the
  // queue, at most cap: a run's time-out (timeoutSeconds > 0), the grace of a
  // run asked to stop, a waiting terminal's turn while a slot is free.
  double SecondsToNextDeadline(double now, double timeoutSeconds, double graceSeconds, double cap) const;

 private:
  struct Queued {
    size_t index = 0;
    double readyAt = 0;
  };
  size_t count_;
  size_t jobs_;
  size_t limit_;          // lowered while the server has no free connection
  size_t next_ = 0;       // the next terminal never started
  size_t freshEnd_;       // fresh starts go up to here: the canary, then all
  bool canaryPhase_;
  std::vector<Queued> waiting_;
  std::vector<ActiveRun> running_;
};

}  // namespace fleet
