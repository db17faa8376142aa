#include "app/format_real.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>

#include "door/text_length.h"

namespace kestravo {
namespace {

constexpr int kSignificantDigits = 12;
constexpr int kMaxDecimals = 11;

// The first 12 significant digits of a finite value above 0, exactly, and
// the power of ten of the first of them.
struct LeadingDigits {
  std::array<char, kSignificantDigits> digits{};
  int exponent = 0;
};

// std::to_chars with a precision prints the correctly rounded decimal
// expansion, locale-free. Asked for at least as many digits as the value's
// exact expansion has, it rounds nothing, so the first 12 are exact: a value
// m * 2^q (m odd) has -q digits behind the point when q < 0 and none
// otherwise, and at most floor(log10(value)) + 1 in front of it.
LeadingDigits ExactLeadingDigits(double magnitude) {
  int binaryExponent = 0;
  const double fraction = std::frexp(magnitude, &binaryExponent);
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const int lowestBit = binaryExponent - 53 + std::countr_zero(mantissa);
  const int fractionDigits = lowestBit < 0 ? -lowestBit : 0;
  // log10 may be one off near a power of ten; one digit more costs nothing.
  const int integerDigits = static_cast<int>(std::floor(std::log10(magnitude))) + 2;
  const int precision = std::max(kSignificantDigits - 1, integerDigits + fractionDigits);

  // At most 1074 places behind the point, and the exponent.
  std::array<char, 1200> text{};
  const auto printed = std::to_chars(text.data(), text.data() + text.size(), magnitude,
                                     std::chars_format::scientific, precision);
  LeadingDigits leading;
  if (printed.ec != std::errc()) return leading;
  // "d.ddd...e+XX"
  leading.digits[0] = text[0];
  std::copy_n(text.data() + 2, kSignificantDigits - 1, leading.digits.data() + 1);
  const char* exponentText = std::find(text.data(), printed.ptr, 'e') + 1;
  if (exponentText < printed.ptr && *exponentText == '+') ++exponentText;
  std::from_chars(exponentText, printed.ptr, leading.exponent);
  return leading;
}

}  // namespace

std::string FormatReal(double value, std::uint8_t width, std::uint8_t decimals) {
  const int d = std::min<int>(decimals, kMaxDecimals);
  std::string text;
  if (!std::isfinite(value)) {
    text = std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF");
  } else {
    const bool negative = value < 0;
    const bool zero = value == 0.0;
    LeadingDigits leading;
    leading.digits.fill('0');
    if (!zero) leading = ExactLeadingDigits(std::fabs(value));
    const int exponent = leading.exponent;

    // Digit i stands for 10^(exponent - i). Keep the places down to 10^-d,
    // but at most 11 significant digits; the next digit rounds them.
    const int lastKept = std::min(exponent + d, kSignificantDigits - 2);
    // kept[i] is the digit at power top - i; a carry out of the first digit
    // (or out of no digit at all, as 0.5 rounds to 1) puts a 1 in front.
    std::array<int, kSignificantDigits> kept{};
    int keptCount = 0;
    for (int i = 0; i <= lastKept; ++i)
      kept[static_cast<std::size_t>(keptCount++)] =
          leading.digits[static_cast<std::size_t>(i)] - '0';
    int top = exponent;
    const int roundIndex = lastKept + 1;
    if (!zero && roundIndex >= 0 && roundIndex < kSignificantDigits &&
        leading.digits[static_cast<std::size_t>(roundIndex)] >= '5') {
      int i = keptCount - 1;
      while (i >= 0 && kept[static_cast<std::size_t>(i)] == 9)
        kept[static_cast<std::size_t>(i--)] = 0;
      if (i >= 0) {
        ++kept[static_cast<std::size_t>(i)];
      } else {
        // All kept digits were 9 (or none was kept): a 1 goes in front.
        std::copy_backward(kept.begin(), kept.begin() + keptCount, kept.begin() + keptCount + 1);
        kept[0] = 1;
        ++keptCount;
        ++top;
      }
    }
    // The digit at power p, 0 where nothing is kept.
    auto digitAt = [&](int p) -> char {
      if (zero) return '0';
      const int index = top - p;
      if (index < 0 || index >= keptCount) return '0';
      return static_cast<char>('0' + kept[static_cast<std::size_t>(index)]);
    };
    if (negative) text += '-';
    if (zero || top < 0) {
      text += '0';
    } else {
      text.reserve(static_cast<std::size_t>(top) + 3 + static_cast<std::size_t>(d));
      for (int p = top; p >= 0; --p) text += digitAt(p);
    }
    if (d > 0) {
      text += '.';
      for (int p = -1; p >= -d; --p) text += digitAt(p);
    }
  }
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  // A text holds at most 255 characters; only values beyond 1e243 with
  // decimals come near it.
  CutToTextLength(text);
  return text;
}

}  // namespace kestravo
