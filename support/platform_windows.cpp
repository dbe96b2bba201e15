#include <windows.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>

#include "support/platform.h"

namespace {

// How a process ends that a console control event ends by default.
constexpr UINT kControlExitStatus = 0xC000013Au;  // STATUS_CONTROL_C_EXIT

// The first stop request's signal number (0 while none came) and the grace
// period after it.
std::atomic<int> StopSignal{0};
std::atomic<DWORD> StopGraceMilliseconds{1000};

// The signal number a console control event stands for.
int SignalOfEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: return SIGINT;
    case CTRL_BREAK_EVENT: return SIGBREAK;
    default: return SIGTERM;  // close, logoff, shutdown
  }
}

// Runs on a thread of its own for every control event. The first request is
// noted and the process is given the grace period; a second one ends it at
// once, like the default handling of the event.
BOOL WINAPI OnControlEvent(DWORD event) {
  int expected = 0;
  if (!StopSignal.compare_exchange_strong(expected, SignalOfEvent(event))) ExitProcess(kControlExitStatus);
  Sleep(StopGraceMilliseconds.load());  // a relative wait: the calendar clock does not move it
  ExitProcess(kControlExitStatus);
}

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

int64_t PlatformMonotonicMilliseconds() { return static_cast<int64_t>(GetTickCount64()); }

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

void PlatformCatchStopRequests(int graceSeconds) {
  StopGraceMilliseconds = graceSeconds > 0 ? static_cast<DWORD>(graceSeconds) * 1000u : 1000u;
  SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

int PlatformStopRequest() { return StopSignal.load(); }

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
