// velqfleet: runs velqreg for many terminals at once and reports each
// terminal's outcome, judged by velqreg's exit status and the terminal's
// row after the run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "config/login_file.h"
#include "db/db_connection.h"
#include "support/run_log.h"
#include "tools/velqfleet/fleet_command_line.h"
#include "tools/velqfleet/fleet_metrics.h"
#include "tools/velqfleet/fleet_rerun.h"
#include "tools/velqfleet/fleet_report.h"
#include "tools/velqfleet/fleet_rows.h"
#include "tools/velqfleet/fleet_runner.h"
#include "tools/velqfleet/fleet_system.h"

namespace {

// 0 means every terminal is ok and 1 that some failed. 2 means velqfleet could not run or some
// outcome is unknown, and 3 that the canary or the failure limit stopped starts. A stop request
// returns 128 plus the signal instead.
constexpr int kExitAllOk = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitCannotRun = 2;
constexpr int kExitStoppedEarly = 3;

void Complain(const std::string& text) { std::fprintf(stderr, "velqfleet: %s\n", text.c_str()); }

// The velqreg to run: --velqreg, else $VELQFLEET_VELQREG, else the one
// beside this program, else the first on PATH. Empty when none is found.
std::string FindVelqreg(const fleet::CommandLine& command, std::string& tried) {
  // tried names what was looked at, for the message when nothing is found. A velqreg given by
  // option or variable that is not executable ends the search; no other place is tried.
  std::string chosen = command.velqreg;
  if (chosen.empty()) chosen = fleet::EnvironmentValue(fleet::kVelqregVariable);
  if (!chosen.empty()) {
    tried = chosen;
    return fleet::IsExecutableFile(chosen) ? chosen : std::string();
  }
  std::string folder = fleet::OwnProgramFolder();
  if (!folder.empty()) {
    std::string beside = folder + "/velqreg";
    if (fleet::IsExecutableFile(beside)) return beside;
    tried = beside + " and PATH";
  } else {
    tried = "PATH";
  }
  return fleet::FindOnPath("velqreg");
}

// "-" reads the list from standard input. The result is false only when the file cannot be opened
// or a read fails, so an empty file gives empty text and true.
bool ReadListFile(const std::string& path, std::string& text) {
  if (path == "-") {
    std::ostringstream all;
    all << std::cin.rdbuf();
    text = all.str();
    return !std::cin.bad();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The at-most-N-at-once the server can take: what it has free, less a
// margin for the other clients (a tenth, at least 2), at least 1. Lowered
// (and said) only when the runs of count terminals would go beyond it.
int JobsForSlots(int jobs, size_t count, const fleet::ConnectionSlots& slots) {
  // For example, 50 free gives a margin of 5 and allows 45; 12 free gives a margin of 2 and allows
  // 10; 2 free gives a margin of 2 and allows max(1, 0) = 1.
  long free = slots.Free();
  long margin = std::max(2L, free / 10);
  long allowed = std::max(1L, free - margin);
  // The smaller of jobs and count is compared: -j 100 for 8 terminals with 45 allowed stays 100,
  // since only 8 runs could go at once.
  if (std::min(static_cast<long>(jobs), static_cast<long>(count)) <= allowed) return jobs;
  std::string figures = "the server allows " + std::to_string(slots.maxConnections) +
                        " connections and " + std::to_string(slots.connected) + " are in use";
  if (slots.userLimit > 0) {
    figures += "; this account may have " + std::to_string(slots.userLimit) + " and has " +
               std::to_string(slots.userConnected);
  }
  Complain("-j " + std::to_string(jobs) + " lowered to " + std::to_string(allowed) + ": " + figures +
           ", " + std::to_string(free) + " free, a margin of " + std::to_string(margin) + " kept");
  return static_cast<int>(allowed);
}

// The dry run: the terminals in the order they would run, with the step
// (canary or run) and whether their row can be read; nothing is started.
int DryRun(const fleet::RunPlan& plan) {
  std::string out = "terminal\tstep\trow\n";
  bool unreadable = false;
  for (size_t i = 0; i < plan.terminals.size(); ++i) {
    // Every unreadable row is marked, but only the first one is complained about.
    fleet::RowState row = fleet::ReadTerminalRow(plan.terminals[i]);
    const char* rowText = "found";
    if (row.kind == fleet::RowKind::kMissing) rowText = "missing";
    if (row.kind == fleet::RowKind::kUnreadable) {
      rowText = "unreadable";
      if (!unreadable) {
        Complain("cannot read the terminal row of " + plan.terminals[i] + " (database status " +
                 std::to_string(row.error) + ")");
      }
      unreadable = true;
    }
    // The first plan.canary terminals are marked canary; with a canary of 0 every terminal is a
    // run.
    out += plan.terminals[i] + "\t" + (i < plan.canary ? "canary" : "run") + "\t" + rowText + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  Complain("dry run: " + std::to_string(plan.terminals.size()) + " terminal(s), at most " +
           std::to_string(plan.jobs) + " at once, with " + plan.velqreg + "; nothing was run");
  // Any unreadable row makes the dry run end with 2, since those terminals' outcome could not be
  // judged.
  return unreadable ? kExitCannotRun : kExitAllOk;
}

// Calendar seconds since the epoch, for the metrics' end and last-success times; the fleet's
// duration is taken from the steady clock.
double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  // The steady clock, so a calendar clock set back or forward leaves the measured duration alone.
  const auto fleetStart = std::chrono::steady_clock::now();
  fleet::CommandLine command;
  std::string problem = fleet::ParseCommandLine(argc, argv, command);
  if (!problem.empty()) {
    Complain(problem);
    std::fputs(fleet::UsageText(), stderr);
    return kExitCannotRun;
  }
  if (command.help) {
    std::fputs(fleet::UsageText(), stdout);
    return kExitAllOk;
  }
  if (command.version) {
    std::printf("velqfleet %s\n", VELQ_VERSION);
    return kExitAllOk;
  }

  std::string tried;
  std::string velqreg = FindVelqreg(command, tried);
  if (velqreg.empty()) {
    Complain("cannot find an executable velqreg (looked at " + tried + ")");
    return kExitCannotRun;
  }
  // Runs may start in folders of their own (--log-dir).
  std::error_code pathError;
  // With --log-dir each run starts in a folder of its own, where a relative path would not name
  // this velqreg. When absolute fails, the path is kept as given.
  std::filesystem::path absolute = std::filesystem::absolute(velqreg, pathError);
  if (!pathError) velqreg = absolute.lexically_normal().string();

  std::vector<std::string> names = command.terminals;
  // A terminal list file and a rerun of an earlier result are both read as text here. The whole
  // table (kAll) can only be read after the database connection below.
  if (command.source == fleet::Source::kFile || command.source == fleet::Source::kRerun) {
    const std::string& path = command.source == fleet::Source::kFile ? command.file : command.rerunFile;
    std::string text;
    if (!ReadListFile(path, text)) {
      Complain(std::string("cannot read the ") +
               (command.source == fleet::Source::kFile ? "terminal list " : "result ") + path);
      return kExitCannotRun;
    }
    if (command.source == fleet::Source::kFile) {
      names = fleet::ParseTerminalList(text);
    } else {
      std::string why = fleet::FailedTerminals(text, names);
      if (!why.empty()) {
        Complain(path + " is not a velqfleet result: " + why);
        return kExitCannotRun;
      }
    }
  }

  // Installed before the database connection and before any run starts.
  if (!fleet::InstallSignalHandlers()) {
    Complain("cannot install the signal handlers");
    return kExitCannotRun;
  }
  int status = fleet::ConnectDatabase();
  if (status != 0) {
    Complain("cannot connect to the database (status " + std::to_string(status) +
             ") with the login file " + kLoginFilePath +
             " (start velqfleet in the working directory velqreg needs)");
    return kExitCannotRun;
  }
  if (command.source == fleet::Source::kAll) {
    status = fleet::ReadAllTerminals(names);
    if (status != 0) {
      Complain("cannot read the terminal table (database status " + std::to_string(status) + ")");
      DbDisconnect();
      return kExitCannotRun;
    }
  }
  // Duplicates are dropped before the matches are applied. An empty list is complained about but
  // does not end velqfleet: the fleet goes on with no terminals and the report is empty.
  names = fleet::Matching(fleet::WithoutDuplicates(names), command.matches);
  if (names.empty()) Complain("no terminals to run");

  int jobs = command.jobs;
  // Each run holds two pipes; a few files stay for velqfleet itself.
  long openFiles = fleet::RaiseOpenFileLimit();
  // 32 descriptors are kept for velqfleet and two go to each run. With 256 open files, at most
  // (256 - 32) / 2 = 112 jobs; a limit of 34 or less allows 1.
  if (openFiles > 0 && jobs > (openFiles - 32) / 2) {
    int allowed = static_cast<int>(std::max(1L, (openFiles - 32) / 2));
    Complain("-j " + std::to_string(jobs) + " lowered to " + std::to_string(allowed) +
             ": this process may open " + std::to_string(openFiles) + " files");
    jobs = allowed;
  }
  fleet::ConnectionSlots slots;
  status = fleet::ReadConnectionSlots(slots);
  // Unknown connection figures do not stop the fleet; -j stays as the file limit left it.
  if (status != 0) {
    Complain("cannot read the server's connection figures (database status " +
             std::to_string(status) + "); -j " + std::to_string(jobs) + " kept");
  } else if (!names.empty()) {
    jobs = JobsForSlots(jobs, names.size(), slots);
  }

  fleet::RunPlan plan;
  plan.velqreg = velqreg;
  plan.user = command.user;
  plan.mode = command.mode;
  plan.terminals = names;
  plan.jobs = jobs;
  plan.timeoutSeconds = command.timeoutSeconds;
  plan.retries = command.retries;
  plan.canary = static_cast<size_t>(command.canary);
  plan.maxFailed = command.maxFailed;
  // The limit is a percentage of the terminal count, rounded down. For example, 10 percent of 25
  // terminals gives 250 / 100 = 2, so the third failure starts nothing new.
  if (command.maxFailedPercent) {
    plan.maxFailed = static_cast<long>(names.size()) * command.maxFailed / 100;
  }
  // The progress line is drawn only when standard error is a terminal that can show it.
  plan.progress = fleet::StderrIsTerminal();
  plan.readRow = fleet::ReadTerminalRow;

  // The dry run needs the database connection to read the rows. It sets no log paths and makes no
  // log folder.
  if (command.dryRun) {
    int dry = DryRun(plan);
    DbDisconnect();
    return dry;
  }

  // The shared run log that RunTranscript appends forwarded records to is set before any run
  // starts.
  LogPath = kLogPathText;
  LogBackupPath = kLogBackupPathText;
  if (!command.logDir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(command.logDir, error);
    std::filesystem::path dir = std::filesystem::absolute(command.logDir, error);
    std::filesystem::path files = std::filesystem::absolute(
        std::filesystem::path(kLoginFilePath).parent_path(), error);
    // The folder counts as made when it is a directory afterwards. files is the folder of the
    // login file, which each run's Files link points to.
    if (error || !std::filesystem::is_directory(dir)) {
      Complain("cannot make the log folder " + command.logDir);
      DbDisconnect();
      return kExitCannotRun;
    }
    plan.logDir = dir.lexically_normal().string();
    plan.filesFolder = files.lexically_normal().string();
  }

  // Returns once no run is going; results hold one entry per terminal in plan order, including
  // those never started.
  fleet::FleetRun run = fleet::RunFleet(plan);
  const std::vector<fleet::TerminalResult>& results = run.results;
  // Disconnected only after the fleet, since plan.readRow reads each terminal's row as its run
  // ends.
  DbDisconnect();

  // The report alone goes to standard output; every message goes to standard error.
  std::string report = command.json ? fleet::FormatJson(command.user, command.mode, results)
                                    : fleet::FormatTable(results);
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);

  size_t failed = 0;
  size_t notStarted = 0;
  bool unreadable = false;
  for (const fleet::TerminalResult& r : results) {
    if (!fleet::IsOk(r)) ++failed;
    if (std::string(fleet::ResultText(r)) == "not-started") ++notStarted;
    if (r.row.kind == fleet::RowKind::kUnreadable) unreadable = true;
  }
  int exitStatus = kExitAllOk;
  // A stop request comes first, then unreadable rows, then an early stop, then failures; for
  // example, SIGINT (2) returns 130.
  if (run.stopSignal != 0) {
    exitStatus = 128 + run.stopSignal;
  } else if (unreadable) {
    Complain("the database could not be read for every terminal; their outcome is unknown");
    exitStatus = kExitCannotRun;
  } else if (run.stoppedEarly) {
    // The terminals never started are counted apart from the failed ones in this message.
    Complain(std::to_string(failed - notStarted) + " of " + std::to_string(results.size()) +
             " terminal(s) failed, " + std::to_string(notStarted) + " not started");
    exitStatus = kExitStoppedEarly;
  } else if (failed > 0) {
    Complain(std::to_string(failed) + " of " + std::to_string(results.size()) + " terminal(s) failed");
    exitStatus = kExitSomeFailed;
  }

  if (!command.metricsFile.empty()) {
    fleet::FleetRunFacts facts;
    facts.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - fleetStart).count();
    facts.endedAt = Now();
    facts.exitStatus = exitStatus;
    // A successful fleet records its own end as the last success. Otherwise the last success is
    // taken from the metrics file about to be replaced, whose text is empty when it cannot be
    // read.
    if (exitStatus == kExitAllOk) {
      facts.lastSuccessAt = facts.endedAt;
    } else {
      std::string old;
      std::ifstream in(command.metricsFile, std::ios::binary);
      if (in) old.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      facts.lastSuccessAt = fleet::LastSuccessIn(old);
    }
    std::string why =
        fleet::WriteFileAtomically(command.metricsFile, fleet::FormatMetrics(results, facts));
    if (!why.empty()) {
      Complain("cannot write the metrics: " + why);
      // A failed metrics write changes only an all-ok status, which becomes 2; any other status is
      // kept.
      if (exitStatus == kExitAllOk) exitStatus = kExitCannotRun;
    }
  }
  return exitStatus;
}
