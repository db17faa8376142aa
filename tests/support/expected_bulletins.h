// The bulletins a run must write, built by the tests on their own from the
// line tables of the two bulletin formats, so that the program's output is
// compared with an independent rendering and never with itself.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/bbs_home/bbs_home.h"

namespace kestravo::test {

// What the table of a bulletin shows: the names of types 1 to 10 as the
// configuration holds them, and the number of users of each.
struct ExpectedTally {
  std::array<std::string, 10> names;
  std::array<std::uint32_t, 10> counts{};
};

// The first ten names of a configuration and the counts of types 1..10
// among `users` (every other type is left out).
ExpectedTally TallyOf(const fixture::SystemConfigFields& config,
                      std::span<const fixture::UserRecord> users);
ExpectedTally TallyOf(const fixture::SystemConfigFields& config,
                      std::span<const fixture::TypeCount> counts);

// The count column: the whole decimal count, left-aligned, at least 3 wide.
std::string CountText(std::uint32_t count);
// The percent column: count * 100 / total rounded half away from zero, right-
// aligned to 3; 0 when the total is 0.
std::string PercentText(std::uint32_t count, std::uint64_t total);

// Table row k (1..10) of the plain bulletin, without its line end.
std::string PlainRow(const ExpectedTally& tally, int k);

// The whole files, CR LF line ends included.
std::string ExpectedPlainBulletin(const ExpectedTally& tally);
std::string ExpectedAnsiBulletin(const ExpectedTally& tally);

}  // namespace kestravo::test
