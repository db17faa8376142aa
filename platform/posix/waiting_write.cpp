#include "platform/posix/waiting_write.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "platform/dos_error.h"
#include "platform/posix/signal_wait.h"
#include "platform/posix/system_calls.h"

namespace kestravo::platform::posix {
namespace {

using Clock = std::chrono::steady_clock;

// The pause after the file showed room and still took nothing.
constexpr int kRoomRetryMilliseconds = 10;

Failure GivenUp() {
  return Failure::WaitGivenUp(
      dos::kDiskWrite,
      HostCause{"write", 0, "given up: a stop request or a hangup arrived", false, false});
}

}  // namespace

Result<void> WriteLettingStopsIn(int fd, std::string_view bytes) {
  std::optional<Clock::time_point> deadline;
  // The last wait showed room, and the write after it took nothing all the
  // same.
  bool roomShown = false;
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kWritePiece);
    const ssize_t n = RetryOnInterrupt([&] { return ::write(fd, bytes.data(), piece); });
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      roomShown = false;
      continue;
    }
    if (n == 0) return Failure(dos::kDiskWrite);  // nothing taken and no error: no more room
    if (!LastCallFailedWith(Cause::kWouldBlock)) return LastCallFailure("write", Operation::kWrite);
    // No room now: wait for it, for ever until a stop request or a hangup,
    // then for what is left of the grace.
    int milliseconds = -1;
    if (StopOrHangupRecorded()) {
      const Clock::time_point now = Clock::now();
      if (!deadline) deadline = now + kStopGrace;
      if (now >= *deadline) return GivenUp();
      milliseconds =
          static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count());
    }
    if (roomShown) {
      // A terminal whose output the other side has stopped shows room and
      // takes nothing: a short pause, so as not to spin.
      roomShown = false;
      const int pause = milliseconds < 0 ? kRoomRetryMilliseconds
                                         : std::min(milliseconds, kRoomRetryMilliseconds);
      (void)PollLettingSignalsIn(nullptr, 0, pause);
      continue;
    }
    pollfd room{fd, POLLOUT, 0};
    const int ready = PollLettingSignalsIn(&room, 1, milliseconds);
    if (ready < 0 && !LastCallFailedWith(Cause::kInterrupted)) {
      return LastCallFailure("ppoll", Operation::kWrite);
    }
    // Room, or the file in error (which the next write reports).
    roomShown = ready > 0;
  }
  return {};
}

}  // namespace kestravo::platform::posix
