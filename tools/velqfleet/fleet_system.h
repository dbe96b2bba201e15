// What velqfleet needs of the operating system, behind one small boundary:
// child processes with their output captured, waiting for them, signals,
// the program's own location and the kind of its standard error.
// fleet_system_posix.cpp implements it; velqfleet is POSIX-only for now.
#pragma once

#include <string>
#include <vector>

namespace fleet {

// How a child ended.
struct ChildEnd {
  bool exited = false;  // ended through exit(); exitStatus holds its status
  int exitStatus = -1;
  int signal = 0;       // the signal that ended it, when it did not exit
};

// One child process: started in a process group of its own, standard input
// from the null device, standard output and standard error into pipes that
// WaitForChildren reads. A child still running when the object goes away
// is killed (SIGKILL to its group) and reaped; the pipes are closed.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts program (a path) with args (without argv[0], which is program),
  // in workingFolder (empty: this process's). Returns an empty text, or why
  // it could not be started.
  std::string Start(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workingFolder = std::string());

  // True from a successful Start until the child has been reaped.
  bool running() const { return pid_ > 0; }
  // Sends sig to the child's process group (nothing once it was reaped).
  void Signal(int sig);

  // What it wrote so far: the last bytes of standard output (at most
  // kKeptBytes; enough for its last line) and of standard error.
  static constexpr size_t kKeptBytes = 65536;
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // Valid once running() is false after a successful Start.
  const ChildEnd& end() const { return end_; }

 private:
  friend void WaitForChildren(const std::vector<Child*>& children, double seconds);
  // Reads what is there without waiting; closes a pipe at its end.
  void Drain();
  // Reaps the child when it has ended; returns true then.
  bool Reap();
  void Close();

  int pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  ChildEnd end_;
};

// Installs the handlers WaitForChildren relies on (child ends) and those of
// the stop requests SIGINT, SIGTERM and SIGHUP, which from then on are only
// noted (StopSignal). Call once, before the first Start.
bool InstallSignalHandlers();

// Lets this process open as many files as the system allows it (each run
// holds two pipes). Returns the number it may open, or 0 when unknown.
long RaiseOpenFileLimit();

// The first stop request's signal number, or 0.
int StopSignal();

// Waits at most seconds (0: only looks) until output of one of the children
// arrives, one of them ends or a stop request comes; reads the output that
// is there and reaps the children that have ended (their running() turns
// false).
void WaitForChildren(const std::vector<Child*>& children, double seconds);

// The folder of the running program, or empty when it cannot be told.
std::string OwnProgramFolder();

// True when path names a file this process may execute.
bool IsExecutableFile(const std::string& path);

// The first executable file name in the folders of PATH, or empty.
std::string FindOnPath(const std::string& name);

// Value of an environment variable, or empty.
std::string EnvironmentValue(const char* name);

// True when standard error is a terminal.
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

// Signal numbers used by the runner.
extern const int kSignalTerminate;  // SIGTERM
extern const int kSignalKill;       // SIGKILL

}  // namespace fleet
