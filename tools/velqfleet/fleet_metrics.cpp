/*
 * Builds the Prometheus text for one fleet run from the per-terminal results and the run's facts,
 * reads the last-success timestamp back from an earlier such text, and writes a file by replacing
 * it whole. FormatMetrics sorts each result by ResultText into ok, failed and the rest, sums
 * attempts and slot waits, and builds a cumulative duration histogram over started terminals only.
 * LastSuccessIn parses the exact last-success line FormatMetrics emits, so a change to that line's
 * name or layout must be made in both.
 */
#include "tools/velqfleet/fleet_metrics.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fleet {

namespace {

// Histogram upper bounds in seconds, ascending; each bucket counts started runs at or below its
// bound, and the +Inf bucket is written separately.
constexpr double kDurationBuckets[] = {0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};

// '%.17g' drops trailing zeros and a needless point, so 1 prints as '1' and 0.25 as '0.25', while
// keeping enough digits to read back the same double.
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Three fixed decimals with negatives shown as 0, so 41.5 prints as '41.500'.
std::string Seconds(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value < 0 ? 0.0 : value);
  return text;
}

// The HELP and TYPE lines that must come before a metric family's samples.
void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

std::string FormatMetrics(const std::vector<TerminalResult>& results, const FleetRunFacts& facts) {
  size_t ok = 0;
  size_t failed = 0;
  size_t notStarted = 0;
  long attempts = 0;
  long slotWaits = 0;
  long retries = 0;
  // Anything ResultText calls neither 'ok' nor 'failed' counts as not-started, so the three counts
  // always add up to results.size().
  for (const TerminalResult& r : results) {
    std::string text = ResultText(r);
    if (text == "ok") {
      ++ok;
    } else if (text == "failed") {
      ++failed;
    } else {
      ++notStarted;
    }
    attempts += r.attempts;
    slotWaits += r.slotWaits;
    // Retries are attempts beyond the first: a terminal with 3 attempts adds 2, one with 0 or 1
    // adds nothing.
    if (r.attempts > 1) retries += r.attempts - 1;
  }
  std::string out;
  Family(out, "velqfleet_terminals", "gauge", "Terminals of the latest fleet run by result.");
  out += "velqfleet_terminals{result=\"ok\"} " + std::to_string(ok) + "\n";
  out += "velqfleet_terminals{result=\"failed\"} " + std::to_string(failed) + "\n";
  out += "velqfleet_terminals{result=\"not-started\"} " + std::to_string(notStarted) + "\n";
  Family(out, "velqfleet_attempts", "gauge",
         "Runs of velqreg in the latest fleet run, retries included.");
  out += "velqfleet_attempts " + std::to_string(attempts) + "\n";
  Family(out, "velqfleet_retries", "gauge",
         "Runs of velqreg in the latest fleet run that retried a transient failure.");
  out += "velqfleet_retries " + std::to_string(retries) + "\n";
  Family(out, "velqfleet_slot_waits", "gauge",
         "Runs in the latest fleet run that found no free database connection and were queued again.");
  out += "velqfleet_slot_waits " + std::to_string(slotWaits) + "\n";

  Family(out, "velqfleet_run_duration_seconds", "histogram",
         "Duration of each terminal's last run of velqreg in the latest fleet run.");
  double sum = 0;
  size_t count = 0;
  // Only started terminals enter the sum and count, so a terminal that never ran adds no 0-second
  // sample.
  for (const TerminalResult& r : results) {
    if (!r.started) continue;
    sum += r.seconds;
    ++count;
  }
  // Buckets are cumulative: runs of 0.3 s and 40 s give 0 at 0.25, 1 from 0.5 through 30, and 2
  // from 60 on.
  for (double bound : kDurationBuckets) {
    size_t within = 0;
    for (const TerminalResult& r : results) {
      if (r.started && r.seconds <= bound) ++within;
    }
    out += "velqfleet_run_duration_seconds_bucket{le=\"" + Number(bound) + "\"} " +
           std::to_string(within) + "\n";
  }
  // +Inf equals the sample count, since the last bucket must hold every sample.
  out += "velqfleet_run_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(count) + "\n";
  out += "velqfleet_run_duration_seconds_sum " + Seconds(sum) + "\n";
  out += "velqfleet_run_duration_seconds_count " + std::to_string(count) + "\n";

  Family(out, "velqfleet_duration_seconds", "gauge", "Duration of the latest fleet run.");
  out += "velqfleet_duration_seconds " + Seconds(facts.seconds) + "\n";
  Family(out, "velqfleet_last_run_timestamp_seconds", "gauge",
         "When the latest fleet run ended, in seconds since 1970.");
  out += "velqfleet_last_run_timestamp_seconds " + Seconds(facts.endedAt) + "\n";
  Family(out, "velqfleet_last_success_timestamp_seconds", "gauge",
         "When the latest fleet run with every terminal ok ended, in seconds since 1970 (0: none).");
  out += "velqfleet_last_success_timestamp_seconds " + Seconds(facts.lastSuccessAt) + "\n";
  Family(out, "velqfleet_exit_status", "gauge", "Exit status of the latest fleet run.");
  out += "velqfleet_exit_status " + std::to_string(facts.exitStatus) + "\n";
  return out;
}

// Reads line by line; the name carries its trailing space so only the sample line matches, not the
// '# HELP' or '# TYPE' lines, which start with '#'.
double LastSuccessIn(const std::string& text) {
  static const std::string kName = "velqfleet_last_success_timestamp_seconds ";
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    if (text.compare(from, kName.size(), kName) == 0) {
      std::string value = text.substr(from + kName.size(), end - from - kName.size());
      char* stop = nullptr;
      double seconds = std::strtod(value.c_str(), &stop);
      // The rest of the line must be one number above 0; empty, non-numeric, trailing text or 0
      // all give 0, as if there were no earlier success, and the first matching line decides.
      if (stop != value.c_str() && *stop == '\0' && seconds > 0) return seconds;
      return 0;
    }
    // On the last line end is text.size(), so from moves past the end and the loop stops.
    from = end + 1;
  }
  return 0;
}

// The temporary file sits beside path so the rename stays inside one folder and replaces the
// target in one step.
std::string WriteFileAtomically(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    // The block closes the stream before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot create " + temporary;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // close() flushes, so errors that only show when buffered bytes are written are caught by the
    // check below.
    out.close();
    if (!out) {
      std::error_code ignored;
      // The error_code overload keeps a failed removal from throwing over the message being
      // returned.
      std::filesystem::remove(temporary, ignored);
      return "cannot write " + temporary;
    }
  }
  std::error_code error;
  // Renaming onto a folder holding files fails, as the test shows; the old target is then left as
  // it was and the temporary file removed.
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return "cannot rename " + temporary + " to " + path + ": " + error.message();
  }
  return "";
}

}  // namespace fleet
