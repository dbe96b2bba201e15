/*
 * Each clock reads a test reader, if one is stored, from an atomic; otherwise it reads the
 * platform source. MonotonicSeconds divides the milliseconds by 1000, so 1500 ms gives 1.5.
 */
#include "support/clock.h"

#include <atomic>

#include "support/platform.h"

namespace {

std::atomic<ClockReader> CalendarReader{nullptr};
std::atomic<ClockReader> MonotonicReader{nullptr};

}  // namespace

int64_t CalendarSeconds() {
  ClockReader reader = CalendarReader.load();
  return reader != nullptr ? reader() : WallClockSeconds();
}

int64_t MonotonicMilliseconds() {
  ClockReader reader = MonotonicReader.load();
  return reader != nullptr ? reader() : PlatformMonotonicMilliseconds();
}

double MonotonicSeconds() { return static_cast<double>(MonotonicMilliseconds()) / 1000.0; }

// A null pointer for either reader restores that clock's platform source.
void SetClockReadersForTest(ClockReader calendarSeconds, ClockReader monotonicMilliseconds) {
  CalendarReader.store(calendarSeconds);
  MonotonicReader.store(monotonicMilliseconds);
}
