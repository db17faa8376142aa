#include "app/tally.h"

#include <string>

#include "door/run_end.h"
#include "platform/directory.h"
#include "platform/dos_error.h"

namespace kestravo {
namespace {

using TypeCounts = std::array<std::uint32_t, kTypeCount>;

// A stop request is looked for once at least this many records were
// counted since the last look, and once after the last: the file layer may
// hand the records over a few at a time, and each look is a system call.
inline constexpr std::size_t kRecordsBetweenStopChecks = (std::size_t{512} << 10) / kUserRecordSize;

struct Counting {
  TypeCounts counts{};
  platform::Signals* signals;
  std::size_t unchecked = 0;  // records counted since the last look for a stop
};

bool StopAwaited(Counting& counting) {
  counting.unchecked = 0;
  return counting.signals->StopRequested() != platform::StopRequest::kNone;
}

// The counting itself, over records wherever the file layer has them: a
// plain function that owns nothing and never throws, as the file layer's
// scan asks. It goes on until a stop request has arrived.
bool CountRecords(const std::uint8_t* records, std::size_t count, void* context) {
  auto& counting = *static_cast<Counting*>(context);
  const std::uint8_t* field = records + kComputerTypeOffset;
  for (std::size_t r = 0; r < count; ++r, field += kUserRecordSize) {
    const unsigned type = static_cast<unsigned>(field[0] | (field[1] << 8));
    if (type - 1 < kTypeCount) ++counting.counts[type - 1];
  }
  counting.unchecked += count;
  return counting.unchecked < kRecordsBetweenStopChecks || !StopAwaited(counting);
}

}  // namespace

void PadTypeNames(TypeTally& tally, const SystemConfig& config) {
  for (std::size_t k = 1; k <= kTypeCount; ++k) {
    std::string name = config.ComputerTypeName(k - 1);
    name.resize(kTypeNameWidth, ' ');
    tally.Rows[k - 1].Name = std::move(name);
  }
}

void CountComputerTypes(TypeTally& tally, platform::FileSystem& files, const std::string& homeDir,
                        std::uint8_t fileOpenMode, platform::Signals& signals) {
  const platform::Found users = files.Find(platform::InDirectory(homeDir, "USERS.DAT"));
  const std::string& path = users.name;
  // The user file is only ever read: it is opened for reading, under the
  // sharing mode the start-up left in force.
  const auto mode =
      static_cast<std::uint8_t>((fileOpenMode & platform::kShareMask) | platform::kOpenRead);
  auto file = OrRunTimeError(users.Open(mode), "open", path);

  Counting counting{{}, &signals};
  const platform::RecordFile::ScanEnd scanned =
      OrRunTimeError(file->ScanRecords(kUserRecordSize, CountRecords, &counting), "read", path);
  // Records counted since the last look: one more, so that a request that
  // came while they were counted ends the tally as one between them would.
  if (scanned.stopped || (counting.unchecked > 0 && StopAwaited(counting))) {
    OrRunTimeError(file->Close(), "close", path);
    throw OrderlyStop(StopExitCode(signals.StopRequested()));
  }
  // The file ended inside a record: the complete ones are counted, the cut
  // one is a read past the end.
  if (scanned.cutBytes != 0) {
    throw RunTimeError(dos::kDiskRead, "read", path,
                       "the file ends " + std::to_string(scanned.cutBytes) +
                           " bytes into a record (records are " + std::to_string(kUserRecordSize) +
                           " bytes)");
  }
  OrRunTimeError(file->Close(), "close", path);
  const TypeCounts& counts = counting.counts;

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

}  // namespace kestravo
