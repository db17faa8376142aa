// The text-code stage; door/text_codes.h has the table of codes.
//
// Each step is one left-to-right pass that never looks at its own output
// again. The values of macros come from outside (a caller's name, a board's
// name) and are text, not codes: the "|" step runs before any value is in
// the text, and the macro step marks every byte it puts in from a value so
// that the "@X" step does not act on it. A caller named "@X1F" or "|04"
// stays a name.
#include "door/text_codes.h"

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "door/colour.h"
#include "door/text_length.h"

namespace kestravo {
namespace {

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit, either case, or -1.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Applies "|" code n (0 to 31) to the colour.
void ApplyPipeCode(int n, TextCodeColourState& colour) {
  constexpr int kBlink = 128;
  if (n < 16) {
    // The blink belongs to the background codes; a foreground keeps it.
    colour.foreground = n + (colour.foreground & kBlink);
  } else if (n < 24) {
    colour.background = n - 16;
    colour.foreground &= ~kBlink;
  } else {
    colour.background = n - 24;
    colour.foreground |= kBlink;
  }
}

// Replaces every colour code of text with the sequence of the colour it
// sets (nothing at all without ANSI) and keeps every other byte; the result
// is cut to a text's length. codeAt(i) applies the code that starts at i to
// `colour` and gives its length, or gives 0 where none starts there.
template <typename CodeAt>
std::string ReplaceColourCodes(std::string_view text, bool ansiEnabled,
                               const TextCodeColourState& colour, CodeAt codeAt) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t length = codeAt(i); length > 0) {
      if (ansiEnabled) out += ColourSequence(colour.foreground, colour.background);
      i += length;
    } else {
      out += text[i];
      ++i;
    }
  }
  CutToTextLength(out);
  return out;
}

// Step 1: "|" and two decimal digits from 00 to 31.
std::string ExpandPipeCodes(std::string_view text, bool ansiEnabled, TextCodeColourState& colour) {
  return ReplaceColourCodes(text, ansiEnabled, colour, [&](std::size_t i) -> std::size_t {
    if (text[i] != '|' || i + 2 >= text.size() || !IsDecimalDigit(text[i + 1]) ||
        !IsDecimalDigit(text[i + 2])) {
      return 0;
    }
    const int n = (text[i + 1] - '0') * 10 + (text[i + 2] - '0');
    if (n > 31) return 0;
    ApplyPipeCode(n, colour);
    return 3;
  });
}

std::string ZeroPadded(int value) {
  // Appended rather than "0" + text, for GCC 12's -Wrestrict (see Join in
  // app/run.cpp).
  std::string text(value >= 0 && value <= 9 ? 1 : 0, '0');
  text += std::to_string(value);
  return text;
}

