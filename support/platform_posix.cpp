#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "support/platform.h"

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

// The stream's descriptor is in append mode and its buffer holds the whole
// record, so the record reaches the file in one write at its end, which no
// other append can split.
bool PlatformAppendLog(std::FILE* log, const char* data, size_t size) {
  bool written = std::fwrite(data, 1, size, log) == size;
  return std::fflush(log) == 0 && written;
}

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
