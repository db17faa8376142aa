// The UART driver on Windows: COMn is the device \\.\COMn.
//
// The device is opened for the door alone (COM ports allow one open). The
// settings found (the DCB) are kept and restored at the close; RTS/CTS flow
// is the DCB's (fOutxCtsFlow, RTS_CONTROL_HANDSHAKE); DTR and RTS are
// EscapeCommFunction; the carrier is GetCommModemStatus (MS_RLSD_ON). A
// device that has no modem status to give (Wine's pseudo-terminals among
// them) has a carrier for as long as writes to it succeed.
//
// Writes never wait: the write timeouts are set so that WriteFile returns
// at once with what the driver took. The output queue is ClearCommError's
// cbOutQue; the input flush and the dropping of queued output at the close
// are PurgeComm. HangUpOnClose drops DTR and RTS before the close.
#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "platform/serial.h"
#include "platform/serial_line.h"
#include "platform/win32/win32_calls.h"

namespace kestravo::platform {
namespace {

// The wait for room looks at the output queue this often.
constexpr DWORD kQueuePollMs = 10;
// The output queue counts as full from this many bytes on.
constexpr DWORD kQueueFull = 4096;

class ComLine final : public SerialLine {
 public:
  ComLine(win32::Handle port, const DCB& found, const COMMTIMEOUTS& foundTimeouts, bool modemLines)
      : port_(std::move(port)),
        found_(found),
        foundTimeouts_(foundTimeouts),
        modemLines_(modemLines) {}
  ~ComLine() override {
    if (port_.open()) Close(false);
  }

  LineWait WaitWritable(int milliseconds) override {
    const ULONGLONG deadline =
        ::GetTickCount64() + static_cast<ULONGLONG>(std::max(milliseconds, 0));
    for (;;) {
      if (gone_) return LineWait::kGone;
      if (Queued() < kQueueFull) return LineWait::kWritable;
      const ULONGLONG now = ::GetTickCount64();
      if (now >= deadline) return LineWait::kTimeUp;
      const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kQueuePollMs));
      if (::WaitForSingleObject(win32::StopRequestEvent(), slice) == WAIT_OBJECT_0) {
        return LineWait::kInterrupted;
      }
    }
  }

  bool CarrierPresent() override {
    if (gone_) return false;
    if (!modemLines_) return true;
    DWORD status = 0;
    if (!::GetCommModemStatus(port_.get(), &status)) return false;
    return (status & MS_RLSD_ON) != 0;
  }

  void SetDtr(bool on) override { ::EscapeCommFunction(port_.get(), on ? SETDTR : CLRDTR); }
  void SetRts(bool on) override { ::EscapeCommFunction(port_.get(), on ? SETRTS : CLRRTS); }

  void EnableHardwareFlow() override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(port_.get(), &dcb)) return;
    dcb.fOutxCtsFlow = TRUE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    // A line without flow control keeps going without: the door carries on.
    (void)::SetCommState(port_.get(), &dcb);
  }

  // The close drops DTR and RTS only when asked to.
  bool SetHangUpOnClose(bool on) override {
    hangUpOnClose_ = on;
    return true;
  }

  WriteResult Write(const std::uint8_t* bytes, std::size_t count) override {
    if (gone_) return {WriteOutcome::kGone, 0};
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, kQueueFull));
    if (!::WriteFile(port_.get(), bytes, chunk, &written, nullptr)) {
      gone_ = true;
      return {WriteOutcome::kGone, 0};
    }
    if (written == 0) return {WriteOutcome::kWouldBlock, 0};
    return {WriteOutcome::kWritten, written};
  }

  bool OutputQueued() override { return Queued() > 0; }

  void FlushInput() override { ::PurgeComm(port_.get(), PURGE_RXCLEAR); }

  void Close(bool hangUp) override {
    if (!port_.open()) return;
    ::PurgeComm(port_.get(), PURGE_TXCLEAR | PURGE_TXABORT);
    DCB restore = found_;
    ::SetCommState(port_.get(), &restore);
    COMMTIMEOUTS timeouts = foundTimeouts_;
    ::SetCommTimeouts(port_.get(), &timeouts);
    if (hangUp || hangUpOnClose_) {
      ::EscapeCommFunction(port_.get(), CLRDTR);
      ::EscapeCommFunction(port_.get(), CLRRTS);
    }
    (void)port_.Close();
  }

 private:
  DWORD Queued() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(port_.get(), &errors, &status)) return 0;
    return status.cbOutQue;
  }

  win32::Handle port_;
  DCB found_;
  COMMTIMEOUTS foundTimeouts_;
  bool modemLines_;
  bool hangUpOnClose_ = false;
  bool gone_ = false;
};

}  // namespace

LineOpening OpenUartLine(const std::string& /*directory*/, int portIndex) {
  if (portIndex < 0 || portIndex >= kPortCount) return {nullptr, kSerialNoUart, {}};
  const std::wstring name = L"\\\\.\\COM" + std::to_wstring(portIndex + 1);
  const auto refused = [&](std::string reason) {
    return LineOpening{nullptr, kSerialNoUart, {{win32::Narrow(name), std::move(reason)}}};
  };
  win32::Handle port(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
  if (!port.open()) return refused(win32::LastCallInWords());
  DCB found{};
  found.DCBlength = sizeof found;
  COMMTIMEOUTS foundTimeouts{};
  if (!::GetCommState(port.get(), &found) || !::GetCommTimeouts(port.get(), &foundTimeouts)) {
    return refused("not a serial port");
  }
  // Writes return at once with what the driver took; reads are not made.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.WriteTotalTimeoutConstant = 1;
  if (!::SetCommTimeouts(port.get(), &timeouts)) {
    return refused("its timeouts cannot be set: " + win32::LastCallInWords());
  }
  DWORD status = 0;
  const bool modemLines = ::GetCommModemStatus(port.get(), &status) != 0;
  std::unique_ptr<SerialLine> line(new (std::nothrow)
                                       ComLine(std::move(port), found, foundTimeouts, modemLines));
  if (!line) return {nullptr, kSerialNoMemory, {{win32::Narrow(name), "no memory for the line"}}};
  return {std::move(line), kSerialOk, {}};
}

}  // namespace kestravo::platform
