// The record scan of the host file layer: in place through mapped windows
// on a local file system, or with read() where mapping loses, against the
// scan with read() that every record file has. Each must hand the visitor
// the same records in the same order and find the same cut last record,
// wherever the file's end and the windows' boundaries fall, and whichever
// window the scan goes over to read() at.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "platform/files.h"
#include "platform/posix/mapped_scan.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace kestravo::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRecord = 1781;
constexpr std::size_t kWindow = posix::kMapWindowBytes;
// A window of a few pages, so that small files span many windows.
const std::size_t kSmall = std::max<std::size_t>(16384, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));

// What a scan handed to its visitor.
struct Seen {
  std::string path;  // the file, to look for among this process's mappings
  std::uint64_t hash = 14695981039346656037ULL;
  std::size_t records = 0;
  std::size_t calls = 0;
  std::size_t largestCall = 0;  // records in the largest call
  bool firstMapped = false;     // the file was mapped at the first call
  bool lastMapped = false;      // and at the last
  std::size_t stopAfter = 0;    // calls after which the visitor asks to stop; 0: never
  int cutAtFirstCall = -1;      // a descriptor to cut the file to nothing at the first call
  const std::uint8_t* first = nullptr;  // the records of the first call
};

// FNV-1a over the bytes, in the order given.
std::uint64_t Hash(std::uint64_t hash, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211ULL;
  return hash;
}

bool MappedHere(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find(" " + path + "\n") != std::string::npos;
}

bool Visit(const std::uint8_t* records, std::size_t count, void* context) {
  auto& seen = *static_cast<Seen*>(context);
  const bool mapped = MappedHere(seen.path);
  if (seen.calls++ == 0) {
    seen.firstMapped = mapped;
    seen.first = records;
    if (seen.cutAtFirstCall >= 0 && ftruncate(seen.cutAtFirstCall, 0) != 0) std::abort();
  }
  seen.lastMapped = mapped;
  seen.hash = Hash(seen.hash, records, count * kRecord);
  seen.records += count;
  seen.largestCall = std::max(seen.largestCall, count);
  return seen.stopAfter == 0 || seen.calls < seen.stopAfter;
}

// The bytes of a file of `size` bytes that differ from record to record and
// within each (a fixed sequence, the same every run), written to path.
std::vector<std::uint8_t> WriteFile(const fs::path& path, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = 1781U;
  for (std::uint8_t& b : bytes) {
    state = state * 1664525U + 1013904223U;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
  return bytes;
}

// A descriptor of path, read up to `skip`.
int OpenAt(const fs::path& path, std::size_t skip) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(lseek(fd, static_cast<off_t>(skip), SEEK_SET), static_cast<off_t>(skip));
  return fd;
}

// Plans that map every window, or those before the given one.
bool MapAll(std::size_t /*window*/, void* /*context*/) { return true; }
bool MapBefore(std::size_t window, void* context) {
  return window < *static_cast<std::size_t*>(context);
}

struct ScanCase {
  const char* name;
  std::size_t window;  // the window size
  std::size_t size;    // of the file
  std::size_t skip;    // bytes read before the scan
};

KESTRAVO_PRINT_CASE_BY_NAME(ScanCase)

// The skip that makes record `index` of the scan start at `offset`.
std::size_t StartRecordAt(std::size_t index, std::size_t offset) { return offset - index * kRecord; }

// Files in a temporary directory, scanned every way.
class ScanFixture : public testing::Test {
 protected:
  // Scans with read() as every record file does.
  Seen ScanByReading(const fs::path& path, std::size_t skip, std::size_t* cut) {
    auto opened = files_->Open(path.string(), kOpenRead | kShareDenyWrite);
    EXPECT_TRUE(opened.ok());
    if (!opened.ok()) return {};
    auto file = std::move(opened).value();
    std::vector<std::uint8_t> skipped(skip);
    EXPECT_EQ(file->Read(skipped).value(), skip);
    Seen seen;
    seen.path = path.string();
    auto scanned = file->RecordFile::ScanRecords(kRecord, Visit, &seen);
    EXPECT_TRUE(scanned.ok()) << scanned.error();
    EXPECT_FALSE(scanned.value().stopped);
    *cut = scanned.value().cutBytes;
    EXPECT_TRUE(file->Close().ok());
    return seen;
  }

