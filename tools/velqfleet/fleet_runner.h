// Runs velqreg once per terminal, at most a given number at once, and
// collects each terminal's outcome.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/velqfleet/fleet_report.h"

namespace fleet {

// Seconds a run stopped by --timeout (SIGTERM) gets to end its row and
// exit before it is killed (SIGKILL). velqreg itself ends at the latest 5 s
// after the signal.
inline constexpr double kKillGraceSeconds = 8;

struct RunPlan {
  std::string velqreg;                 // path of the program to run
  std::string user;
  std::string mode;
  std::vector<std::string> terminals;  // distinct terminals, in list order
  int jobs = 4;
  double timeoutSeconds = 0;           // 0: none
  int retries = 1;                     // runs again after a transient failure
  size_t canary = 0;                   // the first N run alone first; 0: none
  long maxFailed = -1;                 // more failures than this start nothing new; -1: no limit
  std::string logDir;                  // each terminal's records also there; empty: none
  std::string filesFolder;             // the real Files folder (for the runs' own folders)
  bool progress = false;               // show the progress line on standard error
  // Reads a terminal's row once its run has ended.
  std::function<RowState(const std::string&)> readRow;
};

struct FleetRun {
  std::vector<TerminalResult> results;  // one per terminal, in the plan's order
  int stopSignal = 0;                   // the stop request's signal; 0: none
  bool stoppedEarly = false;            // the canary or --max-failed kept runs from starting
  long slotWaits = 0;                   // runs queued again for want of a connection
};

// Runs the plan. A run that finds no free database connection is queued
// again after a short random wait (not an attempt); a transient failure is
// run again up to plan.retries times after a growing wait (fleet_policy.h).
// With a canary, the first plan.canary terminals run first, and if one of
// them fails no other starts; once more than plan.maxFailed terminals have
// failed no further run starts; runs already going finish either way.
// Messages (a run that cannot be started, a retry, a time-out, what a run
// wrote on standard error, a stop request) go to standard error. A stop
// request (SIGINT, SIGTERM, SIGHUP) starts no further run, ends every wait
// for a retry at once and passes the signal on to the running ones; after
// the grace a run still going is killed. Terminals never started are
// reported as not started.
FleetRun RunFleet(const RunPlan& plan);

}  // namespace fleet
