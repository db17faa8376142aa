// The door's link to the caller: opening the caller's line at start-up,
// sending bytes, stopping on a port failure, and releasing the line at the
// end without hanging the caller up. The door's text output (door_output.h)
// clears both screens.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/session.h"
#include "platform/host.h"
#include "platform/serial.h"

namespace kestravo {

// The exit code of a run that ends because the caller's carrier is gone.
inline constexpr int kNoCarrierExitCode = 99;

// The interrupt vector of an IRQ line: 2-7 map to 0x0A-0x0F, 8-15 to 0x70-0x77.
std::uint8_t IrqVector(std::uint8_t irq);

class CallerConnection {
 public:
  CallerConnection(platform::Host& host, Session& session) : host_(host), session_(session) {}

  // Opens the caller's port from the drop file's and configuration's port
  // fields. A port that cannot be opened, or no carrier right after the
  // open, ends the run as FatalStop does; a port that cannot be opened also
  // has each device tried named on the console's diagnostics, with why it
  // was refused.
  void OpenCallerPort();
  // True while a port is open.
  bool PortOpen() const { return port_ != platform::kNoPort; }
  // True while the caller holds the line; a hangup counts as lost.
  bool CarrierPresent();
  // Sends one byte to the caller, waiting while the port is full; drops it
  // when no port is open. Stops waiting when the carrier is lost, or after
  // kSendWaitLimitMs without room (the next text's carrier check then ends
  // the run).
  void SendByte(std::uint8_t byte);
  // Hands the bytes sent so far to the line now; the door's text output
  // calls it at the end of every text.
  void PushOutput();
  // The console report of a failed open; ends the run with the code.
  [[noreturn]] void FatalStop(int code, std::string_view message);
  // Drains, flushes and closes the port, leaving DTR raised.
  void ReleaseCallerPort();

  // How long SendByte waits for room in all before giving up on a byte.
  static constexpr int kSendWaitLimitMs = 60'000;

 private:
  void ReleaseTimeSlice();
  // FatalStop's report, without the stop.
  void ReportStopLines(int code, std::string_view message);

  platform::Host& host_;
  Session& session_;
  platform::PortHandle port_ = platform::kNoPort;
  bool modemRecord_ = false;
  bool gaveUpSending_ = false;
};

}  // namespace kestravo
