// How a run ends early, and how the exit procedure sees the end.
//
// Nothing below main() exits the process. A run-time error (a failed file
// operation, a short record, ...) is thrown as RunTimeError carrying its DOS
// error number and the call that failed; an orderly stop with an exit code
// of its own (the help screen, a switch error, a port failure, a lost
// carrier) is thrown as OrderlyStop. The top level turns whatever was
// thrown into a RunEnd (RunEndFromException) and runs the exit procedure
// once.
//
// A failed host operation becomes a run-time error in one step:
//
//   auto file = OrRunTimeError(files.Open(path, mode), "open", path);
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"
#include "platform/signals.h"

namespace kestravo {

// The subject of a failed write to the local console, standard output.
inline constexpr std::string_view kConsoleSubject = "console";

// The exit codes of a run ended from outside, the shell's customary 128 plus
// the number of the interrupt (2) or termination (15) signal.
inline constexpr int kInterruptExitCode = 130;
inline constexpr int kTerminationExitCode = 143;

// The exit code that a stop request ends the run with; 0 for none.
int StopExitCode(platform::StopRequest request);

// Run-time error numbers for failures that carry no DOS error of their own.
inline constexpr int kHeapOverflow = 203;
// Any other exception: a fault of the program that nothing foresaw. Its
// report reads "FATAL ERROR: Unkown.", and its number is no other exit code.
inline constexpr int kUnforeseenFailure = 217;

// "call(subject)", the way the termination line names a failed call:
// CallText("open", "USERS.DAT") == "open(USERS.DAT)".
std::string CallText(std::string_view call, std::string_view subject);

class RunTimeError {
 public:
  // The failure of `call` on `subject` (a path, or kConsoleSubject), with
  // what the host said of it: the sysop is told the file's full path, the
  // call and why, where the host refused the name itself (a link it does
  // not follow) why it did.
  RunTimeError(const Failure& failure, std::string_view call, std::string_view subject);
  // The same for a failure that the DOS number alone describes, or that
  // `why` explains in the sysop's words.
  RunTimeError(int code, std::string_view call, std::string_view subject, std::string why = {})
      : RunTimeError(Failure(code, HostCause{nullptr, 0, std::move(why), false, false}), call,
                     subject) {}
  int code() const { return code_; }
  // The call and the file that failed, for the termination's one-line message.
  const std::string& where() const { return where_; }
  // The diagnostic line's text: the file, the call and why it failed.
  const std::string& diagnostic() const { return diagnostic_; }
  // The call gave up waiting because a stop request or a hangup arrived
  // (Failure::waitGivenUp): no error of the run's own.
  bool waitGivenUp() const { return waitGivenUp_; }

 private:
  int code_;
  std::string where_;
  std::string diagnostic_;
  bool waitGivenUp_ = false;
};

class OrderlyStop {
 public:
  explicit OrderlyStop(int exitCode) : exitCode_(exitCode) {}
  int exitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

// The value of a host operation that succeeded; for one that failed, ends
// the run with its DOS error as a run-time error of `call` on `subject`.
template <typename T>
T OrRunTimeError(Result<T> result, std::string_view call, std::string_view subject) {
  if (!result.ok()) throw RunTimeError(result.failure(), call, subject);
  return std::move(result).value();
}
inline void OrRunTimeError(const Result<void>& result, std::string_view call,
                           std::string_view subject) {
  if (!result.ok()) throw RunTimeError(result.failure(), call, subject);
}

// How the run ended, as the exit procedure sees it.
struct RunEnd {
  int exitCode = 0;
  bool runTimeError = false;  // the marker: a run-time error ended the run
  std::string where;          // the failed call, for the termination's line
  std::string diagnostic{};   // what failed and why, for the line before the termination's
  // A wait given up for a stop request or a hangup ended the run: its code
  // is the request's (DoorOutput::EndOfGivenUpWait).
  bool waitGivenUp = false;
};

// Whatever ended the run, thrown from anywhere below main(), as a RunEnd:
// an orderly stop, a run-time error, memory running out or an exception
// nobody named.
RunEnd RunEndFromException(const std::exception_ptr& thrown);

}  // namespace kestravo
