// The line under an open serial port, as a host provides it.
//
// The serial layer (serial_layer.cpp) keeps everything that needs no
// operating system: the port slot, the option bits, the modem record, the
// bytes the line could not take at once, the UART resource table and the
// status codes. A host writes only its lines, one class per driver:
//
//   - the UART driver's line: the serial device of a COM port;
//   - the FOSSIL driver's line: the caller's connection that the BBS hands
//     over.
//
// Each host says in its own implementation which device or connection that
// is, and how it tells the carrier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace kestravo::platform {

enum class WriteOutcome {
  kWritten,     // `bytes` (at least 1) were taken
  kWouldBlock,  // the line's queue is full for now
  kGone,        // the line is gone; nothing will ever be taken
};

struct WriteResult {
  WriteOutcome outcome = WriteOutcome::kGone;
  std::size_t bytes = 0;
};

// How a wait for the line to take a byte ended.
enum class LineWait {
  kWritable,     // the line may take a byte now
  kGone,         // the other side has gone away
  kTimeUp,       // neither, within the time
  kInterrupted,  // a stop or hangup request from outside arrived, or the
                 // host could not wait: the door should look at once
};

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // Waits at most milliseconds (0: only looks) for the line to be able to
  // take a byte or to be gone. Reads no input.
  virtual LineWait WaitWritable(int milliseconds) = 0;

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
  // True while bytes wait in the host's output queue.
  virtual bool OutputQueued() = 0;
  // Discards received bytes not yet read.
  virtual void FlushInput() = 0;
  // Closes the line; the line object is spent afterwards. Output still
  // queued is dropped. The line is hung up only when hangUp is true.
  virtual void Close(bool hangUp) = 0;
};

struct LineOpening {
  std::unique_ptr<SerialLine> line;  // none on failure
  int status = 0;                    // a SerialStatus code; 0 with a line
  std::vector<RefusedDevice> refused;  // what was tried before, or instead of, the line
};

// The UART driver's line for a port index (0 for COM1), looked for first in
// directory (the BBS home) where the host has device names there.
LineOpening OpenUartLine(const std::string& directory, int portIndex);

// The FOSSIL driver's line for a port index: the caller's connection
// inherited under callerHandle when the board named one, else on standard
// input.
LineOpening OpenFossilLine(int portIndex, std::optional<std::uint64_t> callerHandle);

}  // namespace kestravo::platform
