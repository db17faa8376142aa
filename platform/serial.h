// The serial line to the caller.
//
// The door drives its caller's line through this layer, with the operations
// it has always called on the PC serial kit; the door relies only on what
// each comment here says. The layer has two drivers: `UartDriver` on the
// serial device of a COM port, and `FossilDriver` on the caller's
// connection that the BBS hands over. The layer itself (serial_layer.cpp)
// needs no operating system; each host supplies only the lines under it
// (serial_line.h). Tests put a double in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestravo::platform {

enum class SerialDriver { kUart, kFossil };

// The ports a PortIndex names: COM1 to COM8 are 0 to 7.
inline constexpr int kPortCount = 8;

using PortHandle = int;
inline constexpr PortHandle kNoPort = -1;

// SerialStatus codes left by OpenPort.
inline constexpr int kSerialOk = 0;
inline constexpr int kSerialNoMemory = 8;
inline constexpr int kSerialNoPortSlot = 2900;
inline constexpr int kSerialNoFossil = 2950;
inline constexpr int kSerialNoUart = 8906;

// A device (or a link to one) that an OpenPort tried and found to be no
// line for the caller.
struct RefusedDevice {
  std::string device;  // the host's name for it, as the sysop would write it
  std::string reason;  // why, in plain words ("missing", "not a terminal", ...)
};

// Port option bits.
inline constexpr std::uint16_t kHangUpOnClose = 0x0020;

class SerialLayer {
 public:
  virtual ~SerialLayer() = default;

  // Every later operation goes to this driver.
  virtual void SelectDriver(SerialDriver driver) = 0;
  // The BBS home, where a host may look for the port's device first.
  virtual void SetDeviceDirectory(const std::string& directory) = 0;
  // The FOSSIL driver's port is the caller's connection inherited under
  // this handle number (as the board named it on the command line), not
  // standard input.
  virtual void SetCallerHandle(std::uint64_t handle) = 0;
  // Port index (0 for COM1) opens at this base address, IRQ and vector
  // (the UART driver only).
  virtual void SetPortResources(int portIndex, std::uint16_t base, std::uint8_t irq,
                                std::uint8_t vector) = 0;
  // The base address port index (0 for COM1) opens at: its default, or
  // what SetPortResources gave it; 0 for an index that names no port.
  virtual std::uint16_t PortBase(int portIndex) = 0;
  // The UART's type at base; a FIFO found off stays off, one found on stays on.
  virtual int ClassifyUart(std::uint16_t base, bool presenceTest) = 0;
  // True when the UART at base has its FIFO on.
  virtual bool UartFifoEnabled(std::uint16_t base) = 0;
  // Switches the FIFO at base on (with the receive trigger level) or off.
  virtual void SetUartFifo(std::uint16_t base, bool on, int triggerLevel) = 0;

  // Opens the port; kNoPort and a non-zero Status() on failure. The line
  // settings are left as found.
  virtual PortHandle OpenPort(int portIndex, std::size_t receiveBytes,
                              std::size_t transmitBytes) = 0;
  // 0, or the code of the last failed operation.
  virtual int Status() = 0;
  // The devices the last OpenPort tried and refused, in the order tried;
  // empty after an open that found its line at the first device, or one
  // that tried none.
  virtual std::vector<RefusedDevice> RefusedDevices() = 0;

  // True while the other side holds the line (Data Carrier Detect).
  virtual bool CarrierPresent(PortHandle port) = 0;
  virtual void SetPortOptions(PortHandle port, std::uint16_t bits) = 0;
  virtual void ClearPortOptions(PortHandle port, std::uint16_t bits) = 0;
  // True when all the given option bits are set.
  virtual bool PortOptionsSet(PortHandle port, std::uint16_t bits) = 0;
  virtual void SetDtr(PortHandle port, bool on) = 0;
  virtual void SetRts(PortHandle port, bool on) = 0;
  // RTS/CTS flow control with the given receive-buffer marks.
  virtual void EnableHardwareFlow(PortHandle port, std::size_t fullMark, std::size_t resumeMark,
                                  std::uint8_t options) = 0;
  // Creates the port's modem-command record; false (and Status() 8) when
  // there is no memory for it.
  virtual bool CreateModemRecord(PortHandle port) = 0;
  // Frees the record; nothing when there is none.
  virtual void ReleaseModemRecord(PortHandle port) = 0;

  // True when the port can take another byte.
  virtual bool CanSend(PortHandle port) = 0;
  // Queues a byte for sending. A layer may keep the bytes it is given and
  // hand them to the line together: at PushOutput, and by itself before it
  // waits for room, answers CarrierPresent, TransmitterEmpty or DrainOutput,
  // or closes the port. The bytes and their order are never changed.
  virtual void PutByte(PortHandle port, std::uint8_t byte) = 0;
  // Hands the bytes kept by PutByte to the line now, as far as it takes them
  // without waiting; what it cannot take yet stays queued, and CanSend says
  // false until it has gone. The door calls it at the end of every text. A
  // layer that hands every byte on at once keeps nothing to push.
  virtual void PushOutput(PortHandle /*port*/) {}
  // Gives the time slice away: waits until the port may take a byte, the
  // line is gone, or the milliseconds have passed; never spins.
  virtual void WaitForRoom(PortHandle port, int milliseconds) = 0;
  // True when nothing is left to send.
  virtual bool TransmitterEmpty(PortHandle port) = 0;
  // Waits until the output has gone or the limit (in BIOS clock ticks of
  // about 55 ms) has passed.
  virtual void DrainOutput(PortHandle port, int ticks) = 0;
  // Discards received bytes not yet read.
  virtual void FlushInput(PortHandle port) = 0;
  // Releases the port; DTR and RTS stay as they are unless HangUpOnClose is
  // set. The caller's connection from the BBS is never shut down.
  virtual void ClosePort(PortHandle port) = 0;
};

class Clock;

// The host's layer, timing its waits by clock.
std::unique_ptr<SerialLayer> MakeHostSerialLayer(Clock& clock);
// The same with a host clock of its own.
std::unique_ptr<SerialLayer> MakeHostSerialLayer();

}  // namespace kestravo::platform