  // The host's scan under a plan.
  Seen ScanByPlan(const fs::path& path, std::size_t skip, const posix::ScanPlan& plan,
                  std::size_t* cut) {
    const int fd = OpenAt(path, skip);
    Seen seen;
    seen.path = path.string();
    auto scanned = posix::ScanRecordsOf(fd, kRecord, Visit, &seen, plan);
    EXPECT_TRUE(scanned.ok()) << scanned.error();
    EXPECT_FALSE(scanned.value().stopped);
    *cut = scanned.value().cutBytes;
    // The position is at the end afterwards.
    std::uint8_t after[1];
    EXPECT_EQ(read(fd, after, 1), 0);
    close(fd);
    return seen;
  }

  const test::TempDir temp_{"kestravo-scan"};
  const fs::path& dir_ = temp_.path();
  std::unique_ptr<FileSystem> files_ = MakeHostFileSystem();
};

class RecordScan : public ScanFixture, public testing::WithParamInterface<ScanCase> {};

TEST_P(RecordScan, MappedWindowsSeeWhatReadSees) {
  const ScanCase& c = GetParam();
  const fs::path path = dir_ / "USERS.DAT";
  const std::vector<std::uint8_t> bytes = WriteFile(path, c.size);
  const std::size_t whole = (c.size - c.skip) / kRecord;

  std::size_t readCut = 99;
  std::size_t mappedCut = 99;
  const Seen read = ScanByReading(path, c.skip, &readCut);
  const Seen mapped = ScanByPlan(path, c.skip, {c.window, MapAll, nullptr}, &mappedCut);

  // What the file holds, record by record, from the skipped bytes on.
  const std::uint64_t expected = Hash(Seen{}.hash, bytes.data() + c.skip, whole * kRecord);
  EXPECT_EQ(read.records, whole);
  EXPECT_EQ(read.hash, expected);
  EXPECT_EQ(readCut, (c.size - c.skip) % kRecord);
  EXPECT_EQ(mapped.records, whole);
  EXPECT_EQ(mapped.hash, expected);
  EXPECT_EQ(mappedCut, readCut);
  // In place, and the other scan not.
  if (whole > 0) {
    EXPECT_TRUE(mapped.firstMapped);
    EXPECT_TRUE(mapped.lastMapped);
    EXPECT_FALSE(read.firstMapped);
  }
  // At most 512 KiB of records at a time, so that a stop is looked for often.
  EXPECT_LE(mapped.largestCall * kRecord, posix::kVisitBytes);
}

// The cases by where records fall against the window boundaries, mostly
// with windows of a few pages. With `k` the small window, the boundary 2k
// has record 18 of the scan start on it when the scan starts 18 records
// before it, and so on.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, RecordScan,
    testing::Values(
        ScanCase{"Empty", kSmall, 0, 0}, ScanCase{"LessThanARecord", kSmall, 1000, 0},
        ScanCase{"OneRecord", kSmall, kRecord, 0},
        ScanCase{"SmallerThanOneWindow", kSmall, 5 * kRecord + 3, 0},
        ScanCase{"SmallerThanOneRealWindow", kWindow, 1000 * kRecord, 0},
        ScanCase{"ExactMultipleOfTheWindow", kSmall, 12 * kSmall, 0},
        ScanCase{"ExactMultipleOfTheRealWindow", kWindow, 3 * kWindow, 0},
        ScanCase{"RecordStartsThreeBytesBeforeABoundary", kSmall, 5 * kSmall,
                 StartRecordAt(18, 2 * kSmall - 3)},
        ScanCase{"RecordEndsOnABoundaryAndTheNextStartsOnIt", kSmall, 5 * kSmall,
                 StartRecordAt(18, 2 * kSmall)},
        ScanCase{"FirstRecordStartsOnTheFirstBoundary", kSmall, 5 * kSmall, kSmall},
        ScanCase{"LastRecordEndsOnTheFileEnd", kSmall, 30 * kRecord, 0},
        ScanCase{"FileEndsInsideARecordInTheLastWindow", kSmall, 30 * kRecord + 900, 0},
        ScanCase{"FileEndsOneByteIntoTheLastWindow", kSmall, 4 * kSmall + 1, 0},
        ScanCase{"RecordOverTheRealWindowEnd", kWindow, (kWindow / kRecord + 1) * kRecord, 0},
        ScanCase{"FileEndsInsideARecordOverRealWindows", kWindow, 3 * kWindow - 1, 0},
        ScanCase{"FromInsideTheFirstPage", kSmall, 7 * kSmall + 11, 1000},
        ScanCase{"FromInsideALaterWindow", kSmall, 9 * kSmall, 3 * kSmall + 5}),
    [](const testing::TestParamInfo<ScanCase>& tested) { return std::string(tested.param.name); });

class RecordScanSwitch : public ScanFixture {};

