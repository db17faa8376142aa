// The longest text the program handles. Its strings are length-prefixed in
// the design it follows: at most 255 bytes, and whatever would make one
// longer is cut.
#pragma once

#include <cstddef>
#include <string>

namespace kestravo {

inline constexpr std::size_t kMaxTextLength = 255;

// Cuts text to kMaxTextLength bytes.
inline void CutToTextLength(std::string& text) {
  if (text.size() > kMaxTextLength) text.resize(kMaxTextLength);
}

}  // namespace kestravo
