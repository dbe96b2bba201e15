// The fixture of the tests that drive the run's terminal steps in the test
// process (script engine, transfer): the process connected to the private
// server, a terminal row of each test's own in TerminalName, a run log in a
// folder of the test's own, and the run's process-wide state put back to
// how a run starts before and after every test. The test links
// velq_terminal and velq_testkit_db.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/run_log.h"
#include "support/run_state.h"
#include "support/string_list.h"
#include "db/terminal_status.h"
#include "terminal/command_script.h"
#include "terminal/qx_socket.h"
#include "tests/kit/run_db.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/test_db.h"

// No terminal connection; empty command script and entry lists; cursor,
// last reply, status, the last status recorded in the row and the count of
// read time-outs back at the start; no debug output.
inline void ResetRunState() {
  if (TerminalConnection != nullptr) SocketFree(TerminalConnection);
  TerminalConnection = nullptr;
  ListFree(&CommandScript);
  ListFree(&ValueList);
  ListFree(&TypeList);
  ListFree(&NameList);
  ScriptIndex = 0;
  LastReply.clear();
  RunStatus = 0;
  LastRecordedStatus = 0;
  RowWriteFailure = 0;
  ReadTimeoutsInRow = 0;
  DebugMode = false;
}

class RunStateTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(ConnectTestProcess(), 0); }

  // A table-driven test calls SetUp and TearDown again around each case.
  void SetUp() override {
    ResetRunState();
    TerminalName = NewTerminalRow("VQT");
    LogPath = dir_.File("VelqLog.txt");
    LogBackupPath = dir_.File("VelqLog.bak");
    std::remove(LogPath.c_str());
  }
  void TearDown() override { ResetRunState(); }

  // The run log written so far.
  std::string Log() const { return ReadFileBytes(LogPath); }

  TempDir dir_;
};
