// The run's database in a test process: the process's one connection to the
// private server, made as the tool makes it (from a login file in a run root
// of its own), the status column of a terminal row, and db_probe, which runs
// one database step in a process of its own. The test links velq_db.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/kit/process.h"

// The DB_SYSTEM of the login file ConnectTestProcess writes.
inline constexpr const char* kTestDbSystem = "VQTEST";

// Connects this process once (later calls return the first status): lays
// out a run root, writes its login file with DB_SYSTEM kTestDbSystem,
// changes into its working folder, sets LogPath and runs DbConnect. Returns
// DbConnect's status, or -1 when the private server is not available (a
// test failure is then recorded). Use as ASSERT_EQ(ConnectTestProcess(), 0).
int ConnectTestProcess();

// The run root and its working folder made by ConnectTestProcess.
const std::string& TestRunRoot();
const std::string& TestWorkDir();

// The run log of the test run root.
std::string TestLogPath();

// The status column (TrmDst) of a terminal row as text: "NULL" when empty,
// "<no row>" when there is no row of that name.
std::string RowStatus(const std::string& terminal);

// Runs db_probe with args in workDir (a run root's working folder), pointed
// at the private server; env is added last, so its values win.
ProcessResult RunProbe(const std::vector<std::string>& args, const std::string& workDir,
                       const std::vector<std::pair<std::string, std::string>>& env = {});

// The value of "name=" in a probe's standard error; "?" when absent.
std::string ProbeValue(const ProcessResult& result, const std::string& name);
