/*
 * Answers time and date from the host's local wall clock, read afresh at each call, and elapsed
 * milliseconds from a separate monotonic clock.
 */
#include "platform/clock.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>

namespace kestravo::platform {
namespace {

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

class HostClock final : public Clock {
 public:
  TimeOfDay Now() override {
    const std::tm local = LocalNow();
    return TimeOfDay{local.tm_hour, local.tm_min};
  }
  CalendarDate Today() override {
    const std::tm local = LocalNow();
    // tm counts years from 1900 and months from 0: 99 and 11 become December 1999.
    return CalendarDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  }
  void Sleep(int milliseconds) override {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  std::int64_t Milliseconds() override {
    // Only the difference of two results has meaning; setting the host's time does not disturb it.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

std::unique_ptr<Clock> MakeHostClock() { return std::make_unique<HostClock>(); }

}  // namespace kestravo::platform
