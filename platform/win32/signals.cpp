// Requests from outside on Windows: the console control handler. Ctrl+C is
// the interrupt, Ctrl+Break the termination; closing the console window,
// logging off and shutting down are a hangup (a lost carrier at the door's
// next check). Each sets the stop event too, so that a wait on the caller's
// line ends at once.
//
// Windows ends the process once the handler returns from a close, log-off
// or shut-down event; the handler holds that event for a few seconds so
// that the run can still reach its exit procedure and write the session
// files back (the process ends with the run, whichever comes first).
#include "platform/signals.h"

#include <atomic>

#include "platform/win32/win32_calls.h"

namespace kestravo::platform {
namespace {

std::atomic<bool> gHangup{false};
std::atomic<int> gStop{0};  // a StopRequest value

constexpr DWORD kCloseGraceMs = 4000;

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      gStop = static_cast<int>(StopRequest::kInterrupt);
      ::SetEvent(win32::StopRequestEvent());
      return TRUE;
    case CTRL_BREAK_EVENT:
      gStop = static_cast<int>(StopRequest::kTermination);
      ::SetEvent(win32::StopRequestEvent());
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      gHangup = true;
      ::SetEvent(win32::StopRequestEvent());
      ::Sleep(kCloseGraceMs);
      return TRUE;
    default: return FALSE;
  }
}

class HostSignals final : public Signals {
 public:
  void Install() override {
    (void)win32::StopRequestEvent();
    ::SetConsoleCtrlHandler(OnControl, TRUE);
  }
  bool HangupSeen() override { return gHangup; }
  StopRequest StopRequested() override { return static_cast<StopRequest>(gStop.load()); }
};

}  // namespace

std::unique_ptr<Signals> MakeHostSignals() { return std::make_unique<HostSignals>(); }

}  // namespace kestravo::platform
