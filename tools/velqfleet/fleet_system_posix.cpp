#include "tools/velqfleet/fleet_system.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  return limit.rlim_cur == RLIM_INFINITY ? 0 : static_cast<long>(limit.rlim_cur);
}

bool IsExecutableFile(const std::string& path) {
  return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  // Each folder of PATH in turn; an empty one is the current folder.
  const char* folder = path;
  for (;;) {
    const char* end = std::strchr(folder, ':');
    size_t length = end != nullptr ? static_cast<size_t>(end - folder) : std::strlen(folder);
    std::string candidate(folder, length);
    if (candidate.empty()) candidate.push_back('.');
    candidate.push_back('/');
    candidate.append(name);
    if (IsExecutableFile(candidate)) return candidate;
    if (end == nullptr) return "";
    folder = end + 1;
  }
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

bool StderrIsTerminal() { return ::isatty(2) == 1; }

StdoutToStderr::StdoutToStderr() {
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
