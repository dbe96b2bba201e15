/*
 * Connects the test process to the private server once, the way the tool connects, and adds
 * helpers that read a terminal row's status and run db_probe against the same server. Setup lays
 * out a run root in a TempDir, writes its login file, changes into the working folder, sets the
 * log paths and schema name, and calls DbConnect. The root, working-folder and log-path accessors
 * all go through Setup, so whichever runs first does that work.
 */
#include "tests/kit/run_db.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "db/db_connection.h"
#include "support/run_log.h"
#include "support/run_state.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/test_db.h"
#include "tests/kit/text.h"

namespace {

struct ProcessSetup {
  TempDir root;
  std::string work;
  int status = -1;
};

// Made once per process; its run root is removed when the process ends.
ProcessSetup& Setup() {
  static ProcessSetup setup;
  static bool done = false;
  if (done) return setup;
  // done is set before any step, so a failed setup is not retried and later calls keep status -1.
  done = true;
  UseTestDbPort();
  setup.work = MakeRunRoot(setup.root.path());
  if (!WriteTestLoginFile(setup.root.path(), kTestDbSystem)) return setup;
  if (chdir(setup.work.c_str()) != 0) {
    ADD_FAILURE() << "cannot change into " << setup.work;
    return setup;
  }
  LogPath = kLogPathText;
  LogBackupPath = kLogBackupPathText;
  SchemaName = "Qxsystem";
  setup.status = DbConnect();
  return setup;
}

}  // namespace

int ConnectTestProcess() {
  if (!RequireTestDb()) return -1;
  return Setup().status;
}

const std::string& TestRunRoot() { return Setup().root.path(); }
const std::string& TestWorkDir() { return Setup().work; }

std::string TestLogPath() { return TestRunRoot() + "/Orvantis_php/log/VelqLog.txt"; }

std::string RowStatus(const std::string& terminal) {
  std::string row = TerminalRow(terminal);
  size_t at = 0;
  // Skips four tab-ended columns of "19990101000000\tnobody\tInit\t7\tNULL\t50\t0\n" to reach
  // TrmDst, giving "NULL". An empty or short row makes find give npos, and npos + 1 wraps to 0.
  for (int column = 0; column < 4 && at != std::string::npos; ++column) at = row.find('\t', at) + 1;
  if (at == 0 || at > row.size()) return "<no row>";
  return row.substr(at, row.find('\t', at) - at);
}

ProcessResult RunProbe(const std::vector<std::string>& args, const std::string& workDir,
                       const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> argv = {VELQ_DB_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.workingDir = workDir;
  options.env.emplace_back("MYSQL_TCP_PORT", std::to_string(TestDbPort()));
  options.env.insert(options.env.end(), env.begin(), env.end());
  options.timeLimitSeconds = 60;
  return RunProcess(argv, options);
}

std::string ProbeValue(const ProcessResult& result, const std::string& name) {
  const std::string key = name + "=";
  // Reads only the first line that starts with the key, so "rows=3" gives "3".
  for (const std::string& line : SplitLines(result.err)) {
    if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
  }
  return "?";
}
