#include "tools/velqfleet/fleet_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "tools/velqfleet/fleet_system.h"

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
  Clock::time_point start;
  bool stopSent = false;   // SIGTERM (or the stop request's signal) sent
  Clock::time_point stopAt;
  bool killSent = false;
};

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

std::vector<TerminalResult> RunFleet(const RunPlan& plan) {
  std::vector<TerminalResult> results(plan.terminals.size());
  for (size_t i = 0; i < results.size(); ++i) results[i].terminal = plan.terminals[i];
  const Clock::time_point fleetStart = Clock::now();
  const size_t jobs = static_cast<size_t>(std::max(plan.jobs, 1));
  StatusLine status(plan.progress);
  Progress progress;
  progress.total = results.size();

  std::vector<Slot> running;
  size_t next = 0;
  int forwardedStop = 0;
  Clock::time_point lastShown = fleetStart;

  auto show = [&]() {
    progress.running = running.size();
    progress.elapsedSeconds = SecondsBetween(fleetStart, Clock::now());
    status.Show(progress);
    lastShown = Clock::now();
  };

  auto finish = [&](Slot& slot) {
    TerminalResult& r = results[slot.index];
    const ChildEnd& end = slot.child->end();
    r.seconds = SecondsBetween(slot.start, Clock::now());
    r.exited = end.exited;
    r.exitStatus = end.exitStatus;
    r.endSignal = end.signal;
    r.lastLine = LastLine(slot.child->out());
    if (!slot.child->err().empty()) status.Message(Attributed(r.terminal, slot.child->err()));
    r.row = plan.readRow(r.terminal);
    if (r.row.kind == RowKind::kUnreadable) {
      status.Message("velqfleet: " + r.terminal + ": cannot read the terminal row (database status " +
                     std::to_string(r.row.error) + ")\n");
    }
    ++progress.done;
    if (!IsOk(r)) ++progress.failed;
  };

  show();
  while (next < results.size() || !running.empty()) {
    int stop = StopSignal();
    if (stop != 0 && forwardedStop == 0) {
      forwardedStop = stop;
      status.Message("velqfleet: stopped by signal " + std::to_string(stop) + ": " +
                     std::to_string(results.size() - next) + " terminal(s) not run, " +
                     std::to_string(running.size()) + " run(s) asked to end\n");
      Clock::time_point now = Clock::now();
      for (Slot& slot : running) {
        if (!slot.stopSent) {
          slot.child->Signal(stop);
          slot.stopSent = true;
          slot.stopAt = now;
        }
      }
      next = results.size();
    }

    while (forwardedStop == 0 && running.size() < jobs && next < results.size()) {
      Slot slot;
      slot.index = next++;
      slot.child = std::make_unique<Child>();
      slot.start = Clock::now();
      TerminalResult& r = results[slot.index];
      std::string why = slot.child->Start(plan.velqreg, {plan.user, r.terminal, plan.mode});
      if (!why.empty()) {
        status.Message("velqfleet: " + r.terminal + ": cannot start " + plan.velqreg + ": " + why +
                       "\n");
        ++progress.done;
        ++progress.failed;
        continue;
      }
      r.started = true;
      running.push_back(std::move(slot));
    }
    show();
    if (running.empty()) continue;

    // Wait until output, an end, a stop request or the nearest deadline:
    // a run's time-out, a stopped run's grace, the next progress tick.
    Clock::time_point now = Clock::now();
    double wait = plan.progress ? 1.0 - SecondsBetween(lastShown, now) : 3600;
    for (const Slot& slot : running) {
      if (slot.stopSent) {
        if (!slot.killSent) wait = std::min(wait, kKillGraceSeconds - SecondsBetween(slot.stopAt, now));
      } else if (plan.timeoutSeconds > 0) {
        wait = std::min(wait, plan.timeoutSeconds - SecondsBetween(slot.start, now));
      }
    }
    std::vector<Child*> children;
    for (Slot& slot : running) children.push_back(slot.child.get());
    WaitForChildren(children, std::max(wait, 0.0));

    now = Clock::now();
    for (Slot& slot : running) {
      if (!slot.child->running()) continue;
      TerminalResult& r = results[slot.index];
      if (!slot.stopSent && plan.timeoutSeconds > 0 &&
          SecondsBetween(slot.start, now) >= plan.timeoutSeconds) {
        status.Message("velqfleet: " + r.terminal + ": no end after " +
                       FormatSeconds(plan.timeoutSeconds) + " s, stopping it (SIGTERM)\n");
        slot.child->Signal(kSignalTerminate);
        slot.stopSent = true;
        slot.stopAt = now;
        r.timedOut = true;
      } else if (slot.stopSent && !slot.killSent &&
                 SecondsBetween(slot.stopAt, now) >= kKillGraceSeconds) {
        status.Message("velqfleet: " + r.terminal + ": still running " +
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
      finish(*it);
      it = running.erase(it);
      changed = true;
    }
    if (changed || (plan.progress && SecondsBetween(lastShown, Clock::now()) >= 1.0)) show();
  }
  status.Clear();
  return results;
}

}  // namespace fleet
