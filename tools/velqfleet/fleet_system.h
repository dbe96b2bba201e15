// What velqfleet needs of the operating system beyond child processes
// (support/process.h): finding the program to run, the environment, the kind
// of its standard error, and standard output put aside. fleet_system_posix.cpp
// and fleet_system_windows.cpp implement the platform's part, fleet_system.cpp
// what both share.
#pragma once

#include <string>

namespace fleet {

// The name of the velqreg program in a folder or on PATH ("velqreg.exe" on
// Windows).
extern const char* const kVelqregProgram;

// Lets this process open as many files as the system allows it (each run
// holds two pipes). Returns the number it may open, or 0 when unknown or
// not limited so (Windows).
long RaiseOpenFileLimit();

// True when path names a file this process may execute.
bool IsExecutableFile(const std::string& path);

// The character between the folders of PATH (':' or ';').
extern const char kPathListSeparator;

// The file to try for name in one folder of PATH, or empty when the folder
// is skipped (an empty folder is the current one on POSIX, skipped on
// Windows).
std::string ProgramInFolder(const std::string& folder, const std::string& name);

// The first executable file name in the folders of PATH, or empty
// (fleet_system.cpp, on the two above).
std::string FindOnPath(const std::string& name);

// Value of an environment variable, or empty (fleet_system.cpp).
std::string EnvironmentValue(const char* name);

// True when standard error is a terminal (on Windows a console that shows
// escape sequences) and the progress line can be drawn there.
bool StderrIsTerminal();

// While an object of this class lives, what the process writes to standard
// output goes to standard error (for library calls that print their own
// messages on standard output, which here carries the results only).
class StdoutToStderr {
 public:
  StdoutToStderr();
  ~StdoutToStderr();
  StdoutToStderr(const StdoutToStderr&) = delete;
  StdoutToStderr& operator=(const StdoutToStderr&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace fleet
