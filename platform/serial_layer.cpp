// The serial layer: one port slot served by the UART driver or the FOSSIL
// driver, over the line the host opens for it (serial_line.h).
//
// What the layer keeps itself, whichever driver serves the port:
//
//   - One port slot. A second OpenPort while a port is open is "no free port
//     slot"; the handle of the open port is kPortHandle. Operations on
//     any other handle, or after the close, do nothing (CanSend and
//     PortOptionsSet answer false, CarrierPresent false, TransmitterEmpty
//     true). The port stays with the driver that opened it.
//   - The port's option bits, all clear at the open. HangUpOnClose (0x0020)
//     is the one with an effect: the line is told at once, and a line that
//     does not take the change keeps the bit as the line has it; the FOSSIL
//     bits 0xA000 are recorded only.
//   - Nothing of DTR, RTS or the flow-control marks: DTR and RTS go to the
//     line at once, and the host's driver throttles with its own marks.
//   - The bytes given to PutByte and not yet taken by the line. PutByte
//     keeps them, up to kKeepBytes (more than a whole text of the door),
//     once the line has shown room for the first of them (CanSend looks
//     while nothing is kept, so a full line holds the sender at the same
//     byte as a sender of one byte at a time would be held), and they are
//     handed to the line in one write: at PushOutput (the door's end of a
//     text), when kKeepBytes are kept, and before every wait for room,
//     carrier check, TransmitterEmpty, drain and close. So a text costs
//     one write, not one per byte. When the line does not take all of them
//     (its queue is full), the rest is held and CanSend says false until
//     it has gone, so a caller that asks CanSend first never loses a byte
//     and waits as it would for a full UART buffer. The hold is reserved
//     at the open with the transmit buffer size asked for (at least one
//     byte); a caller that ignores CanSend loses bytes beyond it. Both
//     buffer sizes are otherwise the host's business.
//   - The UART resource table (serial_port_resources.h): what the door asked
//     for the UART's base address, IRQ, vector and FIFO. The host's serial
//     driver owns the UART itself, so none of it reaches the hardware.
//   - What the last OpenPort tried and refused, as the line's host gave it
//     (RefusedDevices).
//
// Waiting: WaitForRoom waits on the line until it can take a byte, the line
// is gone, a request from outside arrives (so that the door's next check
// sees it at once) or the time is up, in slices of at most 100 ms that look
// at the carrier between them (a line whose carrier drops may show nothing
// to the wait). DrainOutput looks at the output queue every 10 ms. Neither
// spins.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/serial_line.h"
#include "platform/serial_port_resources.h"

namespace kestravo::platform {
namespace {

using std::chrono::milliseconds;

constexpr PortHandle kPortHandle = 1;
constexpr milliseconds kTickLength{55};  // one BIOS clock tick, 1/18.2 s
constexpr milliseconds kWaitSlice{100};
constexpr milliseconds kDrainPoll{10};
// After the line said there was room and still took nothing.
constexpr milliseconds kRoomRetry{10};
// The bytes PutByte keeps before it hands them on by itself: a whole text
// (255 bytes) and one more.
constexpr std::size_t kKeepBytes = 256;

struct PortSlot {
  std::unique_ptr<SerialLine> line;
  std::uint16_t options = 0;
  std::string held;      // bytes the line has not taken yet, oldest first
  bool refused = false;  // the line's queue was full at the last offer
  std::size_t holdLimit = 1;
};

// A point on the clock's steady count, in milliseconds.
using Deadline = std::int64_t;

class HostSerialLayer final : public SerialLayer {
 public:
  explicit HostSerialLayer(Clock& clock) : clock_(clock) {}
  // A layer with a clock of its own.
  explicit HostSerialLayer(std::unique_ptr<Clock> own) : ownClock_(std::move(own)), clock_(*ownClock_) {}

  ~HostSerialLayer() override {
    // The layer's own end-of-run step: a port still open is closed the same
    // way as by ClosePort, so DTR stays raised.
    if (port_) ClosePort(kPortHandle);
  }

  void SelectDriver(SerialDriver driver) override { driver_ = driver; }
  void SetDeviceDirectory(const std::string& directory) override { directory_ = directory; }
  void SetCallerHandle(std::uint64_t handle) override { callerHandle_ = handle; }

