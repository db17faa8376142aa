// Real faults of the disk under the real binary: a full disk while a
// bulletin is written or the session files are written back, and read-only
// file systems.
#include "tests/e2e/real_fault_test.h"

namespace kestravo::e2e {
namespace {

// A full disk while a bulletin is written. /dev/full refuses every write
// with ENOSPC: a link to it names a device, which is written in place. A
// full tmpfs refuses the scratch file's bytes (a bulletin is under one page,
// an earlier one takes a page of its own): the earlier bulletin stays byte
// for byte and the scratch file goes. For the ANSI bulletin to find no room
// after the plain one found some, the earlier plain bulletin is held open
// by a reader, as a BBS showing it to a caller would: its page stays taken
// after the new one took its name.

enum class FullDisk { kDevFull, kFullTmpfs };
enum class Bulletin { kPlain, kAnsi };

struct FullDiskCase {
  const char* name;
  FullDisk disk;
  Bulletin failing;
};

class FullDiskTest : public RealFaultTest, public testing::WithParamInterface<FullDiskCase> {};

// The names in `dir` that are scratch files of a run.
std::vector<std::string> ScratchFilesIn(const std::filesystem::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".KESTRAVO.")) found.push_back(name);
  }
  return found;
}

// The run ends with the write error's report and number, after writing
// the session files back. A failing plain bulletin ends the run before the
// ANSI one is touched; a failing ANSI bulletin leaves the new plain one.
TEST_P(FullDiskTest, BulletinWriteEndsWithDiskWriteError) {
  const FullDiskCase& c = GetParam();
  WriteSomeHome();
  std::optional<ScopedMount> disk;
  std::optional<FileLock> reader;  // holds the earlier plain bulletin open
  const std::filesystem::path failing = c.failing == Bulletin::kPlain ? Plain() : Ansi();
  if (c.disk == FullDisk::kDevFull) {
    WriteEarlierBulletins();
    std::filesystem::remove(failing);
    std::filesystem::create_symlink("/dev/full", failing);
  } else {
    SKIP_UNLESS_MOUNTS_ALLOWED();
    // Three pages: one for each earlier bulletin, and either a filler in
    // the third or room for the new plain bulletin alone.
    disk.emplace(ScopedMount::Tmpfs(work(), 3 * kPage));
    WriteEarlierBulletins();
    if (c.failing == Bulletin::kPlain) {
      FillFileSystem(work() / "filler");
    } else {
      reader.emplace(Plain(), LockKind::kShared);
    }
  }

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_TRUE(EndedWithError(run, kDiskWriteError));
  EXPECT_TRUE(Reported(run, kDiskWriteError));
  EXPECT_TRUE(SessionFilesWrittenBack(run));
  if (c.failing == Bulletin::kPlain) {
    EXPECT_EQ(ReadText(Ansi()), kEarlierBulletin);
  } else {
    EXPECT_TRUE(SameBytes("KESTRAVO.ASC", ReadText(Plain()), ExpectedPlainBulletin(Tally())));
  }
  if (c.disk == FullDisk::kFullTmpfs) {
    EXPECT_EQ(ReadText(failing), kEarlierBulletin);
  } else {
    // The link stays a link to the device; nothing was made beside it.
    EXPECT_TRUE(std::filesystem::is_symlink(failing));
    EXPECT_EQ(std::filesystem::read_symlink(failing), "/dev/full");
    EXPECT_THAT(ScratchFilesIn("/dev"), testing::IsEmpty());
  }
  EXPECT_THAT(ScratchFilesIn(work()), testing::IsEmpty());
}

const FullDiskCase kFullDiskCases[] = {
    {"PlainBulletinOnDevFull", FullDisk::kDevFull, Bulletin::kPlain},
    {"AnsiBulletinOnDevFull", FullDisk::kDevFull, Bulletin::kAnsi},
    {"PlainBulletinOnFullTmpfs", FullDisk::kFullTmpfs, Bulletin::kPlain},
    {"AnsiBulletinOnFullTmpfs", FullDisk::kFullTmpfs, Bulletin::kAnsi},
};

INSTANTIATE_TEST_SUITE_P(Disk, FullDiskTest, testing::ValuesIn(kFullDiskCases), CaseName());

// ---------------------------------------------------------------------------
// A full disk during the write-back. The home is a small tmpfs, filled up
// before the run. A write-back fails only where it needs a page the file
// does not have yet: a drop file (1704 bytes) always fits in its first page,
// so only an empty one needs a new page; a configuration cut to 6000 bytes
// (two pages) needs two more to hold 15211.

struct WriteBackCase {
  const char* name;
  std::size_t dropSize;
  std::size_t configSize;
  const char* failingFile;
};

class WriteBackOnFullDiskTest : public RealFaultTest,
                                public testing::WithParamInterface<WriteBackCase> {};

