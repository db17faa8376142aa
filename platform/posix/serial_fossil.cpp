// The FOSSIL driver on a host: the caller's connection handed over by the BBS.
//
// On the PC a resident FOSSIL driver owned the line and the door asked it for
// the port. On a host the BBS itself is that driver: it hands the door its
// caller's connection as an inherited socket on standard input. When
// standard input is a connected stream socket, that is the port, whatever
// COM number the drop file names (one in 1..8, as ever); otherwise no driver
// answered (2950). A connection the caller reset before the door started
// (its peer gone, its error pending) is still the caller's: a port without
// a carrier, as for a caller who closed. A board that hands the socket over as a handle number
// instead names it with -H<n>: then descriptor n, when it is a connected
// stream socket, is the port, and standard input plays no part; a number
// that is no descriptor, or no connected stream socket, is no driver.
//
// The port works on its own duplicate of that descriptor, so that nothing
// the program does with its standard input touches the port, and the port's
// close leaves the inherited descriptor (and so the BBS's connection) open. The
// duplicate shares the open file description with the BBS's own descriptor,
// so its flags are never changed: every send and receive asks for
// MSG_DONTWAIT instead of setting O_NONBLOCK, and MSG_NOSIGNAL keeps a broken
// connection from raising SIGPIPE.
//
// The carrier is present until the peer hangs up: poll() shows POLLRDHUP
// once the peer has finished sending (closed, or shut its side down) and
// POLLHUP or POLLERR once the connection is gone; none of it reads input.
//
// A socket has no DTR, RTS or CTS: SetDtr and SetRts are recorded by the
// layer and reach nothing, flow control is the transport's own, and the
// close never shuts the connection down, HangUpOnClose or not: the caller
// goes back to the BBS, which holds its own descriptor.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "platform/posix/descriptor_line.h"
#include "platform/posix/system_calls.h"
#include "platform/serial.h"

namespace kestravo::platform::posix {
namespace {

constexpr int kStandardInput = 0;
// The lowest descriptor the port's duplicate may take: past the three
// standard ones, so that it is never mistaken for one of them.
constexpr int kFirstPrivateDescriptor = 3;

class SocketLine final : public SerialLine {
 public:
  explicit SocketLine(posix::Descriptor fd) : fd_(std::move(fd)) {}

  LineWait WaitWritable(int milliseconds) override {
    return WaitWritableOn(fd_.get(), POLLRDHUP, milliseconds);
  }

  bool CarrierPresent() override {
    pollfd probe{fd_.get(), POLLRDHUP, 0};
    if (posix::RetryOnInterrupt([&] { return ::poll(&probe, 1, 0); }) < 0) return false;
    return (probe.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
  }

  void SetDtr(bool /*on*/) override {}
  void SetRts(bool /*on*/) override {}
  void EnableHardwareFlow() override {}
  // A socket's close never hangs up: the option is only recorded.
  bool SetHangUpOnClose(bool /*on*/) override { return true; }

  WriteResult Write(const std::uint8_t* bytes, std::size_t count) override {
    const ssize_t sent = posix::RetryOnInterrupt(
        [&] { return ::send(fd_.get(), bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT); });
    return WriteOutcomeOf(sent, true);
  }

  bool OutputQueued() override { return OutputQueuedOn(fd_.get()); }

  void FlushInput() override {
    // Only what has already arrived is discarded, so a peer that keeps
    // sending cannot hold the flush.
    int waiting = 0;
    if (posix::RetryOnInterrupt([&] { return ::ioctl(fd_.get(), FIONREAD, &waiting); }) != 0)
      return;
    std::uint8_t scrap[512];
    std::size_t left = static_cast<std::size_t>(waiting > 0 ? waiting : 0);
    while (left > 0) {
      const std::size_t chunk = left < sizeof scrap ? left : sizeof scrap;
      const ssize_t got =
          posix::RetryOnInterrupt([&] { return ::recv(fd_.get(), scrap, chunk, MSG_DONTWAIT); });
      if (got <= 0) break;
      left -= static_cast<std::size_t>(got);
    }
  }

  void Close(bool /*hangUp*/) override {
    // close() alone: a shutdown() would end the connection for the BBS too.
    (void)fd_.Close();
  }

 private:
  posix::Descriptor fd_;
};

// Why fd is no caller's connection; nothing when it is one. A stream
// socket whose connection was reset (or timed out) before the door started
// is still the caller's: its error is pending in place of its peer, and the
// line shows no carrier, as for a caller who closed.
std::optional<std::string> NotTheCallersConnection(int fd) {
  int type = 0;
  socklen_t typeSize = sizeof type;
  if (posix::RetryOnInterrupt(
          [&] { return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize); }) != 0) {
    if (posix::LastCallFailedWith(posix::Cause::kBadDescriptor)) return "no such descriptor";
    return "not a socket";
  }
  // A hangup is told by the end of the peer's stream; only a stream socket
  // has one.
  if (type != SOCK_STREAM) return "not a stream socket";
  sockaddr_storage peer{};
  socklen_t peerSize = sizeof peer;
  if (posix::RetryOnInterrupt([&] {
        return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize);
      }) == 0) {
    return std::nullopt;
  }
  int pending = 0;
  socklen_t pendingSize = sizeof pending;
  if (posix::RetryOnInterrupt([&] {
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &pendingSize);
      }) == 0 &&
      pending != 0) {
    return std::nullopt;
  }
  return "a socket that is not connected";
}

}  // namespace
}  // namespace kestravo::platform::posix

namespace kestravo::platform {

LineOpening OpenFossilLine(int portIndex, std::optional<std::uint64_t> callerHandle) {
  if (portIndex < 0 || portIndex >= kPortCount) return {nullptr, kSerialNoFossil, {}};
  const std::string name = callerHandle ? "descriptor " + std::to_string(*callerHandle) + " (-H" +
                                              std::to_string(*callerHandle) + ")"
                                        : std::string("standard input");
  if (callerHandle && *callerHandle > static_cast<std::uint64_t>(INT_MAX)) {
    return {nullptr, kSerialNoFossil, {{name, "no such descriptor"}}};
  }
  const int inherited = callerHandle ? static_cast<int>(*callerHandle) : posix::kStandardInput;
  if (auto refusal = posix::NotTheCallersConnection(inherited)) {
    return {nullptr, kSerialNoFossil, {{name, std::move(*refusal)}}};
  }
  posix::Descriptor fd = posix::DuplicateFrom(inherited, posix::kFirstPrivateDescriptor);
  // No descriptor left for the port is a lack of room, like no memory.
  if (!fd.open()) return {nullptr, kSerialNoMemory, {{name, "no descriptor left for the port"}}};
  std::unique_ptr<SerialLine> line(new (std::nothrow) posix::SocketLine(std::move(fd)));
  if (!line) return {nullptr, kSerialNoMemory, {{name, "no memory for the port"}}};
  return {std::move(line), kSerialOk, {}};
}

}  // namespace kestravo::platform