  void SetPortResources(int portIndex, std::uint16_t base, std::uint8_t irq,
                        std::uint8_t vector) override {
    resources_.SetResources(portIndex, {base, irq, vector});
  }
  std::uint16_t PortBase(int portIndex) override {
    const auto resources = resources_.Resources(portIndex);
    return resources ? resources->base : std::uint16_t{0};
  }
  // There is no presence test to make: the host's serial driver has already
  // found (or not found) the UART, and its FIFO, found off, stays as it is.
  int ClassifyUart(std::uint16_t /*base*/, bool /*presenceTest*/) override {
    return PortResourceTable::kUartTypeUnknown;
  }
  bool UartFifoEnabled(std::uint16_t base) override { return resources_.FifoEnabled(base); }
  // The trigger level is the host driver's own.
  void SetUartFifo(std::uint16_t base, bool on, int /*triggerLevel*/) override {
    resources_.SetFifo(base, on);
  }

  PortHandle OpenPort(int portIndex, std::size_t /*receiveBytes*/,
                      std::size_t transmitBytes) override {
    refused_.clear();
    if (port_) return Fail(kSerialNoPortSlot);
    std::unique_ptr<PortSlot> port(new (std::nothrow) PortSlot);
    if (!port) return Fail(kSerialNoMemory);
    port->holdLimit = std::max<std::size_t>(transmitBytes, 1);
    try {
      port->held.reserve(port->holdLimit);
    } catch (const std::bad_alloc&) {
      return Fail(kSerialNoMemory);
    } catch (const std::length_error&) {
      return Fail(kSerialNoMemory);
    }
    LineOpening opening = driver_ == SerialDriver::kFossil ? OpenFossilLine(portIndex, callerHandle_)
                                                          : OpenUartLine(directory_, portIndex);
    refused_ = std::move(opening.refused);
    if (!opening.line) return Fail(opening.status);
    port->line = std::move(opening.line);
    port_ = std::move(port);
    status_ = kSerialOk;
    return kPortHandle;
  }

  int Status() override { return status_; }
  std::vector<RefusedDevice> RefusedDevices() override { return refused_; }

  bool CarrierPresent(PortHandle port) override {
    if (!IsOpen(port)) return false;
    PushHeld();
    return port_->line->CarrierPresent();
  }

  void SetPortOptions(PortHandle port, std::uint16_t bits) override {
    if (IsOpen(port)) ChangeOptions(static_cast<std::uint16_t>(port_->options | bits));
  }
  void ClearPortOptions(PortHandle port, std::uint16_t bits) override {
    if (IsOpen(port)) ChangeOptions(static_cast<std::uint16_t>(port_->options & ~bits));
  }
  bool PortOptionsSet(PortHandle port, std::uint16_t bits) override {
    return IsOpen(port) && (port_->options & bits) == bits;
  }

  void SetDtr(PortHandle port, bool on) override {
    if (IsOpen(port)) port_->line->SetDtr(on);
  }
  void SetRts(PortHandle port, bool on) override {
    if (IsOpen(port)) port_->line->SetRts(on);
  }
  // The host's driver throttles with its own marks: the door's are not
  // needed.
  void EnableHardwareFlow(PortHandle port, std::size_t /*fullMark*/, std::size_t /*resumeMark*/,
                          std::uint8_t /*options*/) override {
    if (IsOpen(port)) port_->line->EnableHardwareFlow();
  }

  // Nothing on a host sends modem commands, so there is no record to keep:
  // the create succeeds on the open port (memory is never short for
  // nothing), and the release has nothing to free.
  bool CreateModemRecord(PortHandle port) override { return IsOpen(port); }
  void ReleaseModemRecord(PortHandle /*port*/) override {}

  bool CanSend(PortHandle port) override {
    if (!IsOpen(port)) return false;
    PortSlot& slot = *port_;
    if (slot.refused || slot.held.size() >= std::min(kKeepBytes, slot.holdLimit)) PushHeld();
    // Held bytes the line refused go first; until then there is no room.
    if (slot.refused) return false;
    // Bytes kept since the line last had room go out together.
    if (!slot.held.empty()) return true;
    // Nothing kept: the line must have room now, as for a byte sent at
    // once. A line that is gone takes bytes at once (and drops them), as a
    // UART goes on sending without a carrier: nobody waits on a dead line.
    const LineWait ready = slot.line->WaitWritable(0);
    return ready == LineWait::kWritable || ready == LineWait::kGone;
  }

  void PutByte(PortHandle port, std::uint8_t byte) override {
    if (!IsOpen(port)) return;
    PortSlot& slot = *port_;
    if (slot.refused) PushHeld();
    if (slot.held.size() < slot.holdLimit) slot.held.push_back(static_cast<char>(byte));
  }

