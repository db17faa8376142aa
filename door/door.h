// The door: one session from start-up to the exit procedure.
//
// DoorStartup brings the session up (switches, home directory, session
// files, the caller's line); Finish runs the exit procedure exactly once for
// every end of the run from DoorStartup on, and returns the exit code.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "door/ansi_screen.h"
#include "door/connection.h"
#include "door/session.h"
#include "door/text_output.h"
#include "platform/host.h"

namespace kestravo {

// Run-time error numbers for failures that carry no DOS error of their own.
inline constexpr int kHeapOverflow = 203;
// Any other exception: a fault of the program that nothing foresaw. Its
// report reads "FATAL ERROR: Unkown.", and its number is no other exit code.
inline constexpr int kUnforeseenFailure = 217;

// How the run ended, as the exit procedure sees it.
struct RunEnd {
  int exitCode = 0;
  bool runTimeError = false;  // the marker: a run-time error ended the run
  std::string where;          // the failed call, for the termination's line
};

// Whatever ended the run, thrown from anywhere below main(), as a RunEnd:
// an orderly stop, a run-time error, memory running out or an exception
// nobody named.
RunEnd RunEndFromException(const std::exception_ptr& thrown);

class Door {
 public:
  Door(platform::Host& host, std::vector<std::string> arguments);

  // Start-up in its fixed order; may end the run (help, switch errors,
  // a port failure, no carrier) by throwing.
  void DoorStartup();
  // The end of the run: the exit procedure when start-up had begun, then the
  // process's exit code.
  int Finish(const RunEnd& end);

  platform::Host& host() { return host_; }
  Session& session() { return session_; }
  DoorOutput& output() { return output_; }

 private:
  void DoorExitProcedure(RunEnd& end);

  platform::Host& host_;
  Session session_;
  CallerConnection connection_;
  LocalAnsiScreen screen_;
  DoorOutput output_;
  bool exitProcedureInstalled_ = false;
};

// The run-time error report, through the door text output.
void ReportRunTimeError(DoorOutput& output, const std::string& programPath, int error);
// "  <class>: <message>" for an error number.
void WriteErrorDescription(DoorOutput& output, int error);
std::string_view ErrorClassText(int error);
std::string_view ErrorMessageText(int error);

}  // namespace kestravo
