// The tally over an arbitrary USERS.DAT.
//
// Input: one option byte, then the whole USERS.DAT.
//   bits 0-1  the sharing of the open mode the start-up left: 0 and 3
//             compatibility, 1 deny write, 2 deny all
//   bit 2     the home is "/bbs/" (else the current directory)
//   bit 3     the file is stored as "users.dat" (found by the case fallback)
//
// Checked: the counts, the total, the percentages and the count texts equal
// a count made here, record by record; a size that is not a multiple of the
// record size ends with run-time error 100 and leaves the tally untouched;
// the file is unchanged, and neither open nor locked afterwards.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "app/tally.h"
#include "door/run_end.h"
#include "fuzz/fuzz_input.h"
#include "platform/files.h"
#include "tests/doubles/fake_host.h"
#include "tests/doubles/memory_files.h"

namespace {

using kestravo::fuzz::Fail;

constexpr std::size_t kRecord = 1781;
constexpr std::size_t kTypeAt = 957;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestravo::fuzz::FuzzInput input(data, size);
  const std::uint8_t options = input.Byte();
  const auto users = input.Rest();

  static constexpr std::uint8_t kSharing[] = {
      kestravo::platform::kShareCompat, kestravo::platform::kShareDenyWrite,
      kestravo::platform::kShareDenyAll, kestravo::platform::kShareCompat};
  const auto mode =
      static_cast<std::uint8_t>(kestravo::platform::kOpenReadWrite | kSharing[options & 3]);
  const std::string home = (options & 4) != 0 ? "/bbs/" : "";
  const std::string stored = home + ((options & 8) != 0 ? "users.dat" : "USERS.DAT");

  kestravo::test::MemoryFileSystem files;
  files.AddFile(stored, users);
  kestravo::test::FakeSignals signals;

  // The count made here: every complete record, its 16-bit word at 957.
  std::array<std::uint32_t, 10> counts{};
  const std::size_t records = users.size() / kRecord;
  for (std::size_t r = 0; r < records; ++r) {
    const std::size_t at = r * kRecord + kTypeAt;
    const unsigned type = users[at] | (static_cast<unsigned>(users[at + 1]) << 8);
    if (type >= 1 && type <= 10) ++counts[type - 1];
  }

  kestravo::TypeTally tally;
  for (auto& row : tally.Rows) {
    row.Count = 77777;  // marks a tally left untouched
    row.CountText = "untouched";
  }
  tally.Total = 99999;
  bool failed = false;
  try {
    kestravo::CountComputerTypes(tally, files, home, mode, signals);
  } catch (const kestravo::RunTimeError& error) {
    failed = true;
    if (error.code() != 100)
      Fail("a run-time error other than 100: " + std::to_string(error.code()));
  }

  if (users.size() % kRecord != 0) {
    if (!failed) Fail("a cut last record was not a read error");
    if (tally.Total != 99999) Fail("a failed tally changed the total");
    for (const auto& row : tally.Rows) {
      if (row.Count != 77777 || row.CountText != "untouched") Fail("a failed tally changed a row");
    }
  } else {
    if (failed) Fail("whole records ended in a read error");
    std::uint32_t total = 0;
    for (const std::uint32_t c : counts) total += c;
    if (tally.Total != total) Fail("total");
    for (std::size_t k = 0; k < counts.size(); ++k) {
      const auto& row = tally.Rows[k];
      if (row.Count != counts[k]) Fail("count of type " + std::to_string(k + 1));
      const double percent =
          total == 0 ? 0.0 : static_cast<double>(counts[k]) * 100.0 / static_cast<double>(total);
      if (row.Percent != percent) Fail("percent of type " + std::to_string(k + 1));
      std::string text = std::to_string(counts[k]);
      if (text.size() < 3) text.resize(3, ' ');
      if (row.CountText != text) Fail("count text of type " + std::to_string(k + 1));
    }
  }

  const auto after = files.FileBytes(stored);
  if (!after || !std::equal(after->begin(), after->end(), users.begin(), users.end())) {
    Fail("USERS.DAT changed");
  }
  if (files.SharedLocks(stored) != 0 || files.ExclusiveLock(stored)) Fail("USERS.DAT left locked");
  return 0;
}
