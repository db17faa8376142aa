#include "door/connection.h"

#include <string>

#include "door/run_end.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/signals.h"

namespace kestravo {
namespace {

constexpr std::size_t kReceiveBufferBytes = 5000;
constexpr std::size_t kTransmitBufferBytes = 5000;
constexpr std::size_t kFlowFullMark = 4000;
constexpr std::size_t kFlowResumeMark = 500;
constexpr std::uint8_t kFlowOptions = 0x0A;  // use RTS, require CTS
constexpr std::uint16_t kFossilOptionBits = 0xA000;
constexpr int kFifoTriggerLevel = 8;
constexpr int kDrainLimitTicks = 10;
constexpr int kFossilDriverType = 3;
// One wait for room: short enough to notice a hangup soon after it happens.
constexpr int kTimeSliceMs = 100;
// The console bell that follows a stop message.
constexpr int kBellHz = 800;
constexpr int kBellMs = 200;

}  // namespace

std::uint8_t IrqVector(std::uint8_t irq) {
  return static_cast<std::uint8_t>(irq < 8 ? 8 + irq : 0x70 + irq - 8);
}

void CallerConnection::OpenCallerPort() {
  platform::SerialLayer& serial = host_.serial;
  port_ = platform::kNoPort;
  const bool fossil = session_.Drop.PortDriverType() == kFossilDriverType;
  serial.SelectDriver(fossil ? platform::SerialDriver::kFossil : platform::SerialDriver::kUart);
  serial.SetDeviceDirectory(session_.HomeDir);
  if (fossil && session_.callerHandle) serial.SetCallerHandle(*session_.callerHandle);
  // A remote session always watches the carrier, whatever -C said.
  session_.State.CarrierCheck = true;

  // COM1 to COM8 are ports 0 to 7; any other value names no port, which the
  // layer reports as a port that does not answer.
  const int portIndex = session_.Drop.ComPort() - 1;
  const std::uint8_t irq = session_.Config.PortIrqOverride();
  const std::uint16_t base = session_.Config.PortBaseOverride();
  if (!fossil && portIndex >= 0 && portIndex < platform::kPortCount) {
    if (irq != 0 && base != 0) serial.SetPortResources(portIndex, base, irq, IrqVector(irq));
    // The base the port opens at: the override just given, else the default.
    const std::uint16_t portBase = serial.PortBase(portIndex);
    (void)serial.ClassifyUart(portBase, false);
    if (!serial.UartFifoEnabled(portBase)) serial.SetUartFifo(portBase, true, kFifoTriggerLevel);
  }

  port_ = serial.OpenPort(portIndex, kReceiveBufferBytes, kTransmitBufferBytes);
  if (const int status = serial.Status(); status != 0 || port_ == platform::kNoPort) {
    port_ = platform::kNoPort;
    const int code = status % 256;
    ReportStopLines(code, "Failed to open port...");
    // Then, for the sysop, which devices were tried and why none was the
    // line.
    const std::string port = "COM" + std::to_string(portIndex + 1) + ": ";
    for (const platform::RefusedDevice& refused : serial.RefusedDevices()) {
      host_.console.Diagnose(port + refused.device + ": " + refused.reason);
    }
    if (portIndex < 0 || portIndex >= platform::kPortCount) {
      host_.console.Diagnose(port + "the drop file names no port 1 to " +
                             std::to_string(platform::kPortCount));
    }
    throw OrderlyStop(code);
  }
  if (session_.State.CarrierCheck && !CarrierPresent())
    FatalStop(kNoCarrierExitCode, "No carrier...");
  if (fossil) serial.SetPortOptions(port_, kFossilOptionBits);
  serial.SetDtr(port_, true);
  serial.SetRts(port_, true);
  serial.EnableHardwareFlow(port_, kFlowFullMark, kFlowResumeMark, kFlowOptions);
  modemRecord_ = serial.CreateModemRecord(port_);
  if (serial.PortOptionsSet(port_, platform::kHangUpOnClose)) {
    serial.ClearPortOptions(port_, platform::kHangUpOnClose);
  }
}

bool CallerConnection::CarrierPresent() {
  if (port_ == platform::kNoPort) return false;
  if (gaveUpSending_ || host_.signals.HangupSeen()) return false;
  return host_.serial.CarrierPresent(port_);
}

void CallerConnection::ReleaseTimeSlice() { host_.serial.WaitForRoom(port_, kTimeSliceMs); }

void CallerConnection::SendByte(std::uint8_t byte) {
  if (port_ == platform::kNoPort || gaveUpSending_) return;
  int waitedMs = 0;
  while (!host_.serial.CanSend(port_)) {
    // A line that is gone, or that has taken nothing for a whole minute,
    // is not waited on: the byte is dropped and the line counts as lost,
    // so the next text's carrier check ends the run.
    if (!CarrierPresent()) return;
    // An interrupt or termination request is not kept waiting either: the
    // next text's check ends the run.
    if (host_.signals.StopRequested() != platform::StopRequest::kNone) return;
    if (waitedMs >= kSendWaitLimitMs) {
      gaveUpSending_ = true;
      return;
    }
    ReleaseTimeSlice();
    waitedMs += kTimeSliceMs;
  }
  host_.serial.PutByte(port_, byte);
}

void CallerConnection::PushOutput() {
  if (port_ != platform::kNoPort) host_.serial.PushOutput(port_);
}

void CallerConnection::ReportStopLines(int code, std::string_view message) {
  host_.console.ReportStop("");
  host_.console.ReportStop(message);
  host_.console.Tone(kBellHz, kBellMs);
  host_.console.ReportStop("Error code: " + std::to_string(code));
}

void CallerConnection::FatalStop(int code, std::string_view message) {
  ReportStopLines(code, message);
  throw OrderlyStop(code);
}

void CallerConnection::ReleaseCallerPort() {
  if (session_.State.LocalMode || port_ == platform::kNoPort) return;
  platform::SerialLayer& serial = host_.serial;
  if (CarrierPresent() && !serial.TransmitterEmpty(port_)) {
    serial.DrainOutput(port_, kDrainLimitTicks);
  }
  serial.FlushInput(port_);
  serial.ClosePort(port_);
  if (modemRecord_) serial.ReleaseModemRecord(port_);
  modemRecord_ = false;
  port_ = platform::kNoPort;
  session_.State.CarrierCheck = false;
}

}  // namespace kestravo
