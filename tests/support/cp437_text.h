// Test support: a code-page-437 text as a terminal shows it, for the
// expected output of the console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cp437.h"

namespace kestravo::test {

// The UTF-8 form of a whole code-page-437 text, every byte as its glyph.
inline std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() * 3);
  for (const char ch : cp437) {
    platform::AppendUtf8(out, platform::Cp437ToUnicode(static_cast<std::uint8_t>(ch)));
  }
  return out;
}

}  // namespace kestravo::test
