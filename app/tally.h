// The computer-type tally: how many users of USERS.DAT declared each of the
// computer types 1 to 10, and each type's share among them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "door/records.h"
#include "platform/files.h"
#include "platform/signals.h"

namespace kestravo {

inline constexpr std::size_t kUserRecordSize = 1781;
inline constexpr std::size_t kComputerTypeOffset = 957;
inline constexpr std::size_t kTypeCount = 10;
inline constexpr std::size_t kTypeNameWidth = 15;

struct TypeRow {
  std::string Name;  // exactly 15 characters
  std::uint32_t Count = 0;
  double Percent = 0.0;
  std::string CountText;  // the whole count, left-aligned, at least 3 characters
};

struct TypeTally {
  std::array<TypeRow, kTypeCount> Rows;  // row k-1 is computer type k
  std::uint32_t Total = 0;
};

// Row k takes entry k-1 of the configuration's type names, padded with
// blanks to 15 characters. The configuration itself is not changed.
void PadTypeNames(TypeTally& tally, const SystemConfig& config);

// Reads USERS.DAT in homeDir in one pass and fills the counts, the total,
// the percentages and the count texts. The file is opened for reading only,
// under the sharing bits of fileOpenMode. A failure throws RunTimeError
// with the DOS error number (100 for a last record cut short), and leaves
// the tally's counts untouched. A stop request (signals) is looked for
// between pieces of the file, at most about 1 MiB apart: one ends the
// count there, closes the file and throws the orderly stop of that request,
// leaving the counts untouched too.
void CountComputerTypes(TypeTally& tally, platform::FileSystem& files, const std::string& homeDir,
                        std::uint8_t fileOpenMode, platform::Signals& signals);

}  // namespace kestravo
