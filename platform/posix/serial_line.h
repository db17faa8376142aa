// The host line under an open serial port: one open descriptor and what each
// driver does with it.
//
// The host serial layer (serial_layer.cpp) keeps the port slot, the option
// bits, the modem record and the few bytes the kernel could not take at once;
// everything that touches the descriptor is here, one class per driver:
//
//   - the terminal line (serial_uart.cpp) for the UART driver: a serial
//     device or a pseudo-terminal, found as HomeDir + "COMn" or /dev/ttyS(n-1);
//   - the socket line (serial_fossil.cpp) for the FOSSIL driver: the caller's
//     connection that the BBS hands over as standard input.
//
// Every system call here goes through the helpers of system_calls.h.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kestravo::platform::posix {

enum class WriteOutcome {
  kWritten,     // `bytes` (at least 1) were taken
  kWouldBlock,  // the kernel's queue is full for now
  kGone,        // the line is gone; nothing will ever be taken
};

struct WriteResult {
  WriteOutcome outcome = WriteOutcome::kGone;
  std::size_t bytes = 0;
};

class HostLine {
 public:
  virtual ~HostLine() = default;

  // The descriptor, for poll().
  virtual int PollDescriptor() const = 0;
  // Poll events, besides POLLHUP and POLLERR, that tell the other side has
  // gone away: POLLRDHUP on a socket, none on a terminal.
  virtual short HangupEvents() const = 0;

  // True while the other side holds the line. Reads no input.
  virtual bool CarrierPresent() = 0;
  virtual void SetDtr(bool on) = 0;
  virtual void SetRts(bool on) = 0;
  // RTS/CTS flow control, where the line has it.
  virtual void EnableHardwareFlow() = 0;
  // Whether the final close hangs the line up (drops DTR and RTS); true
  // when the line, read back, holds that setting.
  [[nodiscard]] virtual bool SetHangUpOnClose(bool on) = 0;

  // Writes without waiting.
  virtual WriteResult Write(const std::uint8_t* bytes, std::size_t count) = 0;
  // True while bytes wait in the kernel's output queue.
  virtual bool OutputQueued() = 0;
  // Discards received bytes not yet read.
  virtual void FlushInput() = 0;
  // Closes the descriptor; the line object is spent afterwards. Output
  // still queued is dropped. The line is hung up only when hangUp is true.
  virtual void Close(bool hangUp) = 0;
};

// What a write without waiting came to, from its result: taken, refused for
// now (the queue is full; for a socket also when the kernel has no buffer
// space) or gone.
WriteResult WriteOutcomeOf(ssize_t result, bool noBufferSpaceIsFull);

// True while bytes wait in the kernel's output queue of fd (TIOCOUTQ: on a
// socket, what the peer has not taken yet); false for a line that cannot
// say (hung up), which will send nothing more.
bool OutputQueuedOn(int fd);

struct LineOpening {
  std::unique_ptr<HostLine> line;  // none on failure
  int status = 0;                  // a SerialStatus code; 0 with a line
};

// The UART driver's line for a port index: the terminal device
// directory + "COMn" when that name exists, else /dev/ttyS(n-1).
LineOpening OpenTerminalLine(const std::string& directory, int portIndex);

// The FOSSIL driver's line: the connected stream socket on standard input.
LineOpening OpenSocketLine(int portIndex);

// The device path the UART driver opens for a port index (0 for COM1).
std::string TerminalDevicePath(const std::string& directory, int portIndex);

}  // namespace kestravo::platform::posix
