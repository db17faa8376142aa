/*
 * Turns the ways a run can stop into a RunEnd, from which Door::Finish takes the exit code and the
 * lines for the sysop. A failed call becomes a RunTimeError, which words its place and diagnostic
 * on construction; RunEndFromException later copies them out. Stop requests map straight to exit
 * codes.
 */
#include "door/run_end.h"

#include <new>

#include "platform/directory.h"
#include "platform/failure_text.h"

namespace kestravo {

int StopExitCode(platform::StopRequest request) {
  switch (request) {
    case platform::StopRequest::kNone: return 0;
    case platform::StopRequest::kInterrupt: return kInterruptExitCode;
    case platform::StopRequest::kTermination: return kTerminationExitCode;
  }
  // Reached only by a value outside the enumerators, which counts as no request.
  return 0;
}

// "exception" and "unknown" give "exception(unknown)".
std::string CallText(std::string_view call, std::string_view subject) {
  std::string text(call);
  text += '(';
  text += subject;
  text += ')';
  return text;
}

RunTimeError::RunTimeError(const Failure& failure, std::string_view call, std::string_view subject)
    : code_(failure.error()), where_(CallText(call, subject)) {
  waitGivenUp_ = failure.waitGivenUp();
  const HostCause& cause = failure.cause();
  const std::string name(subject);
  if (subject == kConsoleSubject) {
    // The console is standard output, whatever it leads to.
    diagnostic_ =
        "standard output: " + std::string(call) + ": " +
        (cause.reason.empty() ? platform::DosErrorInWords(failure.error()) : cause.reason);
  } else if (cause.refused) {
    diagnostic_ = platform::AbsolutePath(name) + ": refused: " + cause.reason;
  } else {
    diagnostic_ = platform::AbsolutePath(name) + ": " + std::string(call) + ": " +
                  platform::FailureInWords(failure, call, name);
  }
}

RunEnd RunEndFromException(const std::exception_ptr& thrown) {
  try {
    // Rethrowing recovers the exception's type for the handlers below; thrown must not be null.
    std::rethrow_exception(thrown);
  } catch (const OrderlyStop& stop) {
    return RunEnd{stop.exitCode(), false, {}};
  } catch (const RunTimeError& error) {
    // The 0 is a placeholder: Door::Finish sees the wait was given up and takes the code from
    // EndOfGivenUpWait.
    if (error.waitGivenUp()) return RunEnd{0, false, {}, {}, true};
    return RunEnd{error.code(), true, error.where(), error.diagnostic()};
  } catch (const std::bad_alloc&) {
    // Caught before std::exception, its base class, whose handler would otherwise report
    // kUnforeseenFailure.
    return RunEnd{kHeapOverflow, true, "memory", "memory: the host has no more memory for the run"};
  } catch (const std::exception& unforeseen) {
    return RunEnd{kUnforeseenFailure, true, CallText("exception", unforeseen.what()),
                  std::string("a fault of the program: ") + unforeseen.what()};
  } catch (...) {
    return RunEnd{kUnforeseenFailure, true, CallText("exception", "unknown"),
                  "a fault of the program: an exception of no known kind"};
  }
}

}  // namespace kestravo
