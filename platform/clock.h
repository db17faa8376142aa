// The clock: local time of day, and waiting.
#pragma once

#include <cstdint>
#include <memory>

namespace kestravo::platform {

struct CalendarDate {
  int year = 1980;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
};

struct TimeOfDay {
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The local time of day; seconds are not kept.
  virtual TimeOfDay Now() = 0;
  // The local date.
  virtual CalendarDate Today() = 0;
  // Waits the given number of milliseconds.
  virtual void Sleep(int milliseconds) = 0;
  // Milliseconds from a fixed start, for measuring waits: steady, never set
  // back with the time of day.
  virtual std::int64_t Milliseconds() = 0;
};

std::unique_ptr<Clock> MakeHostClock();

}  // namespace kestravo::platform
