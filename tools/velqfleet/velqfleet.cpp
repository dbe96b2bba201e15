// velqfleet: runs velqreg for many terminals at once and reports each
// terminal's outcome, judged by velqreg's exit status and the terminal's
// row after the run.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "config/login_file.h"
#include "db/db_connection.h"
#include "tools/velqfleet/fleet_command_line.h"
#include "tools/velqfleet/fleet_report.h"
#include "tools/velqfleet/fleet_rows.h"
#include "tools/velqfleet/fleet_runner.h"
#include "tools/velqfleet/fleet_system.h"

namespace {

constexpr int kExitAllOk = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitCannotRun = 2;

void Complain(const std::string& text) { std::fprintf(stderr, "velqfleet: %s\n", text.c_str()); }

// The velqreg to run: --velqreg, else $VELQFLEET_VELQREG, else the one
// beside this program, else the first on PATH. Empty when none is found.
std::string FindVelqreg(const fleet::CommandLine& command, std::string& tried) {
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

}  // namespace

int main(int argc, char** argv) {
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

  std::string tried;
  std::string velqreg = FindVelqreg(command, tried);
  if (velqreg.empty()) {
    Complain("cannot find an executable velqreg (looked at " + tried + ")");
    return kExitCannotRun;
  }

  std::vector<std::string> names = command.terminals;
  if (command.source == fleet::Source::kFile) {
    std::string text;
    if (!ReadListFile(command.file, text)) {
      Complain("cannot read the terminal list " + command.file);
      return kExitCannotRun;
    }
    names = fleet::ParseTerminalList(text);
  }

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
  names = fleet::WithoutDuplicates(names);
  if (names.empty()) Complain("no terminals to run");

  fleet::RunPlan plan;
  plan.velqreg = velqreg;
  plan.user = command.user;
  plan.mode = command.mode;
  plan.terminals = names;
  plan.jobs = command.jobs;
  plan.timeoutSeconds = command.timeoutSeconds;
  plan.progress = fleet::StderrIsTerminal();
  plan.readRow = fleet::ReadTerminalRow;
  std::vector<fleet::TerminalResult> results = fleet::RunFleet(plan);
  DbDisconnect();

  std::string report = command.json ? fleet::FormatJson(command.user, command.mode, results)
                                    : fleet::FormatTable(results);
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);

  size_t failed = 0;
  bool unreadable = false;
  for (const fleet::TerminalResult& r : results) {
    if (!fleet::IsOk(r)) ++failed;
    if (r.row.kind == fleet::RowKind::kUnreadable) unreadable = true;
  }
  if (unreadable) {
    Complain("the database could not be read for every terminal; their outcome is unknown");
    return kExitCannotRun;
  }
  if (failed > 0) {
    Complain(std::to_string(failed) + " of " + std::to_string(results.size()) + " terminal(s) failed");
    return kExitSomeFailed;
  }
  return kExitAllOk;
}
