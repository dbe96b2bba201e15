#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "support/platform.h"

namespace {

// An exclusive lock on one byte far behind any log's end. Windows locks
// are mandatory for the range they cover; a range no record ever reaches
// makes the lock advisory between the processes that take it.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFFu;

// Identity of the file behind a handle: volume and file index.
bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  if (!GetFileInformationByHandle(a, &first) || !GetFileInformationByHandle(b, &second)) return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

int64_t WallClockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t PlatformMonotonicMilliseconds() {
  // The performance counter rather than the tick count: the tick count moves
  // in steps of about 16 ms, too coarse for short waits measured on it.
  LARGE_INTEGER now{};
  LARGE_INTEGER frequency{};
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  const int64_t perSecond = frequency.QuadPart;
  return now.QuadPart / perSecond * 1000 + now.QuadPart % perSecond * 1000 / perSecond;
}

bool ToLocalTime(int64_t seconds, std::tm* out) {
  std::time_t t = static_cast<std::time_t>(seconds);
  // The C runtime's zone rule: TZ when it is set, else the system's zone.
  _tzset();
  std::tm result{};
  if (localtime_s(&result, &t) != 0) return false;
  *out = result;
  return true;
}

void PlatformSecureZero(void* data, size_t count) {
  if (count != 0) SecureZeroMemory(data, count);
}

// The C runtime appends in two steps (to the end, then write) and may cut
// a record into several writes for its line ends, so another process can
// write at the same offset between them. An exclusive lock on the byte the
// rotation locks as well makes the whole append one step between the
// processes that write the log.
bool PlatformAppendLog(std::FILE* log, const char* data, size_t size) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(log)));
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  bool locked = file != INVALID_HANDLE_VALUE && LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
  bool written = std::fwrite(data, 1, size, log) == size;
  written = std::fflush(log) == 0 && written;
  if (locked) UnlockFileEx(file, 0, 1, 0, &at);
  return written;
}

int PlatformRotateLog(std::FILE* log, const char* path, const char* backup) {
  HANDLE open = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(log)));
  if (open == INVALID_HANDLE_VALUE) return -1;
  // A second handle on the file at path carries the lock; it lets the file
  // be moved while it is open.
  HANDLE named = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return 1;  // no file at path any more
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (!LockFileEx(named, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    CloseHandle(named);
    return -1;
  }
  int result = 1;
  if (SameFile(open, named)) {
    // The C runtime opened the log without sharing its deletion, so the
    // file cannot be moved while the stream holds it. The record is on
    // disk already: the stream is moved to the null device (the caller
    // only closes it) and the file is moved, replacing the backup in one
    // step. Another run that holds the log open at this moment makes the
    // move fail; the next record that finds the log too large tries again.
    std::fflush(log);
    if (std::freopen("NUL", "a", log) == nullptr) {
      result = -1;
    } else {
      result = MoveFileExA(path, backup, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : -1;
    }
  }
  DWORD saved = GetLastError();
  UnlockFileEx(named, 0, 1, 0, &at);
  CloseHandle(named);
  SetLastError(saved);
  return result;
}
