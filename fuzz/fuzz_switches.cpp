// The two switch passes over arbitrary argument lists.
//
// Input: one byte with the values the drop file left for the second pass
// (bit 0 AnsiEnabled, bit 1 LocalMode, bit 2 CarrierCheck, bit 3
// TimeLimitActive), then the arguments, each ended by a NUL byte (the text
// after the last NUL is the last argument; NUL cannot be part of an
// argument on the command line).
//
// Checked against a model of the switches written here: the first pass
// either goes on or ends the run with exit code 0 (help, version), 1 or 2,
// with the help screen, the version line or the error report on the console
// and nothing else; the node is always 0 to 9 and the one the last -N gave;
// -D and -Q act; the second pass never ends the run, writes nothing, and
// sets exactly the flags its letters say over the drop file's values.
#include <cstdint>
#include <string>
#include <vector>

#include "door/run_end.h"
#include "door/session.h"
#include "door/switches.h"
#include "fuzz/fuzz_input.h"
#include "tests/doubles/recording_console.h"

namespace {

using kestravo::fuzz::Fail;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// What the first pass must do.
struct FirstPass {
  int exitCode = -1;  // -1: the run goes on
  bool help = false;
  bool version = false;
  int node = 0;
  bool direct = true;
  bool quiet = false;
};

FirstPass ModelFirstPass(const std::vector<std::string>& arguments) {
  FirstPass m;
  for (const std::string& p : arguments) {
    if (p == "--help") {
      m.help = true;
      m.exitCode = 0;
      return m;
    }
    if (p == "--version") {
      m.version = true;
      m.exitCode = 0;
      return m;
    }
    if (p.size() < 2 || (p[0] != '/' && p[0] != '-')) {
      m.exitCode = 1;
      return m;
    }
    switch (Upper(p[1])) {
      case '?':
        m.help = true;
        m.exitCode = 0;
        return m;
      case 'D': m.direct = false; break;
      case 'Q': m.quiet = true; break;
      case 'N':
        if (p.size() != 3) {
          m.exitCode = 2;
          return m;
        }
        m.node = p[2] >= '0' && p[2] <= '9' ? p[2] - '0' : 0;
        break;
      default: break;
    }
  }
  return m;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestravo::fuzz::FuzzInput input(data, size);
  const std::uint8_t dropValues = input.Byte();
  std::vector<std::string> arguments;
  if (input.Left() > 0) {
    std::string argument;
    for (const std::uint8_t byte : input.Rest()) {
      if (byte == 0) {
        arguments.push_back(argument);
        argument.clear();
      } else {
        argument.push_back(static_cast<char>(byte));
      }
    }
    if (!argument.empty()) arguments.push_back(argument);
  }

  kestravo::Session session;
  kestravo::test::RecordingConsole console;
  const FirstPass want = ModelFirstPass(arguments);
  int exitCode = -1;
  try {
    const kestravo::EarlySwitches early = kestravo::EarlySwitchPass(arguments, console);
    session.NodeNumber = early.NodeNumber;
    session.DirectScreenWrites = early.DirectScreenWrites;
    session.State.QuietLocal = early.QuietLocal;
  } catch (const kestravo::OrderlyStop& stop) {
    exitCode = stop.exitCode();
  }
  if (exitCode != want.exitCode) {
    Fail("first pass exit code " + std::to_string(exitCode) + ", expected " +
         std::to_string(want.exitCode));
  }
  // -D reaches the console at the switch itself, even in a pass that then
  // stops the run; the findings are returned only by a pass that goes on.
  if (console.unbuffered == want.direct) Fail("-D on the console");
  if (want.exitCode == -1) {
    if (session.NodeNumber < 0 || session.NodeNumber > 9) Fail("node outside 0..9");
    if (session.NodeNumber != want.node) Fail("node");
    if (session.DirectScreenWrites != want.direct) Fail("-D");
    if (session.State.QuietLocal != want.quiet) Fail("-Q");
  }

  const std::string help = " Valid command line switches for all doors written with PCEKiT";
  switch (want.exitCode) {
    case -1:
      if (!console.written.empty() || !console.stops.empty())
        Fail("output from a pass that went on");
      break;
    case 0:
      if (want.help != Contains(console.written, help)) Fail("help screen");
      if (want.version != Contains(console.written, "kestravo ")) Fail("version line");
      if (!console.stops.empty()) Fail("a stop report after help or version");
      break;
    default: {
      const std::string line =
          want.exitCode == 1 ? "ERROR #1 Unknown or incorrect argument on command line."
                             : "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9";
      bool found = false;
      for (const std::string& stop : console.stops) found = found || stop == line;
      if (!found || !console.written.empty()) Fail("switch error report");
      break;
    }
  }
  if (want.exitCode != -1) return 0;

  kestravo::DoorState& state = session.State;
  state.AnsiEnabled = (dropValues & 1) != 0;
  state.LocalMode = (dropValues & 2) != 0;
  state.CarrierCheck = (dropValues & 4) != 0;
  state.TimeLimitActive = (dropValues & 8) != 0;
  kestravo::DoorState want2 = state;
  for (const std::string& p : arguments) {
    switch (Upper(p[1])) {
      case 'A': want2.AnsiEnabled = false; break;
      case 'C': want2.CarrierCheck = false; break;
      case 'L': want2.LocalMode = true; break;
      case 'T': want2.TimeLimitActive = false; break;
      default: break;
    }
  }
  try {
    kestravo::ApplyLateSwitches(state, kestravo::LateSwitchPass(arguments, console));
  } catch (const kestravo::OrderlyStop& stop) {
    Fail("the second pass ended the run with " + std::to_string(stop.exitCode()));
  }
  if (state.AnsiEnabled != want2.AnsiEnabled || state.LocalMode != want2.LocalMode ||
      state.CarrierCheck != want2.CarrierCheck || state.TimeLimitActive != want2.TimeLimitActive ||
      state.QuietLocal != want.quiet) {
    Fail("second pass flags");
  }
  if (session.NodeNumber != want.node) Fail("the second pass changed the node");
  if (!console.written.empty() || !console.stops.empty()) Fail("output from the second pass");
  return 0;
}