// The failed write-back ends the run with its error number as exit code and
// on standard error the line naming the file and why, then the
// termination's one line; the file it could not write
// is left exactly as it was (or, had the write gone through, would be the
// whole record): never part old, part new.
TEST_P(WriteBackOnFullDiskTest, EndsWithTheWriteErrorAndKeepsTheFile) {
  SKIP_UNLESS_MOUNTS_ALLOWED();
  const WriteBackCase& c = GetParam();
  const ScopedMount disk = ScopedMount::Tmpfs(home(), 16 * kPage);
  WriteSomeHome();
  fixture::ResizeFile(DropPath(), c.dropSize);
  fixture::ResizeFile(ConfigPath(), c.configSize);
  Snapshot();
  FillFileSystem(home() / "filler");

  // -L: an empty drop file reads as a remote logon on no port.
  const BoundedRun run = RunHere({"-L"});

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_TRUE(EndedWithError(run, kDiskWriteError));
  EXPECT_THAT(run.err, HasSubstr((home() / c.failingFile).string()));
  EXPECT_TRUE(BannerOnly(run));
  EXPECT_TRUE(BulletinsShow(work(), Tally()));
  const bool dropFails = std::string_view(c.failingFile) == "PCEDOOR.DA0";
  const Bytes failed = fixture::ReadFileBytes(home() / c.failingFile);
  const testing::AssertionResult asBefore = dropFails ? DropUntouched() : ConfigUntouched();
  const testing::AssertionResult whole = dropFails ? DropWrittenBack(run) : ConfigBack();
  EXPECT_TRUE(asBefore || whole) << "neither as before nor written back whole (" << failed.size()
                                 << " bytes now):\n"
                                 << asBefore.message();
  if (dropFails) {
    // The run ended at the drop file: the configuration was not reached.
    EXPECT_TRUE(ConfigUntouched());
  } else {
    EXPECT_TRUE(DropWrittenBack(run));
  }
}

const WriteBackCase kWriteBackCases[] = {
    {"EmptyDropFile", 0, kShortConfigSize, "PCEDOOR.DA0"},
    {"ConfigurationThatMustGrow", fixture::kDropFileSize, 6000, "EXPRESS.CF0"},
};

INSTANTIATE_TEST_SUITE_P(Disk, WriteBackOnFullDiskTest, testing::ValuesIn(kWriteBackCases),
                         CaseName());

// ---------------------------------------------------------------------------
// Read-only file systems: the working directory (or one bulletin alone, a
// file bound read-only over itself), and the home.

enum class ReadOnlyPart { kWorkingDirectory, kPlainBulletin, kAnsiBulletin };

struct ReadOnlyCase {
  const char* name;
  ReadOnlyPart part;
};

class ReadOnlyBulletinTest : public RealFaultTest,
                             public testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlyBulletinTest, ReportsTheDiskAsWriteProtected) {
  SKIP_UNLESS_MOUNTS_ALLOWED();
  const ReadOnlyCase& c = GetParam();
  WriteSomeHome();
  WriteEarlierBulletins();
  const ScopedMount readOnly =
      ScopedMount::ReadOnly(c.part == ReadOnlyPart::kWorkingDirectory ? work()
                            : c.part == ReadOnlyPart::kPlainBulletin  ? Plain()
                                                                      : Ansi());

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_TRUE(EndedWithError(run, kWriteProtected));
  EXPECT_TRUE(Reported(run, kWriteProtected));
  EXPECT_TRUE(SessionFilesWrittenBack(run));
  if (c.part == ReadOnlyPart::kAnsiBulletin) {
    EXPECT_TRUE(SameBytes("KESTRAVO.ASC", ReadText(Plain()), ExpectedPlainBulletin(Tally())));
  } else {
    EXPECT_EQ(ReadText(Plain()), kEarlierBulletin);
  }
  EXPECT_EQ(ReadText(Ansi()), kEarlierBulletin);
}

const ReadOnlyCase kReadOnlyCases[] = {
    {"WorkingDirectory", ReadOnlyPart::kWorkingDirectory},
    {"PlainBulletinFile", ReadOnlyPart::kPlainBulletin},
    {"AnsiBulletinFile", ReadOnlyPart::kAnsiBulletin},
};

INSTANTIATE_TEST_SUITE_P(Disk, ReadOnlyBulletinTest, testing::ValuesIn(kReadOnlyCases), CaseName());

// A read-only home: the session files cannot be opened for reading and
// writing, so the run goes on as if they were missing (local mode, although
// the drop file names a remote caller on a port that is not there), counts
// the users all the same, and leaves every file of the home as it was.
TEST_F(RealFaultTest, ReadOnlyHomeRunsAsIfTheSessionFilesWereMissing) {
  SKIP_UNLESS_MOUNTS_ALLOWED();
  fixture::BbsHome bbs;
  bbs.dropFile->LocalLogon = 0;
  WriteSomeHome(bbs);
  NoLineAtCom1();
  const Bytes users = fixture::ReadFileBytes(home() / "USERS.DAT");
  const ScopedMount readOnly = ScopedMount::ReadOnly(home());

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(BannerOnly(run));
  // Both files that could not be opened are named, and why.
  EXPECT_EQ(run.err, "kestravo: " + DropPath().string() +
                         ": left out: read-only file system; the session runs local\n"
                         "kestravo: " + ConfigPath().string() +
                         ": left out: read-only file system\n"
                         "kestravo: " + ConfigPath().string() +
                         ": no configuration read (left out): the ten type names in both "
                         "bulletins are blank\n");
  EXPECT_TRUE(BulletinsShow(work(), Tally(false)));
  EXPECT_TRUE(DropUntouched());
  EXPECT_TRUE(ConfigUntouched());
  EXPECT_TRUE(SameBytes("USERS.DAT", fixture::ReadFileBytes(home() / "USERS.DAT"), users));
}

}  // namespace
}  // namespace kestravo::e2e
