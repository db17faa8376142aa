/*
 * Parses the command line and prints the texts that end the run from it. Both passes go through
 * SwitchPass, which checks the shape of each parameter it reaches and hands the letter to the
 * pass's own lambda; what they find comes back in a struct. Help, version and argument errors
 * write their text and then throw OrderlyStop, so the exit code travels up with the exception.
 * CallerHandleSwitch scans the arguments by itself and skips malformed ones without a report.
 */
#include "door/switches.h"

#include <array>
#include <cctype>
#include <charconv>
#include <system_error>

#include "door/run_end.h"
#include "platform/manual.h"

namespace kestravo {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

constexpr std::array<std::string_view, 8> kHelpLines = {
    " -A  Force no ANSI color switch",
    " -C  Force no carrier checking switch",
    " -D  Force no direct screen writes switch",
    " -L  Force local mode switch",
    " -N  Node number switch",
    " -T  Time limit override switch",
    " -Q  Local quiet mode switch",
    " -?  This help screen switch",
};

// Behind the help screen: the long forms, then where the rest is written
// down (platform::ManualReference).
constexpr std::array<std::string_view, 3> kHelpTrailer = {
    "",
    " --help     This help screen",
    " --version  The program's name and version",
};

constexpr std::string_view kHelpCredit = "[ KESTRAVO 1.0 by QUARNE 95 ]";
static_assert(kHelpCredit.size() == 29);  // the help line is 80 wide

// One leading space, 25 fill bytes on each side and the 29 of the credit make 1 + 25 + 29 + 25 =
// 80; a credit of another length needs other fill counts.
std::string HelpCreditLine() {
  std::string line = " ";
  line.append(25, '\xC4');
  line += kHelpCredit;
  line.append(25, '\xC4');
  return line;
}

// The length test also covers SwitchLetter, which reads parameter[1]; a lone "-" is therefore no
// switch and ends a pass with error 1.
bool IsSwitch(std::string_view parameter) {
  return parameter.size() >= 2 && (parameter[0] == '/' || parameter[0] == '-');
}

char SwitchLetter(std::string_view parameter) {
  // toupper is undefined for most negative values, which a plain char above 127 can become, hence
  // the cast.
  return static_cast<char>(std::toupper(static_cast<unsigned char>(parameter[1])));
}

// Runs over every parameter: a non-switch ends the run (error 1), and each
// letter is handed to `take`, which passes over the other pass's letters.
template <typename Take>
void SwitchPass(const std::vector<std::string>& arguments, platform::Console& console, bool first,
                Take take) {
  // Left to right, so the first parameter that ends the run decides how: "foo -?" stops with error
  // 1, "-? foo" shows the help.
  for (const std::string& parameter : arguments) {
    // The long forms a Unix user types first; every other "--" parameter is
    // a switch whose letter is "-", which names nothing.
    if (first && parameter == "--help") ShowSwitchHelp(console);
    if (first && parameter == "--version") {
      console.Write(VersionLine() + std::string(kLineEnd));
      throw OrderlyStop(0);
    }
    if (!IsSwitch(parameter)) AbnormalTermination(console, 1);
    take(SwitchLetter(parameter), parameter);
  }
}

}  // namespace

EarlySwitches EarlySwitchPass(const std::vector<std::string>& arguments,
                              platform::Console& console) {
  EarlySwitches found;
  SwitchPass(arguments, console, true, [&](char letter, std::string_view parameter) {
    switch (letter) {
      // No break is needed: ShowSwitchHelp throws and never returns.
      case '?': ShowSwitchHelp(console);
      case 'D':
        found.DirectScreenWrites = false;
        console.SetUnbuffered(true);
        break;
      // The last -N wins, "-N3 -N5" giving 5, but a malformed one ends the run as soon as it is
      // reached.
      case 'N': found.NodeNumber = ParseNodeSwitch(console, parameter); break;
      case 'Q': found.QuietLocal = true; break;
      default: break;
    }
  });
  return found;
}

LateSwitches LateSwitchPass(const std::vector<std::string>& arguments,
                            platform::Console& console) {
  LateSwitches found;
  SwitchPass(arguments, console, false, [&](char letter, std::string_view) {
    switch (letter) {
      case 'A': found.NoAnsi = true; break;
      case 'C': found.NoCarrierCheck = true; break;
      case 'L': found.ForceLocal = true; break;
      case 'T': found.NoTimeLimit = true; break;
      default: break;
    }
  });
  return found;
}

void ApplyLateSwitches(DoorState& state, const LateSwitches& late) {
  if (late.NoAnsi) state.AnsiEnabled = false;
  if (late.NoCarrierCheck) state.CarrierCheck = false;
  if (late.ForceLocal) state.LocalMode = true;
  if (late.NoTimeLimit) state.TimeLimitActive = false;
}

std::optional<std::uint64_t> CallerHandleSwitch(const std::vector<std::string>& arguments) {
  std::optional<std::uint64_t> handle;
  for (const std::string& parameter : arguments) {
    if (!IsSwitch(parameter) || SwitchLetter(parameter) != 'H' || parameter.size() < 3) continue;
    std::uint64_t value = 0;
    const char* first = parameter.data() + 2;
    const char* last = parameter.data() + parameter.size();
    // The digits must fill the whole rest. "-H12x" stops at the x and a number beyond 64 bits
    // gives an error; both leave an earlier -H's handle in place.
    const auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc{} && end == last) handle = value;
  }
  return handle;
}

int ParseNodeSwitch(platform::Console& console, std::string_view parameter) {
  // Exactly one character may follow the letter: "-N3" passes, "-N" and "-N12" end with error 2.
  if (parameter.size() != 3) AbnormalTermination(console, 2);
  const char digit = parameter[2];
  // A character that is no digit gives node 0, so the result stays within 0 to 9, the range
  // SessionFileName needs.
  return (digit >= '0' && digit <= '9') ? digit - '0' : 0;
}

void ShowSwitchHelp(platform::Console& console) {
  std::string screen(kLineEnd);
  screen += " Valid command line switches for all doors written with PCEKiT Version 2.66";
  screen += kLineEnd;
  screen += kLineEnd;
  for (std::string_view line : kHelpLines) {
    screen += line;
    screen += kLineEnd;
  }
  screen += kLineEnd;
  screen += HelpCreditLine();
  screen += kLineEnd;
  for (std::string_view line : kHelpTrailer) {
    screen += line;
    screen += kLineEnd;
  }
  screen += ' ';
  screen += platform::ManualReference();
  screen += kLineEnd;
  console.Write(screen);
  throw OrderlyStop(0);
}

void AbnormalTermination(platform::Console& console, int error) {
  // Any number but 1 gets the -N text, so a new error number needs a case of its own here.
  const std::string_view message = error == 1
                                       ? "Unknown or incorrect argument on command line."
                                       : "Invalid or missing value in -N:x. \"x\" should be 0..9";
  console.ReportStop("");
  console.ReportStop("PCEKiT 2.66: Abnormal termination.");
  console.ReportStop("ERROR #" + std::to_string(error) + " " + std::string(message));
  console.ReportStop("");
  console.ReportStop("Use /? or -? for help with command line switches...");
  console.ReportStop("");
  throw OrderlyStop(error);
}

std::string VersionLine() { return std::string("kestravo ") + KESTRAVO_VERSION; }

}  // namespace kestravo
