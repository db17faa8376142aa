#include "door/run_end.h"

#include <new>

#include "platform/directory.h"

namespace kestravo {

int StopExitCode(platform::StopRequest request) {
  switch (request) {
    case platform::StopRequest::kNone: return 0;
    case platform::StopRequest::kInterrupt: return kInterruptExitCode;
    case platform::StopRequest::kTermination: return kTerminationExitCode;
  }
  return 0;
}

std::string CallText(std::string_view call, std::string_view subject) {
  std::string text(call);
  text += '(';
  text += subject;
  text += ')';
  return text;
}

RunTimeError::RunTimeError(const Failure& failure, std::string_view call, std::string_view subject)
    : RunTimeError(failure.error(), call, subject) {
  waitGivenUp_ = failure.waitGivenUp();
  if (failure.cause().refused) {
    diagnostic_ = platform::AbsolutePath(std::string(subject)) + ": refused: " +
                  failure.cause().reason;
  }
}

RunEnd RunEndFromException(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const OrderlyStop& stop) {
    return RunEnd{stop.exitCode(), false, {}};
  } catch (const RunTimeError& error) {
    if (error.waitGivenUp()) return RunEnd{0, false, {}, {}, true};
    return RunEnd{error.code(), true, error.where(), error.diagnostic()};
  } catch (const std::bad_alloc&) {
    return RunEnd{kHeapOverflow, true, "memory"};
  } catch (const std::exception& unforeseen) {
    return RunEnd{kUnforeseenFailure, true, CallText("exception", unforeseen.what())};
  } catch (...) {
    return RunEnd{kUnforeseenFailure, true, CallText("exception", "unknown")};
  }
}

}  // namespace kestravo
