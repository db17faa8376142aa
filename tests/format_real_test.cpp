#include "app/format_real.h"

#include <gtest/gtest.h>

#include <string>

namespace kestravo {
namespace {

struct FormatCase {
  double value;
  int width;
  int decimals;
  const char* expected;
};

TEST(FormatReal, PercentColumnAndRounding) {
  const FormatCase cases[] = {
      // The percent column: width 3, no decimals.
      {100.0, 3, 0, "100"},
      {12.5, 3, 0, " 13"},
      {100.0 / 3.0, 3, 0, " 33"},
      {200.0 / 3.0, 3, 0, " 67"},
      {0.5, 3, 0, "  1"},
      {0.4, 3, 0, "  0"},
      {0.0, 3, 0, "  0"},
      {7.0, 3, 0, "  7"},
      // Carries through every kept digit.
      {9.96, 0, 1, "10.0"},
      {99.5, 3, 0, "100"},
      {0.999, 0, 2, "1.00"},
      // Halves go away from zero; the sign stays even on a zero result.
      {-12.5, 0, 0, "-13"},
      {-0.4, 3, 0, " -0"},
      {0.125, 0, 2, "0.13"},
      // The binary value decides, read to 12 significant digits.
      {2.675, 0, 2, "2.67"},
      {1.005, 0, 2, "1.00"},
      {1e-7, 0, 11, "0.00000010000"},
      // Values far below the last place round to zero.
      {0.004, 0, 2, "0.00"},
      {0.005, 0, 2, "0.01"},
      // More than 11 decimals are 11; at most 11 significant digits remain.
      {1.5, 0, 20, "1.50000000000"},
      {123456789012345.0, 0, 0, "123456789010000"},
      {1e20, 0, 0, "100000000000000000000"},
      // A text longer than the width is never cut.
      {12345.0, 3, 0, "12345"},
      {3.14159, 8, 3, "   3.142"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FormatReal(c.value, static_cast<std::uint8_t>(c.width),
                         static_cast<std::uint8_t>(c.decimals)),
              c.expected)
        << "value " << c.value << " width " << c.width << " decimals " << c.decimals;
  }
}

TEST(FormatReal, NeverLongerThanAText) {
  const std::string huge = FormatReal(1e300, 0, 11);
  EXPECT_EQ(huge.size(), 255u);
  EXPECT_EQ(huge.substr(0, 12), "100000000000");
}

}  // namespace
}  // namespace kestravo
