#include "tools/velqfleet/fleet_system.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace fleet {

const int kSignalTerminate = SIGTERM;
const int kSignalKill = SIGKILL;

namespace {

// Written by the signal handlers, read by WaitForChildren: a child's end or
// a stop request wakes its poll without a race.
int WakeRead = -1;
int WakeWrite = -1;
volatile sig_atomic_t FirstStopSignal = 0;

void Wake() {
  int saved = errno;
  char byte = 0;
  ssize_t ignored = ::write(WakeWrite, &byte, 1);
  (void)ignored;
  errno = saved;
}

void OnChildEnd(int) { Wake(); }

void OnStopRequest(int sig) {
  if (FirstStopSignal == 0) FirstStopSignal = sig;
  Wake();
}

void EmptyWakePipe() {
  char buffer[256];
  while (::read(WakeRead, buffer, sizeof buffer) > 0) {
  }
}

// Appends what fd has without waiting; returns false at its end or on an
// error other than "nothing there now".
bool ReadAvailable(int fd, std::string& into) {
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      if (into.size() > 2 * Child::kKeptBytes) into.erase(0, into.size() - Child::kKeptBytes);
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

Child::~Child() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  Close();
}

void Child::Close() {
  CloseFd(outFd_);
  CloseFd(errFd_);
}

std::string Child::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workingFolder) {
  if (pid_ > 0) return "a child is running already";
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
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE}) sigaddset(&defaults, sig);
  sigset_t noMask;
  sigemptyset(&noMask);
  if (error == 0) {
    error = posix_spawnattr_setflags(
        &setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  if (error == 0) error = posix_spawnattr_setpgroup(&setup.attr, 0);
  if (error == 0) error = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  if (error == 0) error = posix_spawnattr_setsigmask(&setup.attr, &noMask);
  if (error == 0) {
    error = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (error == 0) error = posix_spawn_file_actions_adddup2(&setup.actions, outPipe[1], 1);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&setup.actions, errPipe[1], 2);
  if (error == 0 && !workingFolder.empty()) {
    error = posix_spawn_file_actions_addchdir_np(&setup.actions, workingFolder.c_str());
  }
  pid_t pid = -1;
  if (error == 0) {
    error = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (error != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return std::strerror(error);
  }
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  for (int fd : {outFd_, errFd_}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  pid_ = pid;
  out_.clear();
  err_.clear();
  end_ = ChildEnd{};
  return "";
}

void Child::Signal(int sig) {
  if (pid_ > 0) ::kill(-pid_, sig);
}

void Child::Drain() {
  if (outFd_ >= 0 && !ReadAvailable(outFd_, out_)) CloseFd(outFd_);
  if (errFd_ >= 0 && !ReadAvailable(errFd_, err_)) CloseFd(errFd_);
}

bool Child::Reap() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done != pid_) return false;
  end_.exited = WIFEXITED(status);
  end_.exitStatus = end_.exited ? WEXITSTATUS(status) : -1;
  end_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  pid_ = -1;
  // What it wrote before it ended is in the pipes now; a process it left
  // behind that still holds them is not waited for.
  Drain();
  Close();
  return true;
}

bool InstallSignalHandlers() {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  WakeRead = wake[0];
  WakeWrite = wake[1];
  struct sigaction child {};
  child.sa_handler = OnChildEnd;
  sigemptyset(&child.sa_mask);
  child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  struct sigaction stop {};
  stop.sa_handler = OnStopRequest;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;
  return ::sigaction(SIGCHLD, &child, nullptr) == 0 && ::sigaction(SIGINT, &stop, nullptr) == 0 &&
         ::sigaction(SIGTERM, &stop, nullptr) == 0 && ::sigaction(SIGHUP, &stop, nullptr) == 0;
}

int StopSignal() { return FirstStopSignal; }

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

void WaitForChildren(const std::vector<Child*>& children, double seconds) {
  std::vector<pollfd> fds;
  fds.push_back({WakeRead, POLLIN, 0});
  for (Child* child : children) {
    if (child->outFd_ >= 0) fds.push_back({child->outFd_, POLLIN, 0});
    if (child->errFd_ >= 0) fds.push_back({child->errFd_, POLLIN, 0});
  }
  // A child that ended before this call is found without waiting.
  bool ended = false;
  for (Child* child : children) ended = child->Reap() || ended;
  if (!ended && FirstStopSignal == 0) {
    int ms = seconds <= 0 ? 0 : static_cast<int>(std::ceil(seconds * 1000));
    ::poll(fds.data(), fds.size(), ms);
  }
  EmptyWakePipe();
  for (Child* child : children) {
    child->Drain();
    child->Reap();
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
