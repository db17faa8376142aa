// The FOSSIL driver on Windows: the caller's connection handed over by the
// BBS as an inherited socket handle, the one -H<n> names, else the standard
// input handle.
//
// The handle is taken over the documented way: WSADuplicateSocketW into a
// protocol record for this process, then WSASocketW from that record. The
// duplicate is the port's own, so that closing it leaves the BBS's handle
// (and so its connection) open; the close never shuts the connection down.
// A handle that is no socket (WSADuplicateSocketW refuses it), no stream
// socket, or never connected, is no driver (2950). A connection the caller
// reset before the door started is still the caller's: its peer is gone and
// a read of it gives the reset (Windows) or the end of the stream (Wine),
// not WSAENOTCONN; the port has no carrier, as for a caller who closed.
//
// Writes never wait: a send is made only after select() has shown room, in
// pieces no larger than the room a socket always has. The carrier is present
// until the peer has closed: select() shows the socket readable and a peek
// reads the end of the stream (or a reset), once any input that came before
// it has been read; a send refused with a reset ends it too. A socket has
// no DTR, RTS or CTS; those requests reach nothing.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "platform/serial.h"
#include "platform/serial_line.h"
#include "platform/win32/win32_calls.h"

namespace kestravo::platform {
namespace {

constexpr DWORD kWaitSliceMs = 10;
// The most one send hands over after select() showed room.
constexpr std::size_t kSendPiece = 1024;

// select() on one socket: true when it shows `want` (readable or writable)
// or an exception within timeoutMs.
bool Ready(SOCKET socket, bool writable, DWORD timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  fd_set errors;
  FD_ZERO(&errors);
  FD_SET(socket, &errors);
  timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
  const int ready =
      ::select(0, writable ? nullptr : &set, writable ? &set : nullptr, &errors, &wait);
  return ready > 0;
}

class SocketLine final : public SerialLine {
 public:
  SocketLine(SOCKET socket, bool gone) : socket_(socket), gone_(gone) {}
  ~SocketLine() override {
    if (socket_ != INVALID_SOCKET) Close(false);
  }

  LineWait WaitWritable(int milliseconds) override {
    const ULONGLONG deadline =
        ::GetTickCount64() + static_cast<ULONGLONG>(std::max(milliseconds, 0));
    for (;;) {
      if (!CarrierPresent()) return LineWait::kGone;
      if (Ready(socket_, true, 0)) return LineWait::kWritable;
      const ULONGLONG now = ::GetTickCount64();
      if (now >= deadline) return LineWait::kTimeUp;
      const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kWaitSliceMs));
      if (::WaitForSingleObject(win32::StopRequestEvent(), 0) == WAIT_OBJECT_0) {
        return LineWait::kInterrupted;
      }
      if (Ready(socket_, true, slice)) return LineWait::kWritable;
    }
  }

  bool CarrierPresent() override {
    if (gone_) return false;
    if (!Ready(socket_, false, 0)) return true;
    char byte = 0;
    const int peeked = ::recv(socket_, &byte, 1, MSG_PEEK);
    // Input still waiting keeps the carrier until it has been read.
    if (peeked > 0) return true;
    gone_ = true;
    return false;
  }

  void SetDtr(bool /*on*/) override {}
  void SetRts(bool /*on*/) override {}
  void EnableHardwareFlow() override {}
  // A socket's close never hangs up: the option is only recorded.
  bool SetHangUpOnClose(bool /*on*/) override { return true; }

  WriteResult Write(const std::uint8_t* bytes, std::size_t count) override {
    if (gone_) return {WriteOutcome::kGone, 0};
    if (!Ready(socket_, true, 0)) return {WriteOutcome::kWouldBlock, 0};
    const int piece = static_cast<int>(std::min(count, kSendPiece));
    const int sent = ::send(socket_, reinterpret_cast<const char*>(bytes), piece, 0);
    if (sent > 0) return {WriteOutcome::kWritten, static_cast<std::size_t>(sent)};
    const int error = ::WSAGetLastError();
    if (sent == 0 || error == WSAEWOULDBLOCK || error == WSAENOBUFS) {
      return {WriteOutcome::kWouldBlock, 0};
    }
    gone_ = true;
    return {WriteOutcome::kGone, 0};
  }

