#include "tools/velqfleet/fleet_runner.h"

#include <algorithm>
#include <random>

#include "support/clock.h"
#include "support/process.h"
#include "tools/velqfleet/fleet_policy.h"
#include "tools/velqfleet/fleet_scheduler.h"
#include "tools/velqfleet/fleet_status_line.h"
#include "tools/velqfleet/fleet_transcript.h"

namespace fleet {

namespace {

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

// One fleet run: the scheduler, each terminal's outcome and counts, and
// standard error. Run drives it from the first start to the last end.
class FleetLoop {
 public:
  explicit FleetLoop(const RunPlan& plan);
  // Runs every terminal the plan and the stops allow; returns the outcomes.
  FleetRun Run();

 private:
  // Notes that a terminal's outcome is final; stops new starts past --max-failed.
  void Settle(size_t index);
  // Settles the terminals waiting in the queue (they keep their last outcome) and closes it.
  void DropQueue();
  // The result of an ended run as its process tells it (its row not read yet).
  TerminalResult EndedRun(ActiveRun& ended) const;
  // Queues a run that found no free connection to start again after a short
  // wait; false once the terminal has waited its limit.
  bool QueueForSlot(size_t index, TerminalResult& r);
  // Queues a transient failure for another attempt; false when none is left.
  bool QueueRetry(size_t index, const TerminalResult& r);
  // Judges an ended run: queues it again (no slot, retry) or settles it.
  void Finish(ActiveRun& ended);
  // Starts the terminal's run, or settles it as not startable.
  void Start(size_t index);
  // Takes the stop request: starts nothing more and passes it on to the runs.
  void StopEverything();
  // Once the canary has ended: lets the rest start, or none if one failed.
  void EndCanaryIfDone();
  // Starts what is due while slots are free.
  void StartDue();
  // Waits until output, an end, a stop request or the nearest deadline.
  void WaitForEvent();
  // Asks a run past its time-out to stop and kills one past its grace.
  void EnforceDeadlines();
  // Finishes every run that has ended; true when one did.
  bool CollectEnded();
  // Feeds the progress line.
  void Show();
  // A monotonic time seconds from now.
  static double After(double seconds) { return MonotonicSeconds() + seconds; }

