// The door: one session from start-up to the exit procedure.
//
// DoorStartup brings the session up (switches, home directory, session
// files, the caller's line); Finish runs the exit procedure exactly once for
// every end of the run from DoorStartup on, and returns the exit code.
#pragma once

#include <string>
#include <vector>

#include "door/ansi_screen.h"
#include "door/connection.h"
#include "door/door_output.h"
#include "door/run_end.h"
#include "door/session.h"
#include "door/session_files.h"
#include "platform/host.h"

namespace kestravo {

class Door {
 public:
  explicit Door(platform::Host& host);

  // Start-up in its fixed order, from the command line (program name
  // excluded); may end the run (help, switch errors, a port failure, no
  // carrier) by throwing. What it found is in session().
  void DoorStartup(const std::vector<std::string>& arguments);
  // The end of the run: the exit procedure when start-up had begun, then the
  // process's exit code.
  int Finish(const RunEnd& end);

  // Names on standard error, when no configuration was read, that the
  // bulletins about to be written have blank type names.
  void NameBlankTypeNames();

  platform::Host& host() { return host_; }
  Session& session() { return session_; }
  DoorOutput& output() { return output_; }

 private:
  void DoorExitProcedure(RunEnd& end);
  // The lines for the sysop on what the session file reads found: a file
  // there only in other cases, a file left out, a file cut short, no
  // configuration (kept for NameBlankTypeNames).
  void NameWhatTheReadsFound(const SessionFileRead& drop, const SessionFileRead& config);
  // "<file>: <n> bytes: <what reads as zero>", when there is any.
  void NameShortFile(const SessionFileRead& read, const std::string& readAsZero);

  platform::Host& host_;
  Session session_;
  CallerConnection connection_;
  LocalAnsiScreen screen_;
  DoorOutput output_;
  bool exitProcedureInstalled_ = false;
  std::string blankTypeNames_;  // the line for NameBlankTypeNames, or empty
};

}  // namespace kestravo