  void PushOutput(PortHandle port) override {
    if (IsOpen(port)) PushHeld();
  }

  void WaitForRoom(PortHandle port, int timeoutMs) override {
    if (!IsOpen(port)) return;
    const Deadline deadline = clock_.Milliseconds() + std::max(timeoutMs, 0);
    SerialLine& line = *port_->line;
    for (;;) {
      if (CanSend(port)) return;
      const auto left = Until(deadline);
      if (left == milliseconds::zero()) return;
      const int slice = static_cast<int>(std::min(left, kWaitSlice).count());
      // A request from outside (a hangup, an interrupt) ends the wait so
      // that the door looks at it now.
      const LineWait waited = line.WaitWritable(slice);
      if (waited == LineWait::kInterrupted || waited == LineWait::kGone) return;
      if (!line.CarrierPresent()) return;
      if (waited == LineWait::kWritable && !CanSend(port))
        Sleep(std::min(Until(deadline), kRoomRetry));
    }
  }

  bool TransmitterEmpty(PortHandle port) override {
    if (!IsOpen(port)) return true;
    PushHeld();
    return port_->held.empty() && !port_->line->OutputQueued();
  }

  void DrainOutput(PortHandle port, int ticks) override {
    if (!IsOpen(port)) return;
    const Deadline deadline = clock_.Milliseconds() + std::max(ticks, 0) * kTickLength.count();
    while (!TransmitterEmpty(port)) {
      const auto left = Until(deadline);
      if (left == milliseconds::zero()) return;
      Sleep(std::min(left, kDrainPoll));
    }
  }

  void FlushInput(PortHandle port) override {
    if (IsOpen(port)) port_->line->FlushInput();
  }

  void ClosePort(PortHandle port) override {
    if (!IsOpen(port)) return;
    // Bytes kept are offered once more; what the line does not take goes
    // with the port, as the host's queue does.
    PushHeld();
    port_->line->Close((port_->options & kHangUpOnClose) != 0);
    port_.reset();
  }

 private:
  bool IsOpen(PortHandle port) const { return port == kPortHandle && port_ != nullptr; }

  milliseconds Until(Deadline deadline) {
    return milliseconds(std::max<std::int64_t>(0, deadline - clock_.Milliseconds()));
  }

  // The pauses are short (kDrainPoll, kRoomRetry); the callers look at the
  // clock afterwards anyway.
  void Sleep(milliseconds length) {
    if (length > milliseconds::zero()) clock_.Sleep(static_cast<int>(length.count()));
  }

  PortHandle Fail(int status) {
    status_ = status;
    return kNoPort;
  }

  void ChangeOptions(std::uint16_t options) {
    const bool hangUpBefore = (port_->options & kHangUpOnClose) != 0;
    port_->options = options;
    const bool hangUp = (options & kHangUpOnClose) != 0;
    // A line that does not take the change keeps the bit as the line has
    // it, so that PortOptionsSet tells what the close will do.
    if (hangUp != hangUpBefore && !port_->line->SetHangUpOnClose(hangUp)) {
      port_->options ^= kHangUpOnClose;
    }
  }

  // Hands the held bytes to the line, as many as it takes now; the rest
  // stays held, refused. On a line that is gone they are dropped.
  void PushHeld() {
    std::string& held = port_->held;
    port_->refused = false;
    while (!held.empty()) {
      const WriteResult result =
          port_->line->Write(reinterpret_cast<const std::uint8_t*>(held.data()), held.size());
      if (result.outcome == WriteOutcome::kWouldBlock) {
        port_->refused = true;
        return;
      }
      if (result.outcome == WriteOutcome::kGone) {
        held.clear();
        return;
      }
      held.erase(0, result.bytes);
    }
  }

  std::unique_ptr<Clock> ownClock_;
  Clock& clock_;
  SerialDriver driver_ = SerialDriver::kUart;
  std::string directory_;
  std::optional<std::uint64_t> callerHandle_;
  PortResourceTable resources_;
  int status_ = kSerialOk;
  std::vector<RefusedDevice> refused_;  // by the last OpenPort
  std::unique_ptr<PortSlot> port_;
};

}  // namespace

std::unique_ptr<SerialLayer> MakeHostSerialLayer(Clock& clock) {
  return std::make_unique<HostSerialLayer>(clock);
}

std::unique_ptr<SerialLayer> MakeHostSerialLayer() {
  return std::make_unique<HostSerialLayer>(MakeHostClock());
}

}  // namespace kestravo::platform