  // Windows keeps no count of what the peer has not taken: what send took
  // has left the door.
  bool OutputQueued() override { return false; }

  void FlushInput() override {
    // Only what has already arrived is discarded.
    u_long waiting = 0;
    if (::ioctlsocket(socket_, FIONREAD, &waiting) != 0) return;
    char scrap[512];
    while (waiting > 0) {
      const int chunk = static_cast<int>(std::min<u_long>(waiting, sizeof scrap));
      const int got = ::recv(socket_, scrap, chunk, 0);
      if (got <= 0) break;
      waiting -= static_cast<u_long>(got);
    }
  }

  void Close(bool /*hangUp*/) override {
    // closesocket alone: a shutdown would end the connection for the BBS too.
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

 private:
  SOCKET socket_;
  bool gone_ = false;
};

// True when a socket with no peer had one: the connection was reset (or
// aborted, or timed out) and a read gives that error (Windows) or the end
// of the stream (Wine), where a socket that never connected gives
// WSAENOTCONN.
bool ConnectionWasReset(SOCKET socket) {
  int pending = 0;
  int pendingSize = sizeof pending;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending),
                   &pendingSize) == 0 &&
      pending != 0) {
    return pending != WSAENOTCONN;
  }
  if (!Ready(socket, false, 0)) return false;
  char byte = 0;
  const int peeked = ::recv(socket, &byte, 1, MSG_PEEK);
  if (peeked == 0) return true;
  if (peeked != SOCKET_ERROR) return false;
  const int error = ::WSAGetLastError();
  return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENETRESET ||
         error == WSAETIMEDOUT;
}

bool StartWinsock() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace

LineOpening OpenFossilLine(int portIndex, std::optional<std::uint64_t> callerHandle) {
  if (portIndex < 0 || portIndex >= kPortCount) return {nullptr, kSerialNoFossil, {}};
  const std::string name = callerHandle ? "handle " + std::to_string(*callerHandle) + " (-H" +
                                              std::to_string(*callerHandle) + ")"
                                        : std::string("standard input");
  const auto refused = [&](int status, const char* reason) {
    return LineOpening{nullptr, status, {{name, reason}}};
  };
  if (!StartWinsock()) return refused(kSerialNoFossil, "Windows Sockets cannot be started");
  const SOCKET inherited = callerHandle
                               ? static_cast<SOCKET>(*callerHandle)
                               : reinterpret_cast<SOCKET>(::GetStdHandle(STD_INPUT_HANDLE));
  if (inherited == INVALID_SOCKET || inherited == 0) {
    return refused(kSerialNoFossil, "no such handle");
  }
  WSAPROTOCOL_INFOW protocol{};
  if (::WSADuplicateSocketW(inherited, ::GetCurrentProcessId(), &protocol) != 0) {
    return refused(kSerialNoFossil, "not a socket");
  }
  // A hangup is told by the end of the peer's stream; only a stream socket
  // has one.
  if (protocol.iSocketType != SOCK_STREAM) return refused(kSerialNoFossil, "not a stream socket");
  const SOCKET own = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO,
                                  &protocol, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (own == INVALID_SOCKET) return refused(kSerialNoFossil, "the socket cannot be shared");
  sockaddr_storage peer{};
  int peerSize = sizeof peer;
  const bool connected = ::getpeername(own, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0;
  const bool reset = !connected && ConnectionWasReset(own);
  if (!connected && !reset) {
    ::closesocket(own);
    return refused(kSerialNoFossil, "a socket that is not connected");
  }
  std::unique_ptr<SerialLine> line(new (std::nothrow) SocketLine(own, reset));
  if (!line) {
    ::closesocket(own);
    return refused(kSerialNoMemory, "no memory for the port");
  }
  return {std::move(line), kSerialOk, {}};
}

}  // namespace kestravo::platform
