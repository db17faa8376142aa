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

#include <pthread.h>
#include <time.h>

#include <csignal>

#include "platform/posix/signal_wait.h"

namespace kestravo::platform {
namespace {

volatile std::sig_atomic_t gHangup = 0;
volatile std::sig_atomic_t gStop = 0;  // the last SIGINT or SIGTERM, else 0

// Set once by Install: the recorded signals, and the mask a wait lets them
// in with.
sigset_t gHeld;
sigset_t gWaitMask;
bool gHolding = false;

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

// Lets in the held signals that are pending, so that their handlers record
// them now: unblocking delivers them before the call returns.
void LetPendingIn() {
  if (!gHolding) return;
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return;
  bool any = false;
  for (const int signal : {SIGHUP, SIGINT, SIGTERM}) any = any || sigismember(&pending, signal) == 1;
  if (!any) return;
  pthread_sigmask(SIG_UNBLOCK, &gHeld, nullptr);
  pthread_sigmask(SIG_BLOCK, &gHeld, nullptr);
}

class HostSignals final : public Signals {
 public:
  void Install() override {
    Handle(SIGHUP, OnHangup);
    Ignore(SIGPIPE);
    Handle(SIGINT, OnStop);
    Handle(SIGTERM, OnStop);
    if (gHolding) return;
    sigemptyset(&gHeld);
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&gHeld, signal);
    if (pthread_sigmask(SIG_BLOCK, &gHeld, &gWaitMask) != 0) return;
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) sigdelset(&gWaitMask, signal);
    gHolding = true;
  }
  bool HangupSeen() override {
    LetPendingIn();
    return gHangup != 0;
  }
  StopRequest StopRequested() override {
    LetPendingIn();
    switch (gStop) {
      case SIGINT: return StopRequest::kInterrupt;
      case SIGTERM: return StopRequest::kTermination;
      default: return StopRequest::kNone;
    }
  }
};

}  // namespace

std::unique_ptr<Signals> MakeHostSignals() { return std::make_unique<HostSignals>(); }

namespace posix {

int PollLettingSignalsIn(pollfd* fds, nfds_t count, int milliseconds) {
  timespec limit{};
  limit.tv_sec = milliseconds / 1000;
  limit.tv_nsec = static_cast<long>(milliseconds % 1000) * 1'000'000L;
  return ::ppoll(fds, count, milliseconds < 0 ? nullptr : &limit, gHolding ? &gWaitMask : nullptr);
}

bool StopOrHangupRecorded() {
  LetPendingIn();
  return gStop != 0 || gHangup != 0;
}

}  // namespace posix
}  // namespace kestravo::platform
