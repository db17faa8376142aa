// A console for tests: records, in order, everything it is given, and
// answers IsTerminal and Size as the test sets them.
//
// Every call is recorded whatever `terminal` says: the host console drops
// terminal control when standard output is not a terminal, but a test wants
// to see what the code under test asked for. Texts are kept as the
// code-page-437 bytes given, untranslated.
//
//   RecordingConsole console;
//   console.terminal = true;
//   console.size = {40, 10};
//   ... code under test ...
//   EXPECT_EQ(console.written, "Hello\r\n");
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console.h"

namespace kestravo::test {

class RecordingConsole : public platform::Console {
 public:
  // One recorded call.
  enum class Call {
    kWrite,
    kWriteControl,
    kClearWindow,
    kReportStop,
    kDiagnose,
    kTone,
    kResetAttributes,
    kFlush
  };
  struct Event {
    Call call;
    std::string text;  // Write, WriteControl, ReportStop, Diagnose
    int hertz = 0;     // Tone
    int milliseconds = 0;

    bool operator==(const Event&) const = default;
  };

  // Set by the test.
  bool terminal = false;              // the answer of IsTerminal
  platform::WindowSize size{80, 25};  // the answer of Size
  bool refuseWrites = false;          // Flush fails with 101 (the writes are still recorded)
  platform::ScreenMemory* screenMemory = nullptr;  // the answer of DirectScreen
  std::uint8_t startAttribute = 0x07;              // the answer of StartAttribute

  // Recorded.
  std::string written;                        // every Write text, concatenated
  std::string controls;                       // every WriteControl text, concatenated
  std::string transcript;                     // Write and WriteControl texts interleaved, in order
  std::vector<std::string> stops;             // the ReportStop lines
  std::vector<std::string> diagnostics;       // the Diagnose texts, without "kestravo: "
  std::vector<std::pair<int, int>> tones;     // (hertz, milliseconds) of each Tone
  int clears = 0;                             // ClearWindow calls
  int attributeResets = 0;                    // ResetAttributes calls
  int flushes = 0;                            // Flush calls
  bool unbuffered = false;                    // the last SetUnbuffered value
  std::optional<std::uint64_t> callerHandle;  // the last SetCallerHandle value
  std::vector<Event> events;                  // all of the above except SetUnbuffered, in order

  bool IsTerminal() override { return terminal; }
  void Write(std::string_view cp437) override;
  void WriteControl(std::string_view control) override;
  void ClearWindow() override;
  void ReportStop(std::string_view cp437) override;
  void Diagnose(std::string_view hostText) override;
  void Tone(int hertz, int milliseconds) override;
  platform::WindowSize Size() override { return size; }
  void SetUnbuffered(bool value) override { unbuffered = value; }
  void SetCallerHandle(std::uint64_t handle) override { callerHandle = handle; }
  void ResetAttributes() override;
  Result<void> Flush() override;
  platform::ScreenMemory* DirectScreen() override { return screenMemory; }
  std::uint8_t StartAttribute() override { return startAttribute; }
};

}  // namespace kestravo::test
