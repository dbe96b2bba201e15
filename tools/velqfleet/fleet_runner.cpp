#include "tools/velqfleet/fleet_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>

#include "tools/velqfleet/fleet_policy.h"
#include "tools/velqfleet/fleet_system.h"
#include "tools/velqfleet/fleet_transcript.h"

namespace fleet {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Standard error: messages, and the progress line when it is shown. A
// message first clears the progress line and the line is drawn again after
// it, so the two never mix.
class StatusLine {
 public:
  explicit StatusLine(bool shown) : shown_(shown) {}
  ~StatusLine() { Clear(); }
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  void Message(const std::string& text) {
    Clear();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }
  void Show(const Progress& progress) {
    if (!shown_) return;
    // Back to the line's start, the line, the rest of the old one erased.
    std::fputs("\r", stderr);
    std::fputs(FormatProgress(progress).c_str(), stderr);
    std::fputs("\x1b[K", stderr);
    std::fflush(stderr);
    drawn_ = true;
  }
  void Clear() {
    if (!drawn_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  bool shown_;
  bool drawn_ = false;
};

struct Slot {
  size_t index = 0;
  std::unique_ptr<Child> child;
  std::unique_ptr<RunTranscript> transcript;
  Clock::time_point start;
  bool stopSent = false;   // SIGTERM (or the stop request's signal) sent
  Clock::time_point stopAt;
  bool killSent = false;
  bool timedOut = false;
};

// A terminal waiting to be started again (a retry, or no free slot).
struct Waiting {
  size_t index = 0;
  Clock::time_point readyAt;
};

// The cause of a failure in a few characters, for the retry message.
std::string CauseText(const TerminalResult& r) {
  if (r.timedOut) return "timed out";
  int connect = ConnectFailureStatus(r.lastLine);
  if (connect != 0) return "database " + std::to_string(connect);
  if (r.exited && r.exitStatus != 0) return "exit " + std::to_string(r.exitStatus);
  if (r.row.kind == RowKind::kFound && !r.row.dstNull) return std::to_string(r.row.dst);
  return "exit " + std::to_string(r.exitStatus);
}

// Every line of text as "velqfleet: <terminal>: <line>" (a run's own
// messages on standard error, attributed).
std::string Attributed(const std::string& terminal, const std::string& text) {
  std::string out;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    out += "velqfleet: " + terminal + ": " + text.substr(from, end - from) + "\n";
    from = end + 1;
  }
  return out;
}

}  // namespace

FleetRun RunFleet(const RunPlan& plan) {
  FleetRun run;
  std::vector<TerminalResult>& results = run.results;
  const size_t count = plan.terminals.size();
  results.resize(count);
  for (size_t i = 0; i < count; ++i) results[i].terminal = plan.terminals[i];
  std::vector<double> slotWaited(count, 0.0);
  std::vector<int> attempts(count, 0);
  std::vector<int> slotWaits(count, 0);
  const Clock::time_point fleetStart = Clock::now();
  const size_t jobs = static_cast<size_t>(std::max(plan.jobs, 1));
  size_t limit = jobs;  // lowered while the server has no free connection
  StatusLine status(plan.progress);
  Progress progress;
  progress.total = count;
  std::mt19937 random(std::random_device{}());
  std::uniform_real_distribution<double> unit(0.0, 1.0);

  std::vector<Slot> running;
  std::vector<Waiting> waiting;
  size_t next = 0;  // the next terminal never started
  // Fresh starts go up to here: the canary first, then the rest.
  size_t freshEnd = plan.canary > 0 ? std::min(plan.canary, count) : count;
  bool canaryPhase = plan.canary > 0 && freshEnd < count;
  bool halted = false;
  long failed = 0;
  Clock::time_point lastShown = fleetStart;

  auto show = [&]() {
    progress.running = running.size();
    progress.elapsedSeconds = SecondsBetween(fleetStart, Clock::now());
    status.Show(progress);
    lastShown = Clock::now();
  };

  auto settle = [&](size_t index) {
    ++progress.done;
    if (!IsOk(results[index])) {
      ++progress.failed;
      ++failed;
      if (plan.maxFailed >= 0 && failed > plan.maxFailed && !halted) {
        halted = true;
        if (next < count || !waiting.empty()) {
          run.stoppedEarly = true;
          status.Message("velqfleet: more than " + std::to_string(plan.maxFailed) +
                         " terminal(s) failed: no further run starts\n");
        }
      }
    }
  };

  auto finish = [&](Slot& slot) {
    const size_t index = slot.index;
    TerminalResult r;
    r.terminal = plan.terminals[index];
    r.started = true;
    const ChildEnd& end = slot.child->end();
    r.seconds = SecondsBetween(slot.start, Clock::now());
    r.exited = end.exited;
    r.exitStatus = end.exitStatus;
    r.endSignal = end.signal;
    r.timedOut = slot.timedOut;
    r.lastLine = LastLine(slot.child->out());
    if (slot.transcript) slot.transcript->Finish();
    r.row.kind = RowKind::kNotRead;
    bool noSlot = JudgeRun(r) == RunVerdict::kNoSlot;
    if (noSlot && run.stopSignal == 0 && !halted) {
      double wait = SlotWaitSeconds(unit(random));
      if (slotWaited[index] + wait <= kSlotWaitLimitSeconds) {
        slotWaited[index] += wait;
        ++slotWaits[index];
        ++run.slotWaits;
        // Fewer at once until a run gets through again.
        limit = std::max<size_t>(1, running.size());
        r.attempts = attempts[index];
        r.slotWaits = slotWaits[index];
        results[index] = r;
        waiting.push_back({index, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(wait))});
        return;
      }
    }
    if (!noSlot && limit < jobs) ++limit;
    ++attempts[index];
    if (!slot.child->err().empty() && !noSlot) {
      status.Message(Attributed(r.terminal, slot.child->err()));
    }
    r.row = plan.readRow(r.terminal);
    if (r.row.kind == RowKind::kUnreadable) {
      status.Message("velqfleet: " + r.terminal + ": cannot read the terminal row (database status " +
                     std::to_string(r.row.error) + ")\n");
    }
    r.attempts = attempts[index];
    r.slotWaits = slotWaits[index];
    results[index] = r;
    RunVerdict verdict = JudgeRun(r);
    if (verdict == RunVerdict::kTransient && attempts[index] <= plan.retries &&
        run.stopSignal == 0 && !halted) {
      double wait = RetryWaitSeconds(attempts[index], unit(random));
      status.Message("velqfleet: " + r.terminal + ": attempt " + std::to_string(attempts[index]) +
                     " failed (" + CauseText(r) + "), trying again\n");
      waiting.push_back({index, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(wait))});
      return;
    }
    settle(index);
  };

  auto start = [&](size_t index) {
    Slot slot;
    slot.index = index;
    slot.child = std::make_unique<Child>();
    TerminalResult& r = results[index];
    std::string folder;
    std::string why;
    if (!plan.logDir.empty()) {
      slot.transcript = std::make_unique<RunTranscript>(plan.logDir, plan.filesFolder, r.terminal);
      why = slot.transcript->Prepare();
      folder = slot.transcript->WorkingFolder();
    }
    slot.start = Clock::now();
    if (why.empty()) why = slot.child->Start(plan.velqreg, {plan.user, r.terminal, plan.mode}, folder);
    if (!why.empty()) {
      status.Message("velqfleet: " + r.terminal + ": cannot start " + plan.velqreg + ": " + why +
                     "\n");
      if (slot.transcript) slot.transcript->Finish();
      r.startFailed = true;
      settle(index);
      return;
    }
    r.started = true;
    running.push_back(std::move(slot));
  };

  auto stopEverything = [&]() {
    status.Message("velqfleet: stopped by signal " + std::to_string(run.stopSignal) + ": " +
                   std::to_string(count - next + waiting.size()) + " terminal(s) not run, " +
                   std::to_string(running.size()) + " run(s) asked to end\n");
    Clock::time_point now = Clock::now();
    for (Slot& slot : running) {
      if (!slot.stopSent) {
        slot.child->Signal(run.stopSignal);
        slot.stopSent = true;
        slot.stopAt = now;
      }
    }
    // A terminal waiting for a retry or a slot keeps the outcome of its
    // last run.
    for (const Waiting& w : waiting) settle(w.index);
    waiting.clear();
    next = count;
  };

  show();
  for (;;) {
    if (run.stopSignal == 0 && StopSignal() != 0) {
      run.stopSignal = StopSignal();
      stopEverything();
    }
    if (halted && !waiting.empty()) {
      for (const Waiting& w : waiting) settle(w.index);
      waiting.clear();
    }
    if (halted) next = std::max(next, count);
    // The canary is done: go on only when every one of it is ok.
    if (canaryPhase && next >= freshEnd && running.empty() && waiting.empty()) {
      canaryPhase = false;
      bool allOk = true;
      for (size_t i = 0; i < freshEnd; ++i) allOk = allOk && IsOk(results[i]);
      if (allOk) {
        freshEnd = count;
      } else if (run.stopSignal == 0) {
        halted = true;
        run.stoppedEarly = true;
        status.Message("velqfleet: the canary failed: no further run starts\n");
        next = count;
      }
    }
    if (next >= freshEnd && running.empty() && waiting.empty() && !canaryPhase) break;

    Clock::time_point now = Clock::now();
    while (run.stopSignal == 0 && !halted && running.size() < limit) {
      auto ready = std::min_element(waiting.begin(), waiting.end(),
                                    [](const Waiting& a, const Waiting& b) { return a.readyAt < b.readyAt; });
      if (ready != waiting.end() && ready->readyAt <= now) {
        size_t index = ready->index;
        waiting.erase(ready);
        start(index);
      } else if (next < freshEnd) {
        start(next++);
      } else {
        break;
      }
    }
    show();
    if (running.empty() && waiting.empty()) continue;

    // Wait until output, an end, a stop request or the nearest deadline:
    // a run's time-out, a stopped run's grace, a waiting terminal's turn,
    // the next progress tick, the next pass of the runs' records.
    now = Clock::now();
    double wait = plan.progress ? 1.0 - SecondsBetween(lastShown, now) : 3600;
    if (!plan.logDir.empty()) wait = std::min(wait, 0.25);
    for (const Slot& slot : running) {
      if (slot.stopSent) {
        if (!slot.killSent) wait = std::min(wait, kKillGraceSeconds - SecondsBetween(slot.stopAt, now));
      } else if (plan.timeoutSeconds > 0) {
        wait = std::min(wait, plan.timeoutSeconds - SecondsBetween(slot.start, now));
      }
    }
    if (running.size() < limit) {
      for (const Waiting& w : waiting) wait = std::min(wait, SecondsBetween(now, w.readyAt));
    }
    std::vector<Child*> children;
    for (Slot& slot : running) children.push_back(slot.child.get());
    WaitForChildren(children, std::max(wait, 0.0));

    now = Clock::now();
    for (Slot& slot : running) {
      if (slot.transcript) slot.transcript->Forward();
      if (!slot.child->running()) continue;
      const std::string& terminal = plan.terminals[slot.index];
      if (!slot.stopSent && plan.timeoutSeconds > 0 &&
          SecondsBetween(slot.start, now) >= plan.timeoutSeconds) {
        status.Message("velqfleet: " + terminal + ": no end after " +
                       FormatSeconds(plan.timeoutSeconds) + " s, stopping it (SIGTERM)\n");
        slot.child->Signal(kSignalTerminate);
        slot.stopSent = true;
        slot.stopAt = now;
        slot.timedOut = true;
      } else if (slot.stopSent && !slot.killSent &&
                 SecondsBetween(slot.stopAt, now) >= kKillGraceSeconds) {
        status.Message("velqfleet: " + terminal + ": still running " +
                       FormatSeconds(kKillGraceSeconds) + " s after the stop, killing it (SIGKILL)\n");
        slot.child->Signal(kSignalKill);
        slot.killSent = true;
      }
    }
    bool changed = false;
    for (auto it = running.begin(); it != running.end();) {
      if (it->child->running()) {
        ++it;
        continue;
      }
      Slot ended = std::move(*it);
      it = running.erase(it);
      finish(ended);
      changed = true;
    }
    if (changed || (plan.progress && SecondsBetween(lastShown, Clock::now()) >= 1.0)) show();
  }
  status.Clear();
  if (run.slotWaits > 0) {
    status.Message("velqfleet: " + std::to_string(run.slotWaits) +
                   " run(s) found no free database connection and were started again\n");
  }
  for (size_t i = 0; i < count; ++i) {
    results[i].slotWaits = slotWaits[i];
    if (results[i].attempts == 0) results[i].attempts = attempts[i];
  }
  return run;
}

}  // namespace fleet
