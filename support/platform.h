// The operating-system services the support layer needs, behind one small
// boundary: platform_posix.cpp implements it here, a platform_windows.cpp
// can stand beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Current calendar time in whole seconds of the wall clock.
int64_t WallClockSeconds();

// Converts seconds of the wall clock to local time (the process's time zone
// and daylight-saving rule; TZ is respected). Returns true and fills *out on
// success, false (and *out untouched) when the conversion fails.
bool ToLocalTime(int64_t seconds, std::tm* out);

// Overwrites count bytes at data with zero in a way the compiler may not
// drop, even when the memory is never read again (for keys and passwords).
void PlatformSecureZero(void* data, size_t count);
