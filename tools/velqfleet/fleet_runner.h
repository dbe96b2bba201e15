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
  bool progress = false;               // show the progress line on standard error
  // Reads a terminal's row once its run has ended.
  std::function<RowState(const std::string&)> readRow;
};

// Runs the plan; returns one result per terminal, in the plan's order.
// Messages (a run that cannot be started, a time-out, what a run wrote on
// standard error, a stop request) go to standard error. A stop request
// (SIGINT, SIGTERM, SIGHUP) starts no further run and passes the signal on
// to the running ones; those never started are reported as not run.
std::vector<TerminalResult> RunFleet(const RunPlan& plan);

}  // namespace fleet
