// velqfleet runs for the end-to-end tests: a run root with its login file
// in which velqfleet is started, the run itself (with the private server's
// port), and the masks that make its output comparable.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/kit/process.h"
#include "tests/kit/temp_dir.h"

// The header line of velqfleet's result table.
inline const std::string kFleetHeader =
    "terminal\tresult\texit\tlast_line\ttrmdst\ttrmdac\tseconds\tattempts\tmeaning\n";

// Durations: the seventh field of a table line, or the JSON "seconds"
// value, as <s>.
std::string MaskSeconds(const std::string& text);

// The stamp of a row a run has written as <stamp>; the initial row stays as
// it is.
std::string MaskStamp(const std::string& row);

// A row a run has ended with the given TrmDst text, masked by MaskStamp.
std::string Ended(const std::string& status);

// A run root with its login file (the test server's user, DB_SYSTEM
// FLEET), in which velqfleet is started.
class FleetRoot {
 public:
  FleetRoot();
  const std::string& work() const { return work_; }
  std::string File(const std::string& name) const { return root_.File(name); }
  std::string Log() const { return ReadFileBytes(root_.File("Orvantis_php/log/VelqLog.txt")); }

 private:
  TempDir root_;
  std::string work_;
};

// Runs velqfleet (the tool under test, see ToolCommand) in root's working
// folder against the test server.
// whileRunning as in ProcessOptions.
ProcessResult RunVelqfleet(const FleetRoot& root, const std::vector<std::string>& args,
                           double timeLimit,
                           const std::vector<std::pair<std::string, std::string>>& env = {},
                           std::function<void(pid_t)> whileRunning = nullptr);

// Writes a /bin/sh script to path and makes it executable; false (with a
// test failure recorded) when that fails.
bool WriteScript(const std::string& path, const std::string& body);

// The fleet servers belong to their tests: empties the terminal table and
// leaves one location, so every transfer sends one setting.
void ResetFleetTables();
