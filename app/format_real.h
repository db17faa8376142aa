// FormatReal: the text of a floating value as the bulletins print it.
#pragma once

#include <cstdint>
#include <string>

namespace kestravo {

// The text of a value rounded to `decimals` places (at most 11), halves away
// from zero, right-aligned to `width`; cut only where it would pass the
// 255 characters a text can hold.
//
// The value is read to its first 12 significant decimal digits, exactly
// (further digits dropped, not rounded), and those are rounded to the
// places asked for, keeping at most 11 significant digits; integer places
// beyond them are written as 0. "-" stands in front of any negative value,
// even one that rounds to zero.
std::string FormatReal(double value, std::uint8_t width, std::uint8_t decimals);

}  // namespace kestravo
