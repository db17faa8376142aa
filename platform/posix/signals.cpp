// Signal handlers that only record what arrived. SIGHUP counts as a lost
// line; SIGINT and SIGTERM as a request to end the run. The door looks at
// the record at its own checks, so every end of the run still passes
// through the exit procedure and the session files are written back. A
// hangup (SIGHUP) also reaches a program whose controlling terminal goes
// away.
//
// A broken pipe (SIGPIPE) is ignored: it comes from a write to a console
// stream whose reader has gone, which is the console's failure (the write
// fails with EPIPE, and the console reports 101), not the caller's. The
// caller's line never raises it (its sends ask for MSG_NOSIGNAL), and a
// caller who hangs up shows on that line as a lost carrier.
#include "platform/signals.h"

#include <csignal>

namespace kestravo::platform {
namespace {

volatile std::sig_atomic_t gHangup = 0;
volatile std::sig_atomic_t gStop = 0;  // the last SIGINT or SIGTERM, else 0

extern "C" void OnHangup(int /*signal*/) { gHangup = 1; }
extern "C" void OnStop(int signal) { gStop = signal; }

void Handle(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait on the caller's line returns at once, so the door
  // notices the signal without waiting out its time slice.
  action.sa_flags = 0;
  sigaction(signal, &action, nullptr);
}

void Ignore(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

class HostSignals final : public Signals {
 public:
  void Install() override {
    Handle(SIGHUP, OnHangup);
    Ignore(SIGPIPE);
    Handle(SIGINT, OnStop);
    Handle(SIGTERM, OnStop);
  }
  bool HangupSeen() override { return gHangup != 0; }
  StopRequest StopRequested() override {
    switch (gStop) {
      case SIGINT: return StopRequest::kInterrupt;
      case SIGTERM: return StopRequest::kTermination;
      default: return StopRequest::kNone;
    }
  }
};

}  // namespace

std::unique_ptr<Signals> MakeHostSignals() { return std::make_unique<HostSignals>(); }

}  // namespace kestravo::platform
