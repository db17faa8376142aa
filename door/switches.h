// The command-line switches, read in two passes.
//
// The first pass runs before the session files are read: the help screen,
// the node number that names those files, and two console settings. The
// second runs after them, so that its switches override what the drop file
// said: ANSI colour, carrier checking, local mode and the time limit. A
// switch is "/" or "-" and a letter (either case); characters after the
// letter are ignored except for -N. Each pass passes over the letters of the
// other pass and over letters that name no switch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/session.h"
#include "platform/console.h"

namespace kestravo {

// What the first pass found. -D takes effect on the console at once (the
// help screen of the same pass is written unbuffered).
struct EarlySwitches {
  int NodeNumber = 0;
  bool DirectScreenWrites = true;
  bool QuietLocal = false;
};

// What the second pass found: each true value overrides the drop file.
struct LateSwitches {
  bool NoAnsi = false;          // -A
  bool NoCarrierCheck = false;  // -C
  bool ForceLocal = false;      // -L
  bool NoTimeLimit = false;     // -T
};

EarlySwitches EarlySwitchPass(const std::vector<std::string>& arguments,
                              platform::Console& console);
LateSwitches LateSwitchPass(const std::vector<std::string>& arguments,
                            platform::Console& console);

// The second pass's overrides put into the door's flags.
void ApplyLateSwitches(DoorState& state, const LateSwitches& late);

// The handle number of the caller's connection named by the last -H<n>
// switch (n decimal digits), if any; a -H without a number is ignored like
// any letter that names no switch.
std::optional<std::uint64_t> CallerHandleSwitch(const std::vector<std::string>& arguments);

// The node number of a -N parameter, or ends the run with error 2.
int ParseNodeSwitch(platform::Console& console, std::string_view parameter);

// The help screen on standard output; ends the run with exit code 0.
[[noreturn]] void ShowSwitchHelp(platform::Console& console);

// The switch error report on standard error; ends the run with the error
// number (1 or 2) as exit code.
[[noreturn]] void AbnormalTermination(platform::Console& console, int error);

// "kestravo 1.0", for --version.
std::string VersionLine();

}  // namespace kestravo
