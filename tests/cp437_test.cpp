// Code page 437 to Unicode and UTF-8.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "tests/support/cp437_text.h"

namespace kestravo::platform {
namespace {

// Checks the glyph table by samples and then over its range, next the UTF-8 encoder on its own,
// and last the two joined in a whole-string translation; the tests share no state.
TEST(Cp437, KnownGlyphs) {
  const struct {
    std::uint8_t byte;
    char32_t glyph;
  } cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x0A, U'\u25D9'}, {0x0D, U'\u266A'},
      {0x1B, U'\u2190'}, {0x1F, U'\u25BC'}, {0x20, U' '},      {0x41, U'A'},      {0x7E, U'~'},
      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9B, U'\u00A2'}, {0xB3, U'\u2502'}, {0xC4, U'\u2500'},
      {0xC9, U'\u2554'}, {0xDA, U'\u250C'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'},
      {0xFF, U'\u00A0'},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUnicode(c.byte), c.glyph) << int{c.byte};
}

TEST(Cp437, NoByteBecomesAControlCodeAndEveryGlyphIsDistinct) {
  std::set<char32_t> seen;
  // Starts at 1 because byte 0 maps to a space, as 0x20 does, and would break the distinct count
  // of 255 below.
  for (int b = 1; b < 256; ++b) {
    const char32_t c = Cp437ToUnicode(static_cast<std::uint8_t>(b));
    EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c <= 0x9F)) << b;
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(c, static_cast<char32_t>(b)) << b;
    }
    seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 255u);
}

TEST(Cp437, Utf8Forms) {
  // 0x7FF and 0xFFFF are the last values that fit two and three bytes; unencodable values give
  // U+FFFD, EF BF BD.
  const struct {
    char32_t c;
    std::string utf8;
  } cases[] = {
      {U'A', "A"},
      {0xA0, "\xC2\xA0"},
      {0x7FF, "\xDF\xBF"},
      {0x2500, "\xE2\x94\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0xD800, "\xEF\xBF\xBD"},    // a surrogate has no form
      {0x110000, "\xEF\xBF\xBD"},  // beyond Unicode
  };
  for (const auto& c : cases) {
    // The leading "x" proves that AppendUtf8 adds to the string and keeps what it held.
    std::string out = "x";
    AppendUtf8(out, c.c);
    EXPECT_EQ(out, "x" + c.utf8) << static_cast<std::uint32_t>(c.c);
  }
}

TEST(Cp437, WholeTextTranslatesEveryByte) {
  // CR and LF come out as the glyphs U+266A and U+25D9, not as line ends.
  EXPECT_EQ(test::Cp437ToUtf8(std::string_view("\xDA\xC4\xBF\r\n\x1B", 6)),
            "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90\xE2\x99\xAA\xE2\x97\x99\xE2\x86\x90");
  EXPECT_EQ(test::Cp437ToUtf8(""), "");
}

}  // namespace
}  // namespace kestravo::platform
