// Tool processes started by a test: run to the end with a bounded time and
// their output collected, or started in the background. Every one of them
// runs with the hosts-only resolver of hosts_only.h.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
  int exitStatus = -1;    // the exit status, or -1 when it did not exit normally
  int endSignal = 0;      // the signal that ended it, or 0
  bool timedOut = false;  // killed at the time limit
  std::string out;        // everything written to standard output
  std::string err;        // everything written to standard error
  double seconds = 0;     // wall-clock duration
};

struct ProcessOptions {
  std::string workingDir;                                  // empty: the current one
  std::vector<std::pair<std::string, std::string>> env;    // added to the environment; a later pair wins
  std::string input;                                       // written to standard input
  double timeLimitSeconds = 60;
  // Runs on a thread of its own with the child's process id while the child
  // runs (to act on it from outside: signals, faults of its peers); joined
  // before RunProcess returns. It must end by itself.
  std::function<void(pid_t)> whileRunning;
};

// Exit status of a child that could not set up the hosts-only resolver (it
// then says so on standard error and does not run the program).
inline constexpr int kNoResolverExit = 125;

// Runs argv (argv[0] a path) until it ends, or kills it at the time limit.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options);

// The programs under test (velqreg, velqlogin). By default those of this
// build, started directly. A build may point them elsewhere (see
// VELQ_TOOL_EMULATOR in tests/CMakeLists.txt): the Windows programs, started
// through Wine, whose text output ends its lines with CR LF. Either way they
// go through RunProcess and its hosts-only resolver.

// The command that starts the tool named name: [emulator] dir/name[suffix].
std::vector<std::string> ToolCommand(const std::string& name);

// True when the tools under test are Windows programs run under Wine. Where
// Wine behaves otherwise than Windows documents, a test says so and expects
// Wine's result for them.
bool ToolsUnderWine();

// text as the tools under test write it to standard output, standard error
// or the run log: every "\n" as their line end (CR LF in the Windows text
// mode, so a "\r\n" of a terminal's reply becomes "\r\r\n").
std::string ToolText(const std::string& text);

// An argument for the tools under test that they must see as the bytes of
// text: unchanged, or for the Windows programs each byte as the UTF-8 of
// its character in code page 1252. Wine reads a command line in the
// machine's character set (UTF-8) and hands it to the program in its ANSI
// code page, 1252, which holds Latin-1's printable characters as the same
// bytes but other characters from 0x80 to 0x9F (the euro sign at 0x80).
std::string ToolArgument(const std::string& text);

// text, read as code page 1252, in UTF-8.
std::string Cp1252ToUtf8(const std::string& text);

// A path of this machine as the tools under test take it on their command
// line: unchanged, or for the Windows programs as a path of Wine's drive Z:.
std::string ToolPath(const std::string& path);

// Starts argv (argv[0] a path) in the background with standard output and
// standard error written to the file outputPath. Returns its process id, or
// -1 when it could not be started; the caller reaps it.
pid_t StartProcess(const std::vector<std::string>& argv, const std::string& outputPath);