std::string FirstWord(const std::string& name) {
  const std::size_t start = name.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  const std::size_t end = name.find(' ', start);
  return name.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string ComputerName(const TextCodeContext& context) {
  const std::size_t type = context.Drop.UserComputerType();
  if (type >= SystemConfig::kComputerTypeSlots) return "";
  return context.Config.ComputerTypeName(type);
}

enum class Macro {
  kUser,
  kFirst,
  kCity,
  kSecurity,
  kCalls,
  kTimeLeft,
  kNode,
  kBoardName,
  kSysop,
  kLocation,
  kComputer,
  kDate,
  kTime,
};

struct MacroName {
  std::string_view Name;
  Macro Id;
};

constexpr std::array<MacroName, 13> kMacros = {{
    {"USER", Macro::kUser},
    {"FIRST", Macro::kFirst},
    {"CITY", Macro::kCity},
    {"SECURITY", Macro::kSecurity},
    {"CALLS", Macro::kCalls},
    {"TIMELEFT", Macro::kTimeLeft},
    {"NODE", Macro::kNode},
    {"BOARDNAME", Macro::kBoardName},
    {"SYSOP", Macro::kSysop},
    {"LOCATION", Macro::kLocation},
    {"COMPUTER", Macro::kComputer},
    {"DATE", Macro::kDate},
    {"TIME", Macro::kTime},
}};

std::string MacroValue(Macro id, const TextCodeContext& context) {
  switch (id) {
    case Macro::kUser: return context.Drop.UserName();
    case Macro::kFirst: return FirstWord(context.Drop.UserName());
    case Macro::kCity: return context.Drop.UserLocation();
    case Macro::kSecurity: return std::to_string(context.Drop.SecurityLevel());
    case Macro::kCalls: return std::to_string(context.Drop.CallCount());
    case Macro::kTimeLeft: return std::to_string(context.MinutesLeft);
    case Macro::kNode: return std::to_string(context.NodeNumber);
    case Macro::kBoardName: return context.Config.BoardName();
    case Macro::kSysop: return context.Config.SysopName();
    case Macro::kLocation: return context.Config.BbsLocation();
    case Macro::kComputer: return ComputerName(context);
    case Macro::kDate:
      return ZeroPadded(context.Today.month) + "-" + ZeroPadded(context.Today.day) + "-" +
             ZeroPadded(context.Today.year % 100);
    case Macro::kTime: return ZeroPadded(context.Now.hour) + ":" + ZeroPadded(context.Now.minute);
  }
  return "";
}

// The macro whose name starts at `at` and is closed by "@", with the length
// of name and closing "@".
struct MacroMatch {
  Macro Id;
  std::size_t Length;
};

std::optional<MacroMatch> MatchMacro(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  for (const MacroName& macro : kMacros) {
    if (rest.size() > macro.Name.size() && rest.starts_with(macro.Name) &&
        rest[macro.Name.size()] == '@') {
      return MacroMatch{macro.Id, macro.Name.size() + 1};
    }
  }
  return std::nullopt;
}

// A text after the macro step, with a mark on every byte that came from a
// macro's value, so that the "@X" step leaves those bytes alone.
struct MacroStepResult {
  std::string Text;
  std::vector<bool> FromValue;
};

// Step 2: "@" macros.
MacroStepResult ExpandMacros(std::string_view text, const TextCodeContext& context) {
  MacroStepResult out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '@') {
      if (const auto macro = MatchMacro(text, i + 1)) {
        const std::string value = MacroValue(macro->Id, context);
        out.Text += value;
        out.FromValue.insert(out.FromValue.end(), value.size(), true);
        i += 1 + macro->Length;
        continue;
      }
    }
    out.Text += text[i];
    out.FromValue.push_back(false);
    ++i;
  }
  CutToTextLength(out.Text);
  out.FromValue.resize(out.Text.size());
  return out;
}

// Step 3: "@X" and two hexadecimal digits, all four bytes from the text
// itself.
std::string ExpandAttributeCodes(const MacroStepResult& in, bool ansiEnabled,
                                 TextCodeColourState& colour) {
  const std::string& text = in.Text;
  const auto fromText = [&in](std::size_t first, std::size_t count) {
    for (std::size_t k = first; k < first + count; ++k) {
      if (in.FromValue[k]) return false;
    }
    return true;
  };
  return ReplaceColourCodes(text, ansiEnabled, colour, [&](std::size_t i) -> std::size_t {
    if (text[i] != '@' || i + 3 >= text.size() || text[i + 1] != 'X' || !fromText(i, 4)) return 0;
    const int high = HexDigitValue(text[i + 2]);
    const int low = HexDigitValue(text[i + 3]);
    if (high < 0 || low < 0) return 0;
    // The attribute's blink bit is bit 3 of the background digit.
    colour.background = high & 7;
    colour.foreground = low + ((high & 8) != 0 ? 128 : 0);
    return 4;
  });
}

}  // namespace

std::string TextCodeStage(std::string_view text, const TextCodeContext& context,
                          TextCodeColourState& colour) {
  std::string result(text.substr(0, kMaxTextLength));
  if (result.find('|') != std::string::npos) {
    result = ExpandPipeCodes(result, context.AnsiEnabled, colour);
  }
  if (result.find('@') != std::string::npos) {
    const MacroStepResult macros = ExpandMacros(result, context);
    result = ExpandAttributeCodes(macros, context.AnsiEnabled, colour);
  }
  return result;
}

}  // namespace kestravo
