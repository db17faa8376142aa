#include "door/door_output.h"

#include <algorithm>

#include "door/colour.h"
#include "door/run_end.h"
#include "door/session_files.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/signals.h"

namespace kestravo {
void DoorOutput::CheckStopRequest() {
  // An interrupt or a termination request ends the run like any orderly
  // stop.
  const int exitCode = StopExitCode(host_.signals.StopRequested());
  if (exitCode != 0) throw OrderlyStop(exitCode);
}

constexpr const char* kNoCarrierLine = "No carrier..., Exiting with error level 99.";

void DoorOutput::CheckCarrier() {
  if (session_.State.CarrierCheck && connection_.PortOpen() && !connection_.CarrierPresent()) {
    host_.console.ReportStop(kNoCarrierLine);
    throw OrderlyStop(kNoCarrierExitCode);
  }
}

int DoorOutput::EndOfGivenUpWait() {
  const int exitCode = StopExitCode(host_.signals.StopRequested());
  if (exitCode != 0) return exitCode;
  // A hangup counts as a lost carrier, in a local session too: the one who
  // started the run has gone.
  host_.console.ReportStop(kNoCarrierLine);
  return kNoCarrierExitCode;
}

void DoorOutput::Show(std::string text, bool lineEnd) {
  // Comes before the carrier check, so a run with both a stop request and a lost carrier ends with
  // 130 or 143, not 99.
  CheckStopRequest();
  CheckCarrier();
  CutToTextLength(text);
  if (text.find_first_of("|@") != std::string::npos) {
    const platform::TimeOfDay now = host_.clock.Now();
    const TextCodeContext context{
        .AnsiEnabled = session_.State.AnsiEnabled,
        .Drop = session_.Drop,
        .Config = session_.Config,
        .NodeNumber = session_.NodeNumber,
        .Now = now,
        .Today = host_.clock.Today(),
        .MinutesLeft =
            session_.State.DropFileRead ? SessionMinutesLeft(session_.Clock, now) : std::int16_t{0},
    };
    text = TextCodeStage(text, context, colours_);
  }
  if (lineEnd) {
    text += "\r\n";
    // The line end counts towards the limit: a 254-byte text keeps its CR but loses the LF, and a
    // 255-byte text loses both.
    CutToTextLength(text);
  }
  if (!session_.State.LocalMode) {
    for (const char c : text) connection_.SendByte(static_cast<std::uint8_t>(c));
    // The text leaves whole: one write to the line, not one per byte.
    connection_.PushOutput();
  }
  if (session_.State.QuietLocal) {
    // Only the local copy loses its bells; the caller has already been sent the text with them.
    text.erase(std::remove(text.begin(), text.end(), '\a'), text.end());
  }
  ShowLocal(text);
}

void DoorOutput::WriteLine(std::string_view text) { Show(std::string(text), true); }

void DoorOutput::WriteText(std::string_view text) { Show(std::string(text), false); }

void DoorOutput::NewLine() { WriteText("\r\n"); }

void DoorOutput::SetColour(int foreground, int background) {
  if (!session_.State.AnsiEnabled) return;
  // Later colour codes that change one half build on this colour.
  colours_ = TextCodeColourState{foreground, background};
  WriteText(ColourSequence(foreground, background));
}

void DoorOutput::ShowLocal(std::string_view text) { screen_.Show(text); }

void DoorOutput::ClearScreens() {
  if (!session_.State.LocalMode) {
    for (const char c : kClearSequence) {
      connection_.SendByte(static_cast<std::uint8_t>(c));
    }
    connection_.PushOutput();
  }
  screen_.ClearWindow();
}

}  // namespace kestravo
