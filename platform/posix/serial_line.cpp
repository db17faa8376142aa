#include "platform/posix/serial_line.h"

#include <sys/ioctl.h>

#include "platform/posix/system_calls.h"

namespace kestravo::platform::posix {

WriteResult WriteOutcomeOf(ssize_t result, bool noBufferSpaceIsFull) {
  if (result > 0) return {WriteOutcome::kWritten, static_cast<std::size_t>(result)};
  if (result == 0 || LastCallFailedWith(Cause::kWouldBlock) ||
      (noBufferSpaceIsFull && LastCallFailedWith(Cause::kNoBufferSpace))) {
    return {WriteOutcome::kWouldBlock, 0};
  }
  // EIO after a terminal's hangup or once a pseudo-terminal's other side
  // has closed; EPIPE, ECONNRESET, ... once a socket's peer has gone.
  return {WriteOutcome::kGone, 0};
}

bool OutputQueuedOn(int fd) {
  int queued = 0;
  if (RetryOnInterrupt([&] { return ::ioctl(fd, TIOCOUTQ, &queued); }) != 0) return false;
  return queued > 0;
}

}  // namespace kestravo::platform::posix