// Going over to read() at any window gives what either way gives alone;
// the windows before were mapped and the rest was read.
TEST_F(RecordScanSwitch, ReadingFromAnyWindowOnSeesTheSameRecords) {
  const fs::path path = dir_ / "USERS.DAT";
  const std::size_t size = 10 * kSmall + 700;
  WriteFile(path, size);
  std::size_t readCut = 99;
  const Seen read = ScanByReading(path, 0, &readCut);
  ASSERT_EQ(readCut, size % kRecord);
  // The window that holds the start of the last whole record.
  const std::size_t last = (size / kRecord - 1) * kRecord / kSmall;
  for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{2}, last, last + 1}) {
    SCOPED_TRACE(testing::Message() << "read from window " << from);
    std::size_t cut = 99;
    const Seen switched = ScanByPlan(path, 0, {kSmall, MapBefore, &from}, &cut);
    EXPECT_EQ(switched.records, read.records);
    EXPECT_EQ(switched.hash, read.hash);
    EXPECT_EQ(cut, readCut);
    EXPECT_EQ(switched.firstMapped, from > 0);
    EXPECT_EQ(switched.lastMapped, from > last);
  }
}

// The visitor ends the scan: nothing is handed after it asked, and what was
// handed is the file's first records, in every way of scanning.
TEST_F(RecordScanSwitch, AVisitorThatAsksToStopEndsTheScan) {
  const fs::path path = dir_ / "USERS.DAT";
  const std::vector<std::uint8_t> bytes = WriteFile(path, 40 * kSmall);
  std::size_t never = 0;
  std::size_t fromThird = 3;
  const struct {
    const char* name;
    posix::ScanPlan plan;
  } plans[] = {{"mapped", {kSmall, MapAll, nullptr}},
               {"read", {kSmall, MapBefore, &never}},
               {"switched", {kSmall, MapBefore, &fromThird}}};
  for (const auto& p : plans) {
    SCOPED_TRACE(p.name);
    const int fd = OpenAt(path, 0);
    Seen seen;
    seen.path = path.string();
    seen.stopAfter = 4;
    auto scanned = posix::ScanRecordsOf(fd, kRecord, Visit, &seen, p.plan);
    close(fd);
    ASSERT_TRUE(scanned.ok()) << scanned.error();
    EXPECT_TRUE(scanned.value().stopped);
    EXPECT_EQ(seen.calls, 4u);
    EXPECT_LT(seen.records, bytes.size() / kRecord);
    EXPECT_EQ(seen.hash, Hash(Seen{}.hash, bytes.data(), seen.records * kRecord));
  }
  // And the scan every record file has.
  auto file = std::move(files_->Open(path.string(), kOpenRead)).value();
  Seen seen;
  seen.path = path.string();
  seen.stopAfter = 2;
  auto scanned = file->RecordFile::ScanRecords(kRecord, Visit, &seen);
  ASSERT_TRUE(scanned.ok());
  EXPECT_TRUE(scanned.value().stopped);
  EXPECT_EQ(seen.calls, 2u);
  EXPECT_EQ(seen.hash, Hash(Seen{}.hash, bytes.data(), seen.records * kRecord));
  EXPECT_TRUE(file->Close().ok());
}

// A file cut to nothing under the mapped windows: the next page read faults,
// and the scan ends with the disk read error instead of a crash. Read
// part way, the cut under the windows before is still a read error.
TEST_F(RecordScanSwitch, AFileCutUnderTheWindowsIsAReadError) {
  const fs::path path = dir_ / "USERS.DAT";
  std::size_t fromSecond = 1;
  const struct {
    const char* name;
    posix::ScanPlan plan;
    std::size_t size;
  } cases[] = {
      {"small windows", {kSmall, MapAll, nullptr}, 8 * kWindow},
      {"small windows, read from the second", {kSmall, MapBefore, &fromSecond}, 8 * kWindow},
      {"real windows", {kWindow, MapAll, nullptr}, 8 * kWindow},
      // The cut comes while the only window's records are visited.
      {"a board in one window", {kWindow, MapAll, nullptr}, 1000 * kRecord},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const posix::ScanPlan& plan = c.plan;
    WriteFile(path, c.size);
    const int fd = OpenAt(path, 0);
    const int cutter = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    Seen seen;
    seen.path = path.string();
    seen.cutAtFirstCall = cutter;
    auto scanned = posix::ScanRecordsOf(fd, kRecord, Visit, &seen, plan);
    close(cutter);
    close(fd);
    ASSERT_FALSE(scanned.ok());
    EXPECT_EQ(scanned.error(), dos::kDiskRead);
  }
}

