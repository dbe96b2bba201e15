#include "tools/velqfleet/fleet_system.h"

#include <windows.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fleet {

const char* const kVelqregProgram = "velqreg.exe";

// Handles of pipes and processes are not limited per process as POSIX
// limits descriptors.
long RaiseOpenFileLimit() { return 0; }

bool IsExecutableFile(const std::string& path) {
  if (path.empty()) return false;
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  // Each folder of PATH in turn (separated by ';'); empty ones are skipped.
  const char* folder = path;
  for (;;) {
    const char* end = std::strchr(folder, ';');
    size_t length = end != nullptr ? static_cast<size_t>(end - folder) : std::strlen(folder);
    std::string candidate(folder, length);
    if (!candidate.empty()) {
      if (candidate.back() != '\\' && candidate.back() != '/') candidate.push_back('\\');
      candidate.append(name);
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (end == nullptr) return "";
    folder = end + 1;
  }
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// The progress line redraws itself with "\r" and the erase-line sequence
// ESC [ K, which a console shows only with its virtual-terminal processing
// on: a console without it gets no progress line.
bool StderrIsTerminal() {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(err, &mode) == 0) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

StdoutToStderr::StdoutToStderr() {
  std::fflush(stdout);
  saved_ = _dup(1);
  if (saved_ >= 0) _dup2(2, 1);
}

StdoutToStderr::~StdoutToStderr() {
  std::fflush(stdout);
  if (saved_ >= 0) {
    _dup2(saved_, 1);
    _close(saved_);
  }
}

}  // namespace fleet
