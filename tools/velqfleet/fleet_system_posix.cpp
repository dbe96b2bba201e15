/*
 * POSIX side of fleet_system.h: the descriptor limit through getrlimit and setrlimit, executable
 * checks through access, and standard output moved onto standard error with dup and dup2.
 */
#include "tools/velqfleet/fleet_system.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace fleet {

const char* const kVelqregProgram = "velqreg";

long RaiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // A soft limit raised to an unlimited hard limit is reported as 0, the same as an unknown one.
  return limit.rlim_cur == RLIM_INFINITY ? 0 : static_cast<long>(limit.rlim_cur);
}

bool IsExecutableFile(const std::string& path) {
  return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

const char kPathListSeparator = ':';

std::string ProgramInFolder(const std::string& folder, const std::string& name) {
  return (folder.empty() ? std::string(".") : folder) + "/" + name;
}

bool StderrIsTerminal() { return ::isatty(2) == 1; }

StdoutToStderr::StdoutToStderr() {
  // The flush sends output buffered before the switch to the real standard output, not to standard
  // error.
  std::fflush(stdout);
  saved_ = ::dup(1);
  if (saved_ >= 0) ::dup2(2, 1);
}

StdoutToStderr::~StdoutToStderr() {
  std::fflush(stdout);
  if (saved_ >= 0) {
    ::dup2(saved_, 1);
    ::close(saved_);
  }
}

}  // namespace fleet