// The host's own scan, measuring as the program runs: whichever way it
// goes, the records are those read() sees; a file smaller than one window
// is read.
TEST_F(RecordScanSwitch, TheMeasuredScanSeesWhatReadSees) {
  const fs::path path = dir_ / "USERS.DAT";
  for (std::size_t size : {std::size_t{0}, 3 * kRecord + 5, 1000 * kRecord, 5 * kWindow + 17}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    WriteFile(path, size);
    std::size_t readCut = 99;
    const Seen read = ScanByReading(path, 0, &readCut);
    auto file = std::move(files_->Open(path.string(), kOpenRead | kShareDenyWrite)).value();
    Seen seen;
    seen.path = path.string();
    auto scanned = file->ScanRecords(kRecord, Visit, &seen);
    ASSERT_TRUE(scanned.ok()) << scanned.error();
    EXPECT_EQ(scanned.value().cutBytes, readCut);
    EXPECT_EQ(seen.records, read.records);
    EXPECT_EQ(seen.hash, read.hash);
    if (size < kWindow) {
      EXPECT_FALSE(seen.firstMapped);
    }
    EXPECT_TRUE(file->Close().ok());
  }
}

// Read, a file smaller than one window goes 32 KiB of records at a time,
// a larger one 128 KiB, whichever way the scan came to read it.
TEST_F(RecordScanSwitch, ASmallFileIsReadInASmallerBuffer) {
  const fs::path path = dir_ / "USERS.DAT";
  std::size_t never = 0;
  const struct {
    const char* name;
    std::size_t size;
    posix::ScanPlan plan;
    std::size_t buffer;
  } cases[] = {
      {"small, read throughout", 1000 * kRecord, {kWindow, MapBefore, &never},
       posix::kSmallReadBufferBytes},
      {"small, as the scan decides", 1000 * kRecord, {kWindow, nullptr, nullptr},
       posix::kSmallReadBufferBytes},
      {"larger than a window", kWindow + 5 * kRecord, {kWindow, MapBefore, &never},
       posix::kReadBufferBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.size);
    std::size_t cut = 99;
    const Seen seen = ScanByPlan(path, 0, c.plan, &cut);
    EXPECT_EQ(seen.records, c.size / kRecord);
    EXPECT_EQ(seen.largestCall, c.buffer / kRecord);
  }
}

// Mapped, a board's records lie at addresses lined up with their file
// offsets to 2 MiB, so that the page cache's large folios are mapped whole.
TEST_F(RecordScanSwitch, MappedRecordsLieLinedUpWithTheirFileOffsets) {
  const fs::path path = dir_ / "USERS.DAT";
  WriteFile(path, 1000 * kRecord);
  constexpr std::uintptr_t kLineUp = std::uintptr_t{2} << 20;
  const struct {
    const char* name;
    posix::ScanPlan plan;
    std::size_t skip;
  } cases[] = {
      {"mapped", {kWindow, MapAll, nullptr}, 0},
      {"mapped from inside the file", {kWindow, MapAll, nullptr}, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t cut = 99;
    const Seen seen = ScanByPlan(path, c.skip, c.plan, &cut);
    ASSERT_TRUE(seen.firstMapped);
    EXPECT_EQ((reinterpret_cast<std::uintptr_t>(seen.first) - c.skip) % kLineUp, 0u);
  }
}

TEST(HeldInSmallPieces, MoreThanOneFaultPer32PagesIsSmallPieces) {
  const struct {
    long faults;
    std::size_t pages;
    bool small;
  } cases[] = {
      {65, 1024, true},  // fault-around, 16 small pages a fault
      {33, 1024, true},  {32, 1024, false}, {3, 1024, false},  // 2 MiB folios mapped whole
      {0, 1024, false},  {1, 16, true},     {1, 32, false},    {0, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(posix::HeldInSmallPieces(c.faults, c.pages), c.small)
        << c.faults << " faults over " << c.pages << " pages";
  }
}

TEST(MappableFileSystems, NetworkAndUserSpaceFileSystemsAreRead) {
  struct Case {
    std::uint64_t type;
    bool mapped;
  } const cases[] = {
      {0xEF53, true},       // ext2/3/4
      {0x58465342, true},   // XFS
      {0x9123683E, true},   // Btrfs
      {0x01021994, true},   // tmpfs
      {0x794C7630, true},   // overlayfs
      {0x6969, false},      // NFS
      {0x517B, false},      // SMB
      {0xFF534D42, false},  // CIFS
      {0xFE534D42, false},  // SMB2
      {0x65735546, false},  // FUSE
      {0x00C36400, false},  // Ceph
      {0x01021997, false},  // 9P
  };
  for (const Case& c : cases) {
    EXPECT_EQ(posix::MappableFileSystemType(c.type), c.mapped) << std::hex << c.type;
  }
}

}  // namespace
}  // namespace kestravo::platform
