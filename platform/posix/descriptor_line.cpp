#include "platform/posix/descriptor_line.h"

#include <poll.h>
#include <sys/ioctl.h>

#include "platform/posix/signal_wait.h"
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

LineWait WaitWritableOn(int fd, short hangupEvents, int milliseconds) {
  const short gone = static_cast<short>(POLLHUP | POLLERR | POLLNVAL | hangupEvents);
  pollfd wait{fd, static_cast<short>(POLLOUT | hangupEvents), 0};
  // Not retried when it waits: a signal ends the wait so that the door
  // looks at it now.
  const int ready = milliseconds <= 0 ? RetryOnInterrupt([&] { return ::poll(&wait, 1, 0); })
                                      : PollLettingSignalsIn(&wait, 1, milliseconds);
  if (ready < 0) return LineWait::kInterrupted;
  if ((wait.revents & gone) != 0) return LineWait::kGone;
  if ((wait.revents & POLLOUT) != 0) return LineWait::kWritable;
  return LineWait::kTimeUp;
}

}  // namespace kestravo::platform::posix
