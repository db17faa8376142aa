// Code page 437 to Unicode, for showing the program's text on a UTF-8
// terminal. The bulletin files are never translated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestravo::platform {

// The Unicode code point that code page 437 byte b shows on screen; the
// control bytes 1-31 and 127 map to their screen glyphs (as on a PC's text
// screen), 0 to a blank.
char32_t Cp437ToUnicode(std::uint8_t b);

// Appends the UTF-8 form of code point c to out.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace kestravo::platform
