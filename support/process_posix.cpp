// Child processes and stop requests on POSIX: a process group per child,
// signals for asking and killing, a self-pipe for every signal that must
// end a wait.
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>

#include "support/platform_posix.h"

extern char** environ;

namespace {

// ---- stop requests ----

// The first stop request's signal number, and the pipe whose read end
// becomes readable with it (and stays so), so that a wait on anything else
// can wait on it as well.
volatile std::sig_atomic_t StopSignal = 0;
int StopPipe[2] = {-1, -1};
unsigned StopGraceSeconds = 1;

const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Ends the process by the first request's signal (its default action).
void EndByStopSignal() {
  int sig = static_cast<int>(StopSignal);
  std::signal(sig, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  std::raise(sig);
  _exit(128 + sig);  // only if the default action did not end the process
}

void OnStopSignal(int sig) {
  if (StopSignal != 0) EndByStopSignal();
  StopSignal = sig;
  if (StopPipe[1] >= 0) {
    int saved = errno;
    const char byte = 1;
    ssize_t written = ::write(StopPipe[1], &byte, 1);
    (void)written;  // a full pipe is readable already
    errno = saved;
  }
  alarm(StopGraceSeconds);
}

void OnGraceOver(int) { EndByStopSignal(); }

// ---- child ends ----

// Written by the SIGCHLD handler, read by WaitForChildren: a child's end
// wakes its poll without a race.
int ChildWake[2] = {-1, -1};

void OnChildEnd(int) {
  int saved = errno;
  char byte = 0;
  ssize_t ignored = ::write(ChildWake[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

bool WatchChildEnds() {
  if (ChildWake[0] >= 0) return true;
  if (::pipe2(ChildWake, O_CLOEXEC | O_NONBLOCK) != 0) {
    ChildWake[0] = ChildWake[1] = -1;
    return false;
  }
  struct sigaction child {};
  child.sa_handler = OnChildEnd;
  sigemptyset(&child.sa_mask);
  child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  return ::sigaction(SIGCHLD, &child, nullptr) == 0;
}

void EmptyChildWake() {
  char buffer[256];
  while (ChildWake[0] >= 0 && ::read(ChildWake[0], buffer, sizeof buffer) > 0) {
  }
}

// Appends what fd has without waiting, keeping the last kKeptBytes; returns
// false at its end or on an error other than "nothing there now".
bool ReadAvailable(int fd, std::string& into) {
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      if (into.size() > 2 * ChildProcess::kKeptBytes) into.erase(0, into.size() - ChildProcess::kKeptBytes);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Spawn attributes and file actions, released when they go out of scope.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool attrReady = false;
  bool actionsReady = false;
  ~SpawnSetup() {
    if (attrReady) posix_spawnattr_destroy(&attr);
    if (actionsReady) posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

void CatchStopRequests(int graceSeconds) {
  if (StopPipe[0] < 0 && ::pipe2(StopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    StopPipe[0] = StopPipe[1] = -1;
  }
  StopGraceSeconds = graceSeconds > 0 ? static_cast<unsigned>(graceSeconds) : 1u;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
  action.sa_flags = 0;  // no restart: a blocking call returns with EINTR
  for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
  struct sigaction grace {};
  grace.sa_handler = OnGraceOver;
  sigemptyset(&grace.sa_mask);
  sigaction(SIGALRM, &grace, nullptr);
}

int StopRequest() { return static_cast<int>(StopSignal); }

int AskedStopRequest() { return SIGTERM; }

int PosixStopDescriptor() { return StopPipe[0]; }

struct ChildProcess::State {
  pid_t pid = -1;
  int outFd = -1;
  int errFd = -1;
  bool ownGroup = true;
  bool killSent = false;
  std::string out;
  std::string err;
  ChildEnd end;

  void Drain() {
    if (outFd >= 0 && !ReadAvailable(outFd, out)) CloseFd(outFd);
    if (errFd >= 0 && !ReadAvailable(errFd, err)) CloseFd(errFd);
  }

  // Sends sig to the child's group, or to the child alone when it shares
  // this process's group.
  void Send(int sig) {
    if (pid > 0) ::kill(ownGroup ? -pid : pid, sig);
  }

  // Notes the child's end when it has ended; returns true then.
  bool Reap() {
    if (pid <= 0) return false;
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done != pid) return false;
    end.exited = WIFEXITED(status);
    end.exitStatus = end.exited ? WEXITSTATUS(status) : -1;
    int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    end.signal = sig;
    end.killed = killSent && sig == SIGKILL;
    end.description = end.exited ? "exit status " + std::to_string(end.exitStatus)
                      : end.killed ? std::string("killed")
                                   : "signal " + std::to_string(sig);
    pid = -1;
    // What it wrote before it ended is in the pipes now; a process it left
    // behind that still holds them is not waited for.
    Drain();
    CloseFd(outFd);
    CloseFd(errFd);
    return true;
  }
};

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}

ChildProcess::~ChildProcess() {
  if (state_->pid > 0) {
    state_->Send(SIGKILL);
    int status = 0;
    while (::waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  CloseFd(state_->outFd);
  CloseFd(state_->errFd);
}

std::string ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                const ChildOptions& options) {
  State& s = *state_;
  if (s.pid > 0) return "a child is running already";
  if (!WatchChildEnds()) return std::strerror(errno);
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return std::strerror(errno);
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    std::string why = std::strerror(errno);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return why;
  }
  std::vector<std::string> argvText;
  argvText.push_back(program);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  int error = posix_spawnattr_init(&setup.attr);
  setup.attrReady = error == 0;
  if (error == 0) error = posix_spawn_file_actions_init(&setup.actions);
  setup.actionsReady = setup.attrReady && error == 0;
  // The child starts with the default handling of every signal this
  // process catches, and nothing blocked.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE, SIGALRM}) sigaddset(&defaults, sig);
  sigset_t noMask;
  sigemptyset(&noMask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.ownGroup) flags |= POSIX_SPAWN_SETPGROUP;
  if (error == 0) error = posix_spawnattr_setflags(&setup.attr, flags);
  if (error == 0 && options.ownGroup) error = posix_spawnattr_setpgroup(&setup.attr, 0);
  if (error == 0) error = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  if (error == 0) error = posix_spawnattr_setsigmask(&setup.attr, &noMask);
  if (error == 0) error = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&setup.actions, outPipe[1], 1);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&setup.actions, errPipe[1], 2);
  if (error == 0 && !options.workingFolder.empty()) {
    error = posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingFolder.c_str());
  }
  pid_t pid = -1;
  if (error == 0) error = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (error != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return std::strerror(error);
  }
  s.outFd = outPipe[0];
  s.errFd = errPipe[0];
  for (int fd : {s.outFd, s.errFd}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  s.pid = pid;
  s.ownGroup = options.ownGroup;
  s.killSent = false;
  s.out.clear();
  s.err.clear();
  s.end = ChildEnd{};
  return "";
}

bool ChildProcess::running() const { return state_->pid > 0; }
long ChildProcess::id() const { return state_->pid > 0 ? static_cast<long>(state_->pid) : 0; }

void ChildProcess::AskToStop() { state_->Send(SIGTERM); }

void ChildProcess::PassOnStop() { state_->Send(StopSignal != 0 ? static_cast<int>(StopSignal) : SIGTERM); }

const char* AskToStopWords() { return "SIGTERM"; }
const char* KillWords() { return "SIGKILL"; }

void ChildProcess::Kill() {
  if (state_->pid <= 0) return;
  state_->killSent = true;
  state_->Send(SIGKILL);
}

const std::string& ChildProcess::out() const { return state_->out; }
const std::string& ChildProcess::err() const { return state_->err; }
const ChildEnd& ChildProcess::end() const { return state_->end; }

void WaitForChildren(const std::vector<ChildProcess*>& children, double seconds) {
  std::vector<pollfd> fds;
  fds.push_back({ChildWake[0], POLLIN, 0});
  fds.push_back({StopPipe[0], POLLIN, 0});
  for (ChildProcess* child : children) {
    ChildProcess::State& s = *child->state_;
    if (s.outFd >= 0) fds.push_back({s.outFd, POLLIN, 0});
    if (s.errFd >= 0) fds.push_back({s.errFd, POLLIN, 0});
  }
  // A child that ended before this call is found without waiting.
  bool ended = false;
  for (ChildProcess* child : children) ended = child->state_->Reap() || ended;
  if (!ended && StopSignal == 0) {
    int ms = seconds <= 0 ? 0 : static_cast<int>(std::ceil(std::min(seconds, 1e6) * 1000));
    ::poll(fds.data(), fds.size(), ms);
  }
  EmptyChildWake();
  for (ChildProcess* child : children) {
    child->state_->Drain();
    child->state_->Reap();
  }
}

std::string OwnProgramFolder() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string text(path, static_cast<size_t>(n));
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash == 0 ? 1 : slash);
}

std::string ProgramInFolder(const std::string& folder, const std::string& name) { return folder + "/" + name; }
