/*
 * Stands in for the serial layer: nearly each operation appends its text to `calls` before acting,
 * and answers come from fields the test sets beforehand. Operations that take a port handle go
 * through OnPort, which records the call and says whether the handle is the open port;
 * ReleaseModemRecord and PushOutput do not use it. OpenPort must succeed before those operations
 * have any effect, and it leaves the status that Status reads back. Resource and FIFO requests are
 * handed on to `resources` and `uarts`, and Commands filters the record afterwards.
 */
#include "tests/doubles/fake_serial.h"

#include <cstdio>
#include <utility>

namespace kestravo::test {
namespace {

// The width is a minimum, padded with zeros: Hex(0x0D, 2) gives 0x0D, and Hex(0x1234, 3) still
// shows all four digits. The buffer holds the prefix, up to 13 digits and the terminator.
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

const char* OnOff(bool on) { return on ? "on" : "off"; }

}  // namespace

void FakeSerial::SelectDriver(platform::SerialDriver selected) {
  calls.push_back(selected == platform::SerialDriver::kFossil ? "SelectDriver(Fossil)"
                                                             : "SelectDriver(Uart)");
  driver = selected;
}

void FakeSerial::SetCallerHandle(std::uint64_t handle) {
  calls.push_back("SetCallerHandle(" + std::to_string(handle) + ")");
  callerHandle = handle;
}

void FakeSerial::SetDeviceDirectory(const std::string& directory) {
  calls.push_back("SetDeviceDirectory(" + directory + ")");
  deviceDirectory = directory;
}

void FakeSerial::SetPortResources(int portIndex, std::uint16_t base, std::uint8_t irq,
                                  std::uint8_t vector) {
  calls.push_back("SetPortResources(" + std::to_string(portIndex) + "," + Hex(base, 3) + "," +
                  std::to_string(irq) + "," + Hex(vector, 2) + ")");
  resources.SetResources(portIndex, {base, irq, vector});
}

// A base of 0 means the table holds no resources for this index.
std::uint16_t FakeSerial::PortBase(int portIndex) {
  const auto found = resources.Resources(portIndex);
  return found ? found->base : std::uint16_t{0};
}

// `presenceTest` shows only in the call text. The type answered is the same whatever the base;
// what matters is the probe in `uarts`, which can change a FIFO that was found on.
int FakeSerial::ClassifyUart(std::uint16_t base, bool presenceTest) {
  calls.push_back("ClassifyUart(" + Hex(base, 3) + "," + OnOff(presenceTest) + ")");
  uarts.Classify(base);
  return platform::PortResourceTable::kUartTypeUnknown;
}

bool FakeSerial::UartFifoEnabled(std::uint16_t base) {
  calls.push_back("UartFifoEnabled(" + Hex(base, 3) + ")");
  return uarts.FifoEnabled(base);
}

void FakeSerial::SetUartFifo(std::uint16_t base, bool on, int triggerLevel) {
  calls.push_back("SetUartFifo(" + Hex(base, 3) + "," + OnOff(on) + "," +
                  std::to_string(triggerLevel) + ")");
  uarts.SetFifo(base, on, triggerLevel);
}

platform::PortHandle FakeSerial::OpenPort(int portIndex, std::size_t receiveBytes,
                                          std::size_t transmitBytes) {
  calls.push_back("OpenPort(" + std::to_string(portIndex) + "," + std::to_string(receiveBytes) +
                  "," + std::to_string(transmitBytes) + ")");
  // The order decides which status wins: a port already open comes before a scripted failure, and
  // that before the index check.
  if (open) {
    status_ = platform::kSerialNoPortSlot;
  } else if (openFailure != 0) {
    status_ = openFailure;
  } else if (portIndex < 0 || portIndex >= platform::kPortCount) {
    status_ = driver == platform::SerialDriver::kFossil ? platform::kSerialNoFossil
                                                       : platform::kSerialNoUart;
  } else {
    status_ = platform::kSerialOk;
    open = true;
    // Option bits start afresh at each open, so bits set on an earlier connection do not leak in.
    // DTR, RTS, `sent` and a lost carrier do carry over.
    options = initialOptions;
    hungUp = false;
    lastOpenFailed_ = false;
    return kPort;
  }
  // Only failures get here. A refused second open leaves the first port open and usable.
  lastOpenFailed_ = true;
  return platform::kNoPort;
}

std::vector<platform::RefusedDevice> FakeSerial::RefusedDevices() {
  if (!lastOpenFailed_) return {};
  return refusedDevices;
}

// Reading does not clear the status. It stays until the next OpenPort or a CreateModemRecord that
// fails.
int FakeSerial::Status() {
  calls.push_back("Status");
  return status_;
}

bool FakeSerial::CarrierPresent(platform::PortHandle port) {
  if (!OnPort(port, "CarrierPresent")) return false;
  // With carrierBytes = 3 the check after the third byte is the first to fail; with 0 the very
  // first check does.
  if (carrierBytes != kForever && sent.size() >= static_cast<std::size_t>(carrierBytes)) {
    carrierLost_ = true;
  }
  // With carrierChecks = 1 the first call counts down to 0 and says true; the second finds 0 and
  // latches the loss. The latch holds even if the test raises the count later.
  if (carrierChecks == 0) carrierLost_ = true;
  if (carrierLost_) return false;
  if (carrierChecks > 0) --carrierChecks;
  return true;
}

void FakeSerial::SetPortOptions(platform::PortHandle port, std::uint16_t bits) {
  if (OnPort(port, "SetPortOptions(" + Hex(bits, 4) + ")")) {
    options = static_cast<std::uint16_t>(options | bits);
  }
}

void FakeSerial::ClearPortOptions(platform::PortHandle port, std::uint16_t bits) {
  if (OnPort(port, "ClearPortOptions(" + Hex(bits, 4) + ")")) {
    options = static_cast<std::uint16_t>(options & ~bits);
  }
}

// OnPort stands first so that the query is recorded even when the answer is no. Every bit asked
// for must be set: with options 0xA000, asking for 0x8020 says false.
bool FakeSerial::PortOptionsSet(platform::PortHandle port, std::uint16_t bits) {
  return OnPort(port, "PortOptionsSet(" + Hex(bits, 4) + ")") && (options & bits) == bits;
}

void FakeSerial::SetDtr(platform::PortHandle port, bool on) {
  if (OnPort(port, std::string("SetDtr(") + OnOff(on) + ")")) dtr = on;
}

void FakeSerial::SetRts(platform::PortHandle port, bool on) {
  if (OnPort(port, std::string("SetRts(") + OnOff(on) + ")")) rts = on;
}

void FakeSerial::EnableHardwareFlow(platform::PortHandle port, std::size_t fullMark,
                                    std::size_t resumeMark, std::uint8_t flowOptions) {
  OnPort(port, "EnableHardwareFlow(" + std::to_string(fullMark) + "," + std::to_string(resumeMark) +
                   "," + Hex(flowOptions, 2) + ")");
}

bool FakeSerial::CreateModemRecord(platform::PortHandle port) {
  if (!OnPort(port, "CreateModemRecord")) return false;
  if (failModemRecord) {
    status_ = platform::kSerialNoMemory;
    return false;
  }
  modemRecord = true;
  return true;
}

void FakeSerial::ReleaseModemRecord(platform::PortHandle /*port*/) {
  calls.push_back("ReleaseModemRecord");
  modemRecord = false;
}

bool FakeSerial::CanSend(platform::PortHandle port) {
  if (!OnPort(port, "CanSend")) return false;
  // kForever is negative, so the countdown below would not catch it.
  if (refuseSends == kForever) return false;
  if (refuseSends > 0) {
    --refuseSends;
    return false;
  }
  return true;
}

// CanSend is not consulted: a byte put while sends are refused still lands in `sent` and counts
// towards carrierBytes.
void FakeSerial::PutByte(platform::PortHandle port, std::uint8_t byte) {
  if (OnPort(port, "PutByte(" + Hex(byte, 2) + ")")) sent.push_back(static_cast<char>(byte));
}

// Checks the port itself because OnPort would add a text to `calls`. Two pushes with no byte
// between them record the same size twice.
void FakeSerial::PushOutput(platform::PortHandle port) {
  if (port == kPort && open) pushes.push_back(sent.size());
}

void FakeSerial::WaitForRoom(platform::PortHandle port, int milliseconds) {
  OnPort(port, "WaitForRoom(" + std::to_string(milliseconds) + ")");
}

// A port that is not open counts as empty, so a loop waiting for the transmitter to drain comes to
// an end.
bool FakeSerial::TransmitterEmpty(platform::PortHandle port) {
  return !OnPort(port, "TransmitterEmpty") || transmitterEmpty;
}

void FakeSerial::DrainOutput(platform::PortHandle port, int ticks) {
  OnPort(port, "DrainOutput(" + std::to_string(ticks) + ")");
}

void FakeSerial::FlushInput(platform::PortHandle port) { OnPort(port, "FlushInput"); }

void FakeSerial::ClosePort(platform::PortHandle port) {
  if (!OnPort(port, "ClosePort")) return;
  open = false;
  // The option bits are left as they were, so a test can still read them after the close.
  if ((options & platform::kHangUpOnClose) != 0) {
    hungUp = true;
    dtr = false;
    rts = false;
  }
}

// Both conditions are needed: the handle is the same constant for each open, so a handle kept
// after a close is told apart only by `open`.
bool FakeSerial::OnPort(platform::PortHandle port, std::string text) {
  const bool isOpen = open && port == kPort;
  if (!isOpen) text += " on closed port";
  calls.push_back(std::move(text));
  return isOpen;
}

std::vector<std::string> FakeSerial::Commands() const {
  // Entries ending in a parenthesis match as prefixes because arguments follow; the others must
  // match the whole text. ClassifyUart is kept as a command, since its probe can write to the
  // FIFO.
  static constexpr std::string_view kQueries[] = {
      "Status",           "CarrierPresent",   "CanSend",
      "TransmitterEmpty", "UartFifoEnabled(", "PortOptionsSet(",
  };
  std::vector<std::string> commands;
  for (const std::string& call : calls) {
    bool query = false;
    for (const std::string_view q : kQueries) {
      query = query || call == q || (q.back() == '(' && call.starts_with(q));
    }
    if (!query) commands.push_back(call);
  }
  return commands;
}

}  // namespace kestravo::test
