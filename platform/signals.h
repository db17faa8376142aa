// Requests from outside the run: a hangup, an interrupt, a termination.
//
// The host only records what arrived; the door looks at the record at its
// own checks. A hangup never kills the run: it shows as a lost carrier at
// the next check, so the session files are still written back. An interrupt
// or a termination request ends the run through the exit procedure.
#pragma once

#include <memory>

namespace kestravo::platform {

// A request to end the run, from outside.
enum class StopRequest {
  kNone,
  kInterrupt,    // the sysop's interrupt key
  kTermination,  // a request to terminate
};

class Signals {
 public:
  virtual ~Signals() = default;
  // Starts recording; before this the host's defaults are in force.
  virtual void Install() = 0;
  // True once a hangup (the line or the console gone) has arrived.
  virtual bool HangupSeen() = 0;
  // The last stop request that arrived, else kNone.
  virtual StopRequest StopRequested() = 0;
};

std::unique_ptr<Signals> MakeHostSignals();

}  // namespace kestravo::platform
