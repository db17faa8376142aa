// The recording console double; see recording_console.h.
#include "tests/doubles/recording_console.h"

#include "platform/dos_error.h"

namespace kestravo::test {

// The text goes to three records: written for output alone, transcript for its order among the
// control texts, and events for its order among the other calls. The view is copied, so the caller
// may reuse its buffer afterwards.
void RecordingConsole::Write(std::string_view cp437) {
  written.append(cp437);
  transcript.append(cp437);
  events.push_back(Event{Call::kWrite, std::string(cp437)});
}

void RecordingConsole::WriteControl(std::string_view control) {
  controls.append(control);
  transcript.append(control);
  events.push_back(Event{Call::kWriteControl, std::string(control)});
}

void RecordingConsole::ClearWindow() {
  ++clears;
  events.push_back(Event{Call::kClearWindow, {}});
}

// Kept out of written and transcript, so a test must look in stops or events for it.
void RecordingConsole::ReportStop(std::string_view cp437) {
  stops.emplace_back(cp437);
  events.push_back(Event{Call::kReportStop, std::string(cp437)});
}

void RecordingConsole::Diagnose(std::string_view hostText) {
  diagnostics.emplace_back(hostText);
  events.push_back(Event{Call::kDiagnose, std::string(hostText)});
}

void RecordingConsole::Tone(int hertz, int milliseconds) {
  tones.emplace_back(hertz, milliseconds);
  events.push_back(Event{Call::kTone, {}, hertz, milliseconds});
}

void RecordingConsole::ResetAttributes() {
  ++attributeResets;
  events.push_back(Event{Call::kResetAttributes, {}});
}

Result<void> RecordingConsole::Flush() {
  // Counted and recorded before the refusal, so a flush that fails still shows up in both.
  ++flushes;
  events.push_back(Event{Call::kFlush, {}});
  if (refuseWrites) return Failure(dos::kDiskWrite);
  return {};
}

}  // namespace kestravo::test
