// The text-code stage over arbitrary texts and session values.
//
// Input:
//   byte 0    bit 0 ANSI on, bits 1-4 the node (modulo 10)
//   byte 1    the colour so far: bits 0-3 foreground, bits 4-6 background,
//             bit 7 blinking
//   bytes 2-3 the time of day (modulo 24 and 60)
//   bytes 4-5 the minutes left; bytes 6-7 the caller's computer type
//   byte 8    n: the next n bytes are session values, separated by NUL, in
//             this order: the caller's name, location, the board's name, the
//             sysop's name, the board's location, the 11 type names
//   rest      the text
//
// Checked: the result is never over 255 bytes; a text with neither "|" nor
// "@" in its first 255 bytes comes back as those bytes and leaves the colour
// alone; the colour stays a valid colour value; with ANSI off and no ESC in
// the text or the values, no ESC comes out; with ANSI on, every ESC the
// stage puts in starts one whole SGR of the door's own form (a cut one only
// at the end).
#include <cstdint>
#include <string>
#include <vector>

#include "door/records.h"
#include "door/text_codes.h"
#include "fuzz/fuzz_input.h"

namespace {

using kestravo::fuzz::Fail;

bool ValidForeground(int f) { return (f >= 0 && f <= 15) || (f >= 128 && f <= 143); }

// Every SGR the door builds for a colour: ESC[0; or ESC[5; (blinking), 1;
// when bright, then 3d;4dm.
const std::vector<std::string>& DoorSgrs() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v;
    for (const char* head : {"\x1B[0;", "\x1B[5;"}) {
      for (const char* bright : {"", "1;"}) {
        for (char f = '0'; f <= '7'; ++f) {
          for (char b = '0'; b <= '7'; ++b) {
            v.push_back(std::string(head) + bright + "3" + f + ";4" + b + "m");
          }
        }
      }
    }
    return v;
  }();
  return all;
}

bool IsDoorSgr(std::string_view s) {
  for (const std::string& sgr : DoorSgrs()) {
    if (s == sgr) return true;
  }
  return false;
}

bool IsDoorSgrPrefix(std::string_view s) {
  for (const std::string& sgr : DoorSgrs()) {
    if (std::string_view(sgr).substr(0, s.size()) == s) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestravo::fuzz::FuzzInput input(data, size);
  const std::uint8_t flags = input.Byte();
  const std::uint8_t colourByte = input.Byte();
  const int hour = input.Byte() % 24;
  const int minute = input.Byte() % 60;
  const auto minutesLeft = static_cast<std::int16_t>(input.U16());
  const std::uint16_t computerType = input.U16();
  const std::string values = kestravo::fuzz::FuzzInput::Text(input.Take(input.Byte()));
  const std::string text = input.RestText();

  kestravo::DropFile drop;
  kestravo::SystemConfig config;
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= values.size(); ++at) {
    if (at == values.size() || values[at] == '\0') {
      fields.push_back(values.substr(start, at - start));
      start = at + 1;
    }
  }
  fields.resize(16);
  drop.SetStr(kestravo::DropFile::kUserName, 30, fields[0]);
  drop.SetStr(kestravo::DropFile::kUserLocation, 46, fields[1]);
  config.SetStr(kestravo::SystemConfig::kBoardName, 30, fields[2]);
  config.SetStr(kestravo::SystemConfig::kSysopName, 255, fields[3]);
  config.SetStr(kestravo::SystemConfig::kBbsLocation, 255, fields[4]);
  for (std::size_t i = 0; i < 11; ++i) {
    config.SetStr(kestravo::SystemConfig::kComputerTypeNames + 16 * i, 15, fields[5 + i]);
  }
  drop.SetU16(kestravo::DropFile::kUserComputerType, computerType);
  drop.SetS16(kestravo::DropFile::kMinutesLeft, minutesLeft);

  const bool ansi = (flags & 1) != 0;
  const kestravo::TextCodeContext context{.AnsiEnabled = ansi,
                                          .Drop = drop,
                                          .Config = config,
                                          .NodeNumber = ((flags >> 1) & 15) % 10,
                                          .Now = {hour, minute},
                                          .Today = {1995, 6, 1},
                                          .MinutesLeft = minutesLeft};
  kestravo::TextCodeColourState colour;
  colour.foreground = (colourByte & 15) | ((colourByte & 0x80) != 0 ? 128 : 0);
  colour.background = (colourByte >> 4) & 7;
  const kestravo::TextCodeColourState before = colour;

  const std::string result = kestravo::TextCodeStage(text, context, colour);

  if (result.size() > 255) Fail("a result over 255 bytes");
  const std::string cut = text.substr(0, 255);
  if (cut.find_first_of("|@") == std::string::npos) {
    if (result != cut) Fail("a text without codes changed");
    if (colour.foreground != before.foreground || colour.background != before.background) {
      Fail("a text without codes changed the colour");
    }
  }
  if (!ValidForeground(colour.foreground) || colour.background < 0 || colour.background > 7) {
    Fail("colour out of range");
  }
  bool escIn = text.find('\x1B') != std::string::npos;
  for (const std::string& f : fields) escIn = escIn || f.find('\x1B') != std::string::npos;
  if (!escIn) {
    for (std::size_t at = result.find('\x1B'); at != std::string::npos;
         at = result.find('\x1B', at + 1)) {
      if (!ansi) Fail("an ESC with ANSI off");
      const std::size_t end = result.find('m', at);
      if (end == std::string::npos) {
        // Cut by the 255-byte limit of a step; a later step may have made
        // the text shorter again, so the cut one is last but not always at
        // byte 255.
        if (!IsDoorSgrPrefix(std::string_view(result).substr(at))) Fail("a broken SGR at the end");
        break;
      }
      if (!IsDoorSgr(std::string_view(result).substr(at, end - at + 1))) {
        Fail("an ESC that starts no door SGR");
      }
    }
  }
  return 0;
}
