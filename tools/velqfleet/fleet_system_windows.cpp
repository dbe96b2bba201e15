#include "tools/velqfleet/fleet_system.h"

#include <windows.h>
#include <io.h>

#include <cstdio>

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

const char kPathListSeparator = ';';

std::string ProgramInFolder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return "";
  const char last = folder.back();
  return folder + (last == '\\' || last == '/' ? "" : "\\") + name;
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
