/*
 * Keeps the fleet's queue and running set. Fresh terminals are handed out in plan order up to
 * freshEnd_, which covers only the canary until EndCanary widens it. Terminals queued by
 * StartLater go before fresh ones once their readyAt has come. Any start needs fewer than limit_
 * runs going, and Narrow and Widen move limit_ between the number running and jobs_. Callers Add
 * each started run, Wait on the processes, take ended runs out with TakeEnded, and size each Wait
 * with SecondsToNextDeadline.
 */
#include "tools/velqfleet/fleet_scheduler.h"

#include <algorithm>

namespace fleet {

// A jobs of 0 counts as 1. A canary of 0, or one as large as the fleet, sets freshEnd_ to count
// and no canary phase; for example, count 3 with canary 3 gives freshEnd_ 3 and canaryPhase_
// false.
FleetScheduler::FleetScheduler(size_t count, size_t canary, size_t jobs)
    : count_(count),
      jobs_(std::max<size_t>(jobs, 1)),
      limit_(jobs_),
      freshEnd_(canary > 0 ? std::min(canary, count) : count),
      canaryPhase_(canary > 0 && freshEnd_ < count) {}

bool FleetScheduler::TakeNext(double now, size_t* index) {
  // A full running set starts nothing, not even a waiting terminal whose time has come.
  if (running_.size() >= limit_) return false;
  auto ready = std::min_element(waiting_.begin(), waiting_.end(),
                                [](const Queued& a, const Queued& b) { return a.readyAt < b.readyAt; });
  if (ready != waiting_.end() && ready->readyAt <= now) {
    *index = ready->index;
    waiting_.erase(ready);
    return true;
  }
  // When no waiting terminal is due, a fresh one starts only below freshEnd_.
  if (next_ >= freshEnd_) return false;
  *index = next_++;
  return true;
}

void FleetScheduler::StartLater(size_t index, double readyAt) { waiting_.push_back({index, readyAt}); }

std::vector<size_t> FleetScheduler::Waiting() const {
  std::vector<size_t> indexes;
  for (const Queued& q : waiting_) indexes.push_back(q.index);
  return indexes;
}

void FleetScheduler::Close() {
  waiting_.clear();
  // max keeps next_ from going back; with next_ at count_, NotStarted counts no fresh terminal and
  // TakeNext hands out none.
  next_ = std::max(next_, count_);
}

size_t FleetScheduler::NotStarted() const { return count_ - std::min(next_, count_) + waiting_.size(); }

bool FleetScheduler::CanaryEnded() const {
  return canaryPhase_ && next_ >= freshEnd_ && Idle();
}

size_t FleetScheduler::CanarySize() const { return freshEnd_; }

void FleetScheduler::EndCanary(bool goOn) {
  canaryPhase_ = false;
  if (goOn) freshEnd_ = count_;
}

bool FleetScheduler::Finished() const {
  return next_ >= freshEnd_ && Idle() && !canaryPhase_;
}

// With nothing running the limit stays 1, so one run can still start.
void FleetScheduler::Narrow() { limit_ = std::max<size_t>(1, running_.size()); }

void FleetScheduler::Widen() {
  if (limit_ < jobs_) ++limit_;
}

void FleetScheduler::Add(ActiveRun run) { running_.push_back(std::move(run)); }

void FleetScheduler::Wait(double seconds) {
  std::vector<ChildProcess*> children;
  for (ActiveRun& run : running_) children.push_back(run.child.get());
  WaitForChildren(children, std::max(seconds, 0.0));
}

bool FleetScheduler::TakeEnded(ActiveRun* ended) {
  auto it = std::find_if(running_.begin(), running_.end(),
                         [](const ActiveRun& run) { return !run.child->running(); });
  if (it == running_.end()) return false;
  *ended = std::move(*it);
  running_.erase(it);
  return true;
}

double FleetScheduler::SecondsToNextDeadline(double now, double timeoutSeconds, double graceSeconds,
                                             double cap) const {
  double wait = cap;
  for (const ActiveRun& run : running_) {
    if (run.stopSent) {
      if (!run.killSent) wait = std::min(wait, graceSeconds - (now - run.stopAt));
    } else if (timeoutSeconds > 0) {
      // A deadline already past gives a negative wait, which Wait turns into 0.
      wait = std::min(wait, timeoutSeconds - (now - run.start));
    }
  }
  if (running_.size() < limit_) {
    for (const Queued& q : waiting_) wait = std::min(wait, q.readyAt - now);
  }
  return wait;
}

}  // namespace fleet
