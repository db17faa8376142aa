// ANSI colour sequences for PC text colours.
//
// A PC colour value: bits 0-2 the colour (0 black, 1 blue, 2 green, 3 cyan,
// 4 red, 5 magenta, 6 brown, 7 white), bit 3 bright, +128 blinking.
// Foreground values are 0-15 and 128-143, background values 0-7; other
// values are taken modulo their range (the colour bits alone count).
#pragma once

#include <string>
#include <string_view>

namespace kestravo {

// The ANSI colour digit of PC colour k.
inline constexpr std::string_view kAnsiColourDigits = "04261537";

// The start of an SGR sequence for a foreground colour, without the final
// "m": 7 gives ESC[0;37, 9 ESC[0;1;34, 128 ESC[5;30, 140 ESC[5;1;31.
inline std::string ForegroundSequence(int colour) {
  std::string s = "\x1B[";
  if (colour >= 128) {
    s += "5;";
    colour -= 128;
  } else {
    s += "0;";
  }
  if ((colour & 8) != 0) s += "1;";
  s += '3';
  s += kAnsiColourDigits[static_cast<std::size_t>(colour & 7)];
  return s;
}

// The background part of an SGR sequence, after a foreground part: ";4d";
// the caller adds the "m".
inline std::string BackgroundSequence(int colour) {
  std::string s = ";4";
  s += kAnsiColourDigits[static_cast<std::size_t>(colour & 7)];
  return s;
}

// The whole SGR sequence for a foreground and a background colour:
// ColourSequence(7, 0) == "\x1B[0;37;40m".
inline std::string ColourSequence(int foreground, int background) {
  return ForegroundSequence(foreground) + BackgroundSequence(background) + "m";
}

}  // namespace kestravo
