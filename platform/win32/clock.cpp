// The clock on Windows: the local time (GetLocalTime, which follows the
// machine's time zone), Sleep, and GetTickCount64 for measuring waits.
#include "platform/clock.h"

#include "platform/win32/win32_calls.h"

namespace kestravo::platform {
namespace {

class HostClock final : public Clock {
 public:
  TimeOfDay Now() override {
    SYSTEMTIME local{};
    ::GetLocalTime(&local);
    return TimeOfDay{local.wHour, local.wMinute};
  }
  CalendarDate Today() override {
    SYSTEMTIME local{};
    ::GetLocalTime(&local);
    return CalendarDate{local.wYear, local.wMonth, local.wDay};
  }
  void Sleep(int milliseconds) override {
    if (milliseconds > 0) ::Sleep(static_cast<DWORD>(milliseconds));
  }
  std::int64_t Milliseconds() override { return static_cast<std::int64_t>(::GetTickCount64()); }
};

}  // namespace

std::unique_ptr<Clock> MakeHostClock() { return std::make_unique<HostClock>(); }

}  // namespace kestravo::platform
