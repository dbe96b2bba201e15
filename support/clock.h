// The two clocks of the tool: the calendar clock, which gives the stamps of
// the terminal row and the run log in local time, and a monotonic clock,
// which every wait bound is measured on, so that a calendar clock set back
// or forward neither stretches nor cuts a wait.
#pragma once

#include <cstdint>

// Calendar time in whole seconds since 1970-01-01 00:00 UTC.
int64_t CalendarSeconds();

// Milliseconds on a clock that only moves forward, at the pace of real time,
// from an arbitrary origin; only differences between two readings mean
// anything.
int64_t MonotonicMilliseconds();

// Seconds of the same monotonic clock (for deadlines that count in seconds).
double MonotonicSeconds();

// For tests: replaces the reader of either clock (nullptr: the platform's
// own again). The readers are plain functions, so a test can step a clock
// between two readings the code under test makes.
using ClockReader = int64_t (*)();
void SetClockReadersForTest(ClockReader calendarSeconds, ClockReader monotonicMilliseconds);
