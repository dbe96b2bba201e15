// The operating-system services the support layer needs, behind one small
// boundary: platform_posix.cpp and platform_windows.cpp implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

// Current calendar time in whole seconds of the wall clock (read it through
// CalendarSeconds of support/clock.h).
int64_t WallClockSeconds();

// Milliseconds of the system's monotonic clock, which a change of the
// calendar clock does not move (read it through MonotonicMilliseconds of
// support/clock.h).
int64_t PlatformMonotonicMilliseconds();

// Converts seconds of the wall clock to local time (the process's time zone
// and daylight-saving rule; TZ is respected). Returns true and fills *out on
// success, false (and *out untouched) when the conversion fails.
bool ToLocalTime(int64_t seconds, std::tm* out);

// Overwrites count bytes at data with zero in a way the compiler may not
// drop, even when the memory is never read again (for keys and passwords).
void PlatformSecureZero(void* data, size_t count);

// Stop requests and child processes: support/process.h.

// Appends size bytes at data to log (opened for appending, its buffer large
// enough to hold them) and flushes them, as one piece: records that other
// processes append to the same file at the same time never overlap, split
// or overwrite it. Returns true when every byte was written.
bool PlatformAppendLog(std::FILE* log, const char* data, size_t size);

// Moves the log at path to backup, replacing backup in one step, when the
// file at path is still the open file log (so a file that another process
// has rotated meanwhile is left alone). The check and the move are made
// under an exclusive advisory lock on log, which is released again before
// the call returns. Returns 0 when moved, 1 when the file at path is another
// one (or none), -1 when the lock, the check or the move failed.
int PlatformRotateLog(std::FILE* log, const char* path, const char* backup);
