// The picture at the head of both bulletins: six lines of exactly 77
// printable code-page-437 characters. The frame of the table below it stands
// in columns 6 and 74; the ANSI bulletin colours these same lines by column
// and skips the blank runs of line 1 (columns 8-25 and 35-73) with cursor
// moves, so those runs must stay blank.
#pragma once

#include <array>
#include <string_view>

namespace kestravo {

inline constexpr std::size_t kLogoWidth = 77;

inline constexpr std::array<std::string_view, 6> kLogoArt = {
    "     .-                  __/\\/\\__-                                       .   ",
    "   ..:  `~-.____________/ ( o  o ) \\____________.-~`                     :.. ",
    "     ::   ~~~~~~~~~~~~~   (o)=(o) K E S T R A V O  [1.0]  ~~~~~~~~~~~~~  :   ",
    "     ::     ~  computer  types  of  the  callers  of  this  board  ~     :   ",
    "   ..:  .-------------------------------------------------------------.  :.. ",
    "   `-\\___________________________________________________________________/-' ",
};

static_assert(kLogoArt[0].size() == kLogoWidth && kLogoArt[1].size() == kLogoWidth &&
              kLogoArt[2].size() == kLogoWidth && kLogoArt[3].size() == kLogoWidth &&
              kLogoArt[4].size() == kLogoWidth && kLogoArt[5].size() == kLogoWidth);

}  // namespace kestravo
