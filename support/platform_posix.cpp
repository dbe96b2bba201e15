#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "support/platform.h"
#include "support/platform_posix.h"

namespace {

// The first stop request's signal number, and the pipe whose read end
// becomes readable with it, so that a wait on a socket can wait on both.
volatile std::sig_atomic_t StopSignal = 0;
int StopPipe[2] = {-1, -1};
unsigned StopGraceSeconds = 0;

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
    const char byte = 1;
    ssize_t written = ::write(StopPipe[1], &byte, 1);
    (void)written;  // a full pipe is readable already
  }
  alarm(StopGraceSeconds);  // Linux counts it on the monotonic clock
}

void OnGraceOver(int) { EndByStopSignal(); }

}  // namespace

int64_t WallClockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t PlatformMonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool ToLocalTime(int64_t seconds, std::tm* out) {
  std::time_t t = static_cast<std::time_t>(seconds);
  tzset();
  std::tm result{};
  if (localtime_r(&t, &result) == nullptr) return false;
  *out = result;
  return true;
}

void PlatformSecureZero(void* data, size_t count) {
  if (count != 0) explicit_bzero(data, count);
}

void PlatformCatchStopRequests(int graceSeconds) {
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

int PlatformStopRequest() { return static_cast<int>(StopSignal); }

int PosixStopDescriptor() { return StopPipe[0]; }

int PlatformRotateLog(std::FILE* log, const char* path, const char* backup) {
  int fd = ::fileno(log);
  if (fd < 0) return -1;
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return -1;
  int result = 1;
  struct stat open {};
  struct stat named {};
  if (::fstat(fd, &open) != 0) {
    result = -1;
  } else if (::stat(path, &named) == 0 && named.st_dev == open.st_dev &&
             named.st_ino == open.st_ino) {
    // rename replaces the backup in one step: there is no moment without
    // one, and no second rotation can remove the one just made.
    result = std::rename(path, backup) == 0 ? 0 : -1;
  }
  int saved = errno;
  ::flock(fd, LOCK_UN);
  errno = saved;
  return result;
}
