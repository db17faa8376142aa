// Signals from outside the run: hangup, broken pipe, interrupt, termination.
//
// Handlers only record what arrived; the door looks at the record at its own
// checks. A hangup or a broken pipe never kills the run: it shows as a lost
// carrier at the next check, so the session files are still written back.
// An interrupt or a termination request ends the run through the exit
// procedure.
#pragma once

#include <memory>

namespace kestravo::platform {

class Signals {
 public:
  virtual ~Signals() = default;
  // Installs the handlers; before this the host's defaults are in force.
  virtual void Install() = 0;
  // True once a hangup or a broken pipe has arrived.
  virtual bool HangupSeen() = 0;
  // The number of an interrupt or termination signal that arrived, else 0.
  virtual int StopRequested() = 0;
};

std::unique_ptr<Signals> MakeHostSignals();

}  // namespace kestravo::platform
