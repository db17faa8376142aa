#include "app/tally.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "door/run_end.h"
#include "platform/dos_error.h"

namespace kestravo {
namespace {

// Records read per call: one read of about 128 KiB keeps the pass as fast
// as the disk, in constant memory whatever the file's size.
constexpr std::size_t kRecordsPerRead = 72;

}  // namespace

void PadTypeNames(TypeTally& tally, const SystemConfig& config) {
  for (std::size_t k = 1; k <= kTypeCount; ++k) {
    std::string name = config.ComputerTypeName(k - 1);
    name.resize(kTypeNameWidth, ' ');
    tally.Rows[k - 1].Name = std::move(name);
  }
}

void CountComputerTypes(TypeTally& tally, platform::FileSystem& files, const std::string& homeDir,
                        std::uint8_t fileOpenMode) {
  const std::string path = files.ResolveName(homeDir + "USERS.DAT");
  // The user file is only ever read: it is opened for reading, under the
  // sharing mode the start-up left in force.
  const auto mode =
      static_cast<std::uint8_t>((fileOpenMode & platform::kShareMask) | platform::kOpenRead);
  auto opened = files.Open(path, mode);
  if (!opened.ok()) throw RunTimeError(opened.error(), "open(" + path + ")");
  auto file = std::move(opened).value();

  std::array<std::uint32_t, kTypeCount> counts{};
  std::vector<std::uint8_t> buffer(kRecordsPerRead * kUserRecordSize);
  for (;;) {
    auto atEnd = file->AtEnd();
    if (!atEnd.ok()) throw RunTimeError(atEnd.error(), "seek(" + path + ")");
    if (atEnd.value()) break;
    auto read = file->Read(buffer);
    if (!read.ok()) throw RunTimeError(read.error(), "read(" + path + ")");
    const std::size_t bytes = read.value();
    const std::size_t records = bytes / kUserRecordSize;
    for (std::size_t r = 0; r < records; ++r) {
      const std::uint8_t* record = buffer.data() + r * kUserRecordSize;
      const unsigned type = static_cast<unsigned>(record[kComputerTypeOffset] |
                                                  (record[kComputerTypeOffset + 1] << 8));
      if (type >= 1 && type <= kTypeCount) ++counts[type - 1];
    }
    // The file ended inside a record: the complete ones are counted, the
    // cut one is a read past the end.
    if (bytes % kUserRecordSize != 0) throw RunTimeError(dos::kDiskRead, "read(" + path + ")");
    if (bytes == 0) break;
  }
  auto closed = file->Close();
  if (!closed.ok()) throw RunTimeError(closed.error(), "close(" + path + ")");

  tally.Total = 0;
  for (const std::uint32_t c : counts) tally.Total += c;
  for (std::size_t k = 0; k < kTypeCount; ++k) {
    TypeRow& row = tally.Rows[k];
    row.Count = counts[k];
    // With nobody counted every share is 0: there is nothing to divide.
    row.Percent = tally.Total == 0
                      ? 0.0
                      : (static_cast<double>(row.Count) * 100.0) / static_cast<double>(tally.Total);
    row.CountText = std::to_string(row.Count);
    if (row.CountText.size() < 3) row.CountText.resize(3, ' ');
  }
}

std::string FormatReal(double value, std::uint8_t width, std::uint8_t decimals) {
  const int d = decimals > 11 ? 11 : decimals;
  std::string text;
  if (!std::isfinite(value)) {
    text = std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF");
  } else {
    const bool negative = value < 0;
    // The exact decimal expansion of the magnitude; its first 12 significant
    // digits are kept (the rest dropped), exponent e for the first of them.
    // glibc prints the exact expansion; 800 places hold every digit a double
    // can have before its 12th significant one is passed many times over.
    char expansion[1100];
    if (std::snprintf(expansion, sizeof expansion, "%.800e", std::fabs(value)) <= 0) return text;
    std::string digits;
    digits += expansion[0];
    digits.append(expansion + 2, 11);
    const int exponent =
        static_cast<int>(std::strtol(std::strchr(expansion, 'e') + 1, nullptr, 10));
    const bool zero = std::fabs(value) == 0.0;

    // Digit i stands for 10^(exponent - i). Keep the places down to 10^-d,
    // but at most 11 significant digits; the next digit rounds them.
    const int lastKept = std::min(exponent + d, 10);
    // kept[i] is the digit at power top - i; a carry out of the first digit
    // (or out of no digit at all, as 0.5 rounds to 1) puts a 1 in front.
    std::vector<int> kept;
    for (int i = 0; i <= lastKept; ++i) kept.push_back(digits[static_cast<std::size_t>(i)] - '0');
    int top = exponent;
    const int roundIndex = lastKept + 1;
    if (!zero && roundIndex >= 0 && roundIndex < 12 &&
        digits[static_cast<std::size_t>(roundIndex)] >= '5') {
      int i = static_cast<int>(kept.size()) - 1;
      while (i >= 0 && kept[static_cast<std::size_t>(i)] == 9)
        kept[static_cast<std::size_t>(i--)] = 0;
      if (i >= 0) {
        ++kept[static_cast<std::size_t>(i)];
      } else {
        kept.insert(kept.begin(), 1);
        ++top;
      }
    }
    // The digit at power p, 0 where nothing is kept.
    auto digitAt = [&](int p) -> char {
      if (zero) return '0';
      const int index = top - p;
      if (index < 0 || index >= static_cast<int>(kept.size())) return '0';
      return static_cast<char>('0' + kept[static_cast<std::size_t>(index)]);
    };
    if (negative) text += '-';
    if (zero || top < 0) {
      text += '0';
    } else {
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
  if (text.size() > 255) text.resize(255);
  return text;
}

}  // namespace kestravo
