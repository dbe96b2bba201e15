// velqfleet's metrics: one Prometheus text-format file per fleet run, for
// a textfile collector (written whole under a temporary name, then renamed
// over the old file, so a reader never sees half of it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/velqfleet/fleet_report.h"

namespace fleet {

struct FleetRunFacts {
  double seconds = 0;            // the fleet run's duration
  double endedAt = 0;            // when it ended, seconds since 1970 (UTC)
  int exitStatus = 0;            // velqfleet's exit status
  double lastSuccessAt = 0;      // the end of the latest run with every terminal ok; 0: none
};

// The metrics text: terminals by result, runs, retries, runs without a
// database slot, a histogram of the terminals' run durations, the fleet
// run's duration, end, exit status and last success.
std::string FormatMetrics(const std::vector<TerminalResult>& results, const FleetRunFacts& facts);

// The last success recorded in an earlier metrics text, or 0.
double LastSuccessIn(const std::string& metricsText);

// Writes text to path through a temporary file beside it (path + ".tmp",
// which a textfile collector ignores) renamed over path. Returns an empty
// text or why it failed (the temporary file is then removed).
std::string WriteFileAtomically(const std::string& path, const std::string& text);

}  // namespace fleet