  const RunPlan& plan_;
  FleetRun run_;
  FleetScheduler scheduler_;
  std::vector<double> slotWaited_;
  std::vector<int> attempts_;
  std::vector<int> slotWaits_;
  StatusLine status_;
  Progress progress_;
  std::mt19937 random_;
  std::uniform_real_distribution<double> unit_{0.0, 1.0};
  const double fleetStart_;
  double lastShown_;
  bool halted_ = false;
  long failed_ = 0;
};

FleetLoop::FleetLoop(const RunPlan& plan)
    : plan_(plan),
      scheduler_(plan.terminals.size(), plan.canary, static_cast<size_t>(std::max(plan.jobs, 1))),
      slotWaited_(plan.terminals.size(), 0.0),
      attempts_(plan.terminals.size(), 0),
      slotWaits_(plan.terminals.size(), 0),
      status_(plan.progress),
      random_(std::random_device{}()),
      fleetStart_(MonotonicSeconds()),
      lastShown_(fleetStart_) {
  run_.results.resize(plan.terminals.size());
  for (size_t i = 0; i < plan.terminals.size(); ++i) run_.results[i].terminal = plan.terminals[i];
  progress_.total = plan.terminals.size();
}

void FleetLoop::Show() {
  progress_.running = scheduler_.Running().size();
  progress_.elapsedSeconds = MonotonicSeconds() - fleetStart_;
  status_.Show(progress_);
  lastShown_ = MonotonicSeconds();
}

void FleetLoop::Settle(size_t index) {
  ++progress_.done;
  if (IsOk(run_.results[index])) return;
  ++progress_.failed;
  ++failed_;
  if (plan_.maxFailed < 0 || failed_ <= plan_.maxFailed || halted_) return;
  halted_ = true;
  if (scheduler_.NotStarted() > 0) {
    run_.stoppedEarly = true;
    status_.Message("velqfleet: more than " + std::to_string(plan_.maxFailed) +
                    " terminal(s) failed: no further run starts\n");
  }
}

void FleetLoop::DropQueue() {
  for (size_t index : scheduler_.Waiting()) Settle(index);
  scheduler_.Close();
}

TerminalResult FleetLoop::EndedRun(ActiveRun& ended) const {
  TerminalResult r;
  r.terminal = plan_.terminals[ended.index];
  r.started = true;
  const ChildEnd& end = ended.child->end();
  r.seconds = MonotonicSeconds() - ended.start;
  r.exited = end.exited;
  r.exitStatus = end.exitStatus;
  r.endSignal = end.signal;
  r.killed = end.killed;
  r.timedOut = ended.timedOut;
  r.lastLine = LastLine(ended.child->out());
  if (ended.transcript) ended.transcript->Finish();
  r.row.kind = RowKind::kNotRead;
  return r;
}

bool FleetLoop::QueueForSlot(size_t index, TerminalResult& r) {
  double wait = SlotWaitSeconds(unit_(random_));
  if (slotWaited_[index] + wait > kSlotWaitLimitSeconds) return false;
  slotWaited_[index] += wait;
  ++slotWaits_[index];
  ++run_.slotWaits;
  // Fewer at once until a run gets through again.
  scheduler_.Narrow();
  r.attempts = attempts_[index];
  r.slotWaits = slotWaits_[index];
  run_.results[index] = r;
  scheduler_.StartLater(index, After(wait));
  return true;
}

bool FleetLoop::QueueRetry(size_t index, const TerminalResult& r) {
  if (JudgeRun(r) != RunVerdict::kTransient || attempts_[index] > plan_.retries) return false;
  double wait = RetryWaitSeconds(attempts_[index], unit_(random_));
  status_.Message("velqfleet: " + r.terminal + ": attempt " + std::to_string(attempts_[index]) + " failed (" +
                  CauseText(r) + "), trying again\n");
  scheduler_.StartLater(index, After(wait));
  return true;
}

void FleetLoop::Finish(ActiveRun& ended) {
  const size_t index = ended.index;
  TerminalResult r = EndedRun(ended);
  const bool noSlot = JudgeRun(r) == RunVerdict::kNoSlot;
  const bool mayQueue = run_.stopSignal == 0 && !halted_;
  if (noSlot && mayQueue && QueueForSlot(index, r)) return;
  if (!noSlot) scheduler_.Widen();
  ++attempts_[index];
  if (!ended.child->err().empty() && !noSlot) status_.Message(Attributed(r.terminal, ended.child->err()));
  r.row = plan_.readRow(r.terminal);
  if (r.row.kind == RowKind::kUnreadable) {
    status_.Message("velqfleet: " + r.terminal + ": cannot read the terminal row (database status " +
                    std::to_string(r.row.error) + ")\n");
  }
  r.attempts = attempts_[index];
  r.slotWaits = slotWaits_[index];
  run_.results[index] = r;
  if (mayQueue && QueueRetry(index, r)) return;
  Settle(index);
}

void FleetLoop::Start(size_t index) {
  ActiveRun active;
  active.index = index;
  active.child = std::make_unique<ChildProcess>();
  TerminalResult& r = run_.results[index];
  std::string why;
  ChildOptions options;
  if (!plan_.logDir.empty()) {
    active.transcript = std::make_unique<RunTranscript>(plan_.logDir, plan_.filesFolder, r.terminal);
    why = active.transcript->Prepare();
    options.workingFolder = active.transcript->WorkingFolder();
  }
  active.start = MonotonicSeconds();
  if (why.empty()) why = active.child->Start(plan_.velqreg, {plan_.user, r.terminal, plan_.mode}, options);
  if (!why.empty()) {
    status_.Message("velqfleet: " + r.terminal + ": cannot start " + plan_.velqreg + ": " + why + "\n");
    if (active.transcript) active.transcript->Finish();
    r.startFailed = true;
    Settle(index);
    return;
  }
  r.started = true;
  scheduler_.Add(std::move(active));
}

void FleetLoop::StopEverything() {
  status_.Message("velqfleet: stopped by signal " + std::to_string(run_.stopSignal) + ": " +
                  std::to_string(scheduler_.NotStarted()) + " terminal(s) not run, " +
                  std::to_string(scheduler_.Running().size()) + " run(s) asked to end\n");
  const double now = MonotonicSeconds();
  for (ActiveRun& active : scheduler_.Running()) {
    if (active.stopSent) continue;
    active.child->PassOnStop();
    active.stopSent = true;
    active.stopAt = now;
  }
  // A terminal waiting for a retry or a slot keeps the outcome of its last
  // run.
  DropQueue();
}

void FleetLoop::EndCanaryIfDone() {
  if (!scheduler_.CanaryEnded()) return;
  bool allOk = true;
  for (size_t i = 0; i < scheduler_.CanarySize(); ++i) allOk = allOk && IsOk(run_.results[i]);
  scheduler_.EndCanary(allOk);
  if (allOk || run_.stopSignal != 0) return;
  halted_ = true;
  run_.stoppedEarly = true;
  status_.Message("velqfleet: the canary failed: no further run starts\n");
  scheduler_.Close();
}

void FleetLoop::StartDue() {
  const double now = MonotonicSeconds();
  size_t index = 0;
  while (run_.stopSignal == 0 && !halted_ && scheduler_.TakeNext(now, &index)) Start(index);
}

void FleetLoop::WaitForEvent() {
  // Besides the deadlines of the runs and the queue: the next progress tick,
  // the next pass of the runs' records.
  const double now = MonotonicSeconds();
  double cap = plan_.progress ? 1.0 - (now - lastShown_) : 3600;
  if (!plan_.logDir.empty()) cap = std::min(cap, 0.25);
  scheduler_.Wait(scheduler_.SecondsToNextDeadline(now, plan_.timeoutSeconds, kKillGraceSeconds, cap));
}

void FleetLoop::EnforceDeadlines() {
  const double now = MonotonicSeconds();
  for (ActiveRun& active : scheduler_.Running()) {
    if (active.transcript) active.transcript->Forward();
    if (!active.child->running()) continue;
    const std::string& terminal = plan_.terminals[active.index];
    if (!active.stopSent && plan_.timeoutSeconds > 0 && now - active.start >= plan_.timeoutSeconds) {
      status_.Message("velqfleet: " + terminal + ": no end after " + FormatSeconds(plan_.timeoutSeconds) +
                      " s, stopping it (" + AskToStopWords() + ")\n");
      active.child->AskToStop();
      active.stopSent = true;
      active.stopAt = now;
      active.timedOut = true;
    } else if (active.stopSent && !active.killSent && now - active.stopAt >= kKillGraceSeconds) {
      status_.Message("velqfleet: " + terminal + ": still running " + FormatSeconds(kKillGraceSeconds) +
                      " s after the stop, killing it (" + KillWords() + ")\n");
      active.child->Kill();
      active.killSent = true;
    }
  }
}

bool FleetLoop::CollectEnded() {
  bool any = false;
  ActiveRun ended;
  while (scheduler_.TakeEnded(&ended)) {
    Finish(ended);
    ended = ActiveRun();
    any = true;
  }
  return any;
}

FleetRun FleetLoop::Run() {
  Show();
  for (;;) {
    if (run_.stopSignal == 0 && StopRequest() != 0) {
      run_.stopSignal = StopRequest();
      StopEverything();
    }
    if (halted_) DropQueue();
    EndCanaryIfDone();
    if (scheduler_.Finished()) break;
    StartDue();
    Show();
    if (scheduler_.Idle()) continue;
    WaitForEvent();
    EnforceDeadlines();
    const bool changed = CollectEnded();
    if (changed || (plan_.progress && MonotonicSeconds() - lastShown_ >= 1.0)) Show();
  }
  status_.Clear();
  if (run_.slotWaits > 0) {
    status_.Message("velqfleet: " + std::to_string(run_.slotWaits) +
                    " run(s) found no free database connection and were started again\n");
  }
  for (size_t i = 0; i < run_.results.size(); ++i) {
    run_.results[i].slotWaits = slotWaits_[i];
    if (run_.results[i].attempts == 0) run_.results[i].attempts = attempts_[i];
  }
  return std::move(run_);
}

}  // namespace

FleetRun RunFleet(const RunPlan& plan) { return FleetLoop(plan).Run(); }

}  // namespace fleet
