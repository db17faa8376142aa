// FormatReal against an exact-decimal reference.
//
// Input:
//   byte 0   how the value is made: 0 its 64 bits as given; 1 a share,
//            a * 100 / b of two 16-bit counts (the tally's form); 2 a
//            decimal, a 48-bit integer over a power of ten from 1 to 10^15,
//            which lands on and near the halves that rounding must carry;
//            3 as 2, negative
//   then     the value's bytes (8, 4 or 7), the width, the decimals
//
// The reference takes the value's exact binary form (a 53-bit integer
// times a power of two), turns it into its exact decimal digits with
// integer arithmetic on base-10^9 limbs (no printf), and rounds as the
// program documents: the first 12 significant digits kept and the rest
// dropped, then rounded half away from zero at d = min(decimals, 11) places
// but at most 11 significant digits, integer places beyond them written as
// 0; "-" for any negative value; right-aligned to the width, never cut.
// Infinities and NaN have no digits: for them only the width is checked.
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/format_real.h"
#include "fuzz/fuzz_input.h"

namespace {

using kestravo::fuzz::Fail;

// A non-negative integer in base 10^9 limbs, least significant first.
class BigDecimal {
 public:
  explicit BigDecimal(std::uint64_t value) {
    do {
      limbs_.push_back(static_cast<std::uint32_t>(value % kBase));
      value /= kBase;
    } while (value != 0);
  }
  void Multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      const std::uint64_t product = static_cast<std::uint64_t>(limb) * factor + carry;
      limb = static_cast<std::uint32_t>(product % kBase);
      carry = product / kBase;
    }
    while (carry != 0) {
      limbs_.push_back(static_cast<std::uint32_t>(carry % kBase));
      carry /= kBase;
    }
  }
  // The decimal digits, without leading zeros ("0" for zero).
  std::string Digits() const {
    std::string s = std::to_string(limbs_.back());
    for (std::size_t i = limbs_.size() - 1; i-- > 0;) {
      const std::string part = std::to_string(limbs_[i]);
      s += std::string(9 - part.size(), '0') + part;
    }
    return s;
  }

 private:
  static constexpr std::uint64_t kBase = 1000000000;
  std::vector<std::uint32_t> limbs_;
};

// Adds one to a string of decimal digits.
std::string Increment(std::string digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    digits[i] = '0';
  }
  return "1" + digits;
}

std::string Reference(double value, std::uint8_t width, std::uint8_t decimals) {
  const int d = decimals > 11 ? 11 : decimals;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int power2 = -1074;
  if (biased != 0) {
    mantissa |= std::uint64_t{1} << 52;
    power2 = biased - 1075;
  }

  // magnitude = digits * 10^scale, exactly.
  std::string digits = "0";
  int scale = 0;
  if (mantissa != 0) {
    BigDecimal n(mantissa);
    if (power2 >= 0) {
      for (int i = 0; i < power2; ++i) n.Multiply(2);
    } else {
      for (int i = 0; i < -power2; ++i) n.Multiply(5);  // m / 2^k = m * 5^k / 10^k
      scale = power2;
    }
    digits = n.Digits();
  }

  // rounded = kept digits (as an integer) * 10^p.
  std::string rounded = "0";
  int p = -d;
  if (digits != "0") {
    const int top = static_cast<int>(digits.size()) - 1 + scale;  // power of the first digit
    std::string twelve = digits.substr(0, 12);
    twelve.resize(12, '0');  // digit i stands for 10^(top - i)
    p = std::max(-d, top - 10);
    const int keep = top - p + 1;  // digits kept, from the first
    rounded = keep > 0 ? twelve.substr(0, static_cast<std::size_t>(keep)) : "0";
    const int next = keep;  // the digit after the last kept one
    if (next >= 0 && next < 12 && twelve[static_cast<std::size_t>(next)] >= '5') {
      rounded = Increment(rounded);
    }
    const std::size_t first = rounded.find_first_not_of('0');
    rounded = first == std::string::npos ? "0" : rounded.substr(first);
  }

  // The value times 10^d as an integer, then split at d places.
  std::string scaled =
      rounded == "0" ? "0" : rounded + std::string(static_cast<std::size_t>(p + d), '0');
  if (scaled.size() <= static_cast<std::size_t>(d)) {
    scaled = std::string(static_cast<std::size_t>(d) + 1 - scaled.size(), '0') + scaled;
  }
  const std::size_t split = scaled.size() - static_cast<std::size_t>(d);
  std::string whole = scaled.substr(0, split);
  const std::size_t first = whole.find_first_not_of('0');
  whole = first == std::string::npos ? "0" : whole.substr(first);
  std::string text = (value < 0 ? "-" : "") + whole;
  if (d > 0) text += "." + scaled.substr(split);
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  if (text.size() > 255) text.resize(255);  // a text holds at most 255 characters
  return text;
}

double Value(kestravo::fuzz::FuzzInput& input, std::uint8_t how) {
  switch (how % 4) {
    case 0: return std::bit_cast<double>(input.U64());
    case 1: {
      const std::uint16_t count = input.U16();
      const std::uint16_t total = input.U16();
      return total == 0 ? 0.0 : static_cast<double>(count) * 100.0 / static_cast<double>(total);
    }
    default: {
      const std::uint64_t n = input.U32() | (static_cast<std::uint64_t>(input.U16()) << 32);
      const int k = input.Byte() % 15 + 1;
      const double v = static_cast<double>(n) / std::pow(10.0, k);
      return how % 4 == 3 ? -v : v;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestravo::fuzz::FuzzInput input(data, size);
  const std::uint8_t how = input.Byte();
  const double value = Value(input, how);
  const std::uint8_t width = input.Byte();
  const std::uint8_t decimals = input.Byte();

  const std::string got = kestravo::FormatReal(value, width, decimals);
  if (got.size() < width) Fail("shorter than the width");
  if (got.size() > 255) Fail("longer than 255 characters");
  if (!std::isfinite(value)) return 0;
  const std::string want = Reference(value, width, decimals);
  if (got != want) {
    Fail("FormatReal(" + std::to_string(value) + ", " + std::to_string(width) + ", " +
         std::to_string(decimals) + ") is \"" + got + "\", expected \"" + want + "\"");
  }
  return 0;
}
