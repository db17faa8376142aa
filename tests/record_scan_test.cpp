// The record scan of the host file layer: in place through mapped windows
// on a local file system, against the scan with read() that every record
// file has. Both must hand the visitor the same records in the same order
// and find the same cut last record, wherever the file's end and the
// windows' ends fall.
#include <gtest/gtest.h>
#include <unistd.h>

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

// What a scan handed to its visitor.
struct Seen {
  std::string path;  // the file, to look for among this process's mappings
  std::uint64_t hash = 14695981039346656037ULL;
  std::size_t records = 0;
  std::size_t calls = 0;
  bool mapped = false;  // the file was mapped while the visitor ran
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

void Visit(const std::uint8_t* records, std::size_t count, void* context) {
  auto& seen = *static_cast<Seen*>(context);
  if (seen.calls++ == 0) seen.mapped = MappedHere(seen.path);
  seen.hash = Hash(seen.hash, records, count * kRecord);
  seen.records += count;
}

struct ScanCase {
  const char* name;
  std::size_t size;  // of the file
  std::size_t skip;  // bytes read before the scan
};

KESTRAVO_PRINT_CASE_BY_NAME(ScanCase)

class RecordScan : public testing::TestWithParam<ScanCase> {
 protected:
  // A file of `size` bytes that differ from record to record and within
  // each (a fixed sequence, the same every run).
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

  // Opens the file, reads `skip` bytes, then scans it in place (the host's
  // scan) or with read() (the scan every record file has).
  Seen Scan(const fs::path& path, std::size_t skip, bool inPlace, std::size_t* cut) {
    auto opened = files_->Open(path.string(), kOpenReadWrite | kShareDenyWrite);
    EXPECT_TRUE(opened.ok());
    if (!opened.ok()) return {};
    auto file = std::move(opened).value();
    std::vector<std::uint8_t> skipped(skip);
    EXPECT_EQ(file->Read(skipped).value(), skip);
    Seen seen;
    seen.path = path.string();
    auto scanned = inPlace ? file->ScanRecords(kRecord, Visit, &seen)
                           : file->RecordFile::ScanRecords(kRecord, Visit, &seen);
    EXPECT_TRUE(scanned.ok()) << scanned.error();
    *cut = scanned.value();
    // The position is at the end afterwards.
    std::uint8_t after[1];
    EXPECT_EQ(file->Read(after).value(), 0u);
    EXPECT_TRUE(file->Close().ok());
    return seen;
  }

  const test::TempDir temp_{"kestravo-scan"};
  const fs::path& dir_ = temp_.path();
  std::unique_ptr<FileSystem> files_ = MakeHostFileSystem();
};

TEST_P(RecordScan, MappedScanSeesWhatReadSees) {
  const ScanCase& c = GetParam();
  const fs::path path = dir_ / "USERS.DAT";
  const std::vector<std::uint8_t> bytes = WriteFile(path, c.size);
  const std::size_t whole = (c.size - c.skip) / kRecord;

  std::size_t mappedCut = 99;
  std::size_t readCut = 99;
  const Seen mapped = Scan(path, c.skip, true, &mappedCut);
  const Seen read = Scan(path, c.skip, false, &readCut);

  // What the file holds, record by record, from the skipped bytes on.
  const std::uint64_t expected = Hash(Seen{}.hash, bytes.data() + c.skip, whole * kRecord);
  EXPECT_EQ(read.records, whole);
  EXPECT_EQ(read.hash, expected);
  EXPECT_EQ(readCut, (c.size - c.skip) % kRecord);
  EXPECT_EQ(mapped.records, whole);
  EXPECT_EQ(mapped.hash, expected);
  EXPECT_EQ(mappedCut, readCut);
  // The host read in place, and the other scan did not.
  if (whole > 0) {
    EXPECT_TRUE(mapped.mapped);
    EXPECT_FALSE(read.mapped);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RecordScan,
    testing::Values(ScanCase{"Empty", 0, 0}, ScanCase{"LessThanARecord", 1000, 0},
                    ScanCase{"OneRecord", kRecord, 0}, ScanCase{"OneRecordAndABit", kRecord + 1, 0},
                    ScanCase{"RecordsToJustInsideAWindow", kWindow / kRecord* kRecord, 0},
                    ScanCase{"OneWindow", kWindow, 0},
                    ScanCase{"RecordOverTheWindowEnd", (kWindow / kRecord + 1) * kRecord, 0},
                    ScanCase{"TwoWindows", 2 * kWindow, 0},
                    ScanCase{"ThreeWindows", 3 * kWindow, 0},
                    ScanCase{"ThreeWindowsLessOne", 3 * kWindow - 1, 0},
                    ScanCase{"WholeRecordsOverThreeWindows", (3 * kWindow / kRecord + 2) * kRecord,
                             0},
                    ScanCase{"FromInsideThePage", 2 * kWindow, 1000},
                    ScanCase{"FromAPageEnd", 2 * kWindow + 7, 4096},
                    ScanCase{"FromRecordTwo", (kWindow / kRecord + 3) * kRecord, kRecord}),
    [](const testing::TestParamInfo<ScanCase>& tested) { return std::string(tested.param.name); });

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
