// Child processes and stop requests, behind one small boundary:
// process_posix.cpp and process_windows.cpp implement it. The calls speak
// of what a program wants done (start, ask to stop, kill, wait), never of
// signal numbers or handles.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// ---- Stop requests ---------------------------------------------------------
// A stop request is SIGTERM, SIGINT or SIGHUP on POSIX and a console
// control event on Windows (Ctrl+C, Ctrl+Break, the console's close, logoff,
// shutdown). Until CatchStopRequests is called they end the process at
// once, as usual. From that call on the first request is only noted:
// StopRequest reports it, WaitForChildren and every wait of the terminal
// connection end at once. A second request, or graceSeconds after the
// first, ends the process at once, as the first request ends a process
// that does not catch it.
void CatchStopRequests(int graceSeconds);

// The number of the first stop request since CatchStopRequests, or 0 when
// none came: its signal number on POSIX, on Windows the C runtime's number
// of the event (SIGINT for Ctrl+C, SIGBREAK for Ctrl+Break, SIGTERM for the
// others). A program that ends for it exits with 128 + this number.
int StopRequest();

// The number StopRequest gives in a child that ChildProcess::AskToStop
// asked to stop (SIGTERM on POSIX, SIGBREAK on Windows).
int AskedStopRequest();

// ---- Child processes -------------------------------------------------------

// How a child ended.
struct ChildEnd {
  bool exited = false;  // it exited by itself; exitStatus holds its status
  int exitStatus = -1;
  bool killed = false;  // Kill (or the end of its ChildProcess object) ended it
  int signal = 0;       // POSIX: the signal that ended it, when it did not exit
  // How it ended, in words: "exit status 3", "signal 15", "killed".
  std::string description;
};

// What to start.
struct ChildOptions {
  // true: a process group of its own (on Windows a console process group
  // and a job object of its own), so that AskToStop and Kill reach it and
  // whatever it starts, and a stop request of the console does not.
  // false: stays in this process's group and job (and ends with them).
  bool ownGroup = true;
  // The folder it starts in; empty: this process's.
  std::string workingFolder;
};

// One child process: standard input from the null device, standard output
// and standard error into pipes that WaitForChildren reads. A child still
// running when the object goes away is killed (everything it started with
// it) and reaped.
class ChildProcess {
 public:
  ChildProcess();
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts program (a path) with args (without the program's own name,
  // which is program). Returns an empty text, or why it could not be
  // started. Arguments pass as their bytes (on Windows quoted by the rules
  // of the C runtime's command-line parser).
  std::string Start(const std::string& program, const std::vector<std::string>& args,
                    const ChildOptions& options = ChildOptions());

  // True from a successful Start until WaitForChildren has seen it end.
  bool running() const;
  // A number that names the running child to the operating system (for
  // messages and tests), or 0.
  long id() const;

  // Asks the child's group to stop in order, as a stop request does
  // (SIGTERM on POSIX, Ctrl+Break on Windows). Nothing once it ended.
  void AskToStop();
  // Passes this process's stop request on to the child's group: the same
  // signal on POSIX, Ctrl+Break on Windows (the one event a program can
  // send to another console process group).
  void PassOnStop();
  // Ends the child and everything it started at once.
  void Kill();

  // What it wrote so far: the last bytes of standard output (at most
  // kKeptBytes; enough for its last line) and of standard error.
  static constexpr size_t kKeptBytes = 65536;
  const std::string& out() const;
  const std::string& err() const;
  // Valid once running() is false after a successful Start.
  const ChildEnd& end() const;

  struct State;  // the platform's record of the child

 private:
  friend void WaitForChildren(const std::vector<ChildProcess*>& children, double seconds);
  std::unique_ptr<State> state_;
};

// Waits at most seconds (0: only looks) until output of one of the children
// arrives, one of them ends or a stop request comes (after
// CatchStopRequests); reads the output that is there and notes the children
// that have ended (their running() turns false).
void WaitForChildren(const std::vector<ChildProcess*>& children, double seconds);

// How AskToStop and Kill reach a child, in words for messages to the
// operator ("SIGTERM" and "SIGKILL" on POSIX).
const char* AskToStopWords();
const char* KillWords();

// The folder of the running program, or empty when it cannot be told.
std::string OwnProgramFolder();

// The path of the program name in folder (name.exe on Windows).
std::string ProgramInFolder(const std::string& folder, const std::string& name);
