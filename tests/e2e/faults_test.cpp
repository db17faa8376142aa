// Real faults under the real binary: full and read-only file systems, locks
// held by another program, things that are not files in place of the files,
// session files far longer and shorter than a record, a user file that
// changes while it is read, and signals while the door waits on a full line.
// Every run is bounded in time: a run that hangs is killed and fails its
// test.
//
// Cases that need root (mounts in a private mount namespace of the test
// process, which its runs inherit) skip themselves when the tests do not run
// as root.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/e2e/fault_harness.h"

namespace kestravo::e2e {
namespace {

using fixture::Bytes;
using fixture::TypeCount;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Failure messages name a case by its name.
template <typename Case>
requires requires(const Case& c) { c.name; }
KESTRAVO_PRINT_CASE_BY_NAME(Case)

// One page of a tmpfs.
constexpr std::size_t kPage = 4096;

const std::vector<TypeCount> kUsers{{2, 3}, {5, 1}, {9, 4}, {0, 2}};
constexpr std::string_view kEarlierBulletin = "a bulletin of an earlier run\r\n";

constexpr const char* kDiskWriteError = "  I/O ERROR: Disk write error";
constexpr const char* kWriteProtected = "  CRITICAL ERROR: Disk is write-protected";
constexpr const char* kAccessDenied = "  DOS ERROR: File access denied";
constexpr const char* kFileNotFound = "  DOS ERROR: File not found";
constexpr const char* kPathNotFound = "  DOS ERROR: Path not found";
constexpr const char* kCutRecord = "  I/O ERROR: Disk read error, read past eof on Typed File";

// Why a test that mounts file systems cannot run here, or nothing when it can.
std::optional<std::string> NoMounts() {
  if (!RunningAsRoot()) return "needs root to mount file systems (CI runs as root)";
  if (!EnterPrivateMountNamespace()) return "no private mount namespace on this host";
  return std::nullopt;
}

#define SKIP_UNLESS_MOUNTS_ALLOWED() \
  if (const auto why = NoMounts()) GTEST_SKIP() << *why

// A BBS home with the users above, both session files written and cut short
// (a write-back grows them to whole records, so it shows), and the run in
// the working directory. The runs stay off the machine's keyboard lights
// where the test may keep them off.
class RealFaultTest : public E2eTest {
 protected:
  void WriteSomeHome(fixture::BbsHome bbs = {}) {
    bbs.users = fixture::UsersOfTypes(kUsers);
    config_ = bbs.config.value_or(fixture::SystemConfigFields{});
    WriteHome(bbs);
    if (bbs.dropFile) fixture::ResizeFile(DropPath(), kShortDropFileSize);
    if (bbs.config) fixture::ResizeFile(ConfigPath(), kShortConfigSize);
    Snapshot();
  }

  // COM1 of the home names no device, so that a run that takes its session
  // files for a remote logon ends at the port, whatever the machine has.
  void NoLineAtCom1() { std::filesystem::create_symlink(home() / "no-such-line", home() / "COM1"); }

  // True when the runs cannot reach the keyboard lights, and so are quick.
  bool KeyboardQuiet() const { return quiet_.quiet(); }

  std::filesystem::path DropPath() const { return home() / "PCEDOOR.DA0"; }
  std::filesystem::path ConfigPath() const { return home() / "EXPRESS.CF0"; }
  std::filesystem::path Plain() const { return work() / "KESTRAVO.ASC"; }
  std::filesystem::path Ansi() const { return work() / "KESTRAVO.ANS"; }

  // Keeps the session files as they are now, for the checks after the run.
  void Snapshot() {
    drop_ = ReadIfRegular(DropPath());
    configBytes_ = ReadIfRegular(ConfigPath());
  }

  BoundedRun RunHere(std::vector<std::string> args = {}) {
    return RunBounded({std::move(args), home().string(), work()});
  }

  testing::AssertionResult DropWrittenBack(const RunResult& run) const {
    return DropFileWrittenBack(fixture::ReadFileBytes(DropPath()), drop_.value(), run);
  }
  testing::AssertionResult ConfigBack() const {
    return ConfigWrittenBack(fixture::ReadFileBytes(ConfigPath()), configBytes_.value());
  }
  testing::AssertionResult SessionFilesWrittenBack(const RunResult& run) const {
    testing::AssertionResult drop = DropWrittenBack(run);
    if (!drop) return drop;
    return ConfigBack();
  }
  testing::AssertionResult DropUntouched() const {
    return SameBytes("drop file", fixture::ReadFileBytes(DropPath()), drop_.value());
  }
  testing::AssertionResult ConfigUntouched() const {
    return SameBytes("configuration", fixture::ReadFileBytes(ConfigPath()), configBytes_.value());
  }

  // The tally of the home's users, with the names of its configuration, or
  // blank names when the run had none.
  ExpectedTally Tally(bool withNames = true) const {
    fixture::SystemConfigFields shown = config_;
    if (!withNames) shown.ComputerTypeNames.assign(11, "");
    return TallyOf(shown, kUsers);
  }

  void WriteEarlierBulletins() {
    WriteText(Plain(), kEarlierBulletin);
    WriteText(Ansi(), kEarlierBulletin);
  }

 private:
  static std::optional<Bytes> ReadIfRegular(const std::filesystem::path& path) {
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) {
      return std::nullopt;
    }
    return fixture::ReadFileBytes(path);
  }

  QuietKeyboard quiet_;
  fixture::SystemConfigFields config_;
  std::optional<Bytes> drop_;
  std::optional<Bytes> configBytes_;
};

// The console of a run that a run-time error ended: the banner, then the
// door's error report with `description` as its error line.
testing::AssertionResult Reported(const RunResult& run, std::string_view description) {
  std::string report;
  testing::AssertionResult banner = StartsWithBanner(run.out, &report);
  if (!banner) return banner;
  return SameBytes("error report", report, ErrorReport(description));
}

// The end of a run that the run-time error of `description` ended: the
// error's number as the exit code, and on standard error the termination's
// one line naming it.
testing::AssertionResult EndedWithError(const RunResult& run, std::string_view description) {
  static const std::pair<std::string_view, int> kNumbers[] = {
      {kDiskWriteError, 101}, {kWriteProtected, 150}, {kAccessDenied, 5},
      {kFileNotFound, 2},     {kPathNotFound, 3},     {kCutRecord, 100},
  };
  int number = -1;
  for (const auto& [text, n] : kNumbers) {
    if (text == description) number = n;
  }
  const std::string line = "Runtime error " + std::to_string(number) + " at ";
  if (run.exitCode != number || run.err.rfind(line, 0) != 0 ||
      run.err.find('\n') != run.err.size() - 1) {
    return testing::AssertionFailure()
           << "exit code " << run.exitCode << ", expected " << number << "; stderr: " << run.err;
  }
  return testing::AssertionSuccess();
}

// The console of a run with no run-time error: the banner alone.
testing::AssertionResult BannerOnly(const RunResult& run) {
  std::string rest;
  testing::AssertionResult banner = StartsWithBanner(run.out, &rest);
  if (!banner) return banner;
  if (!rest.empty()) return testing::AssertionFailure() << "after the banner:\n" << rest;
  return testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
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
// the termination's one line on standard error; the file it could not write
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
  EXPECT_EQ(run.exitCode, 101);
  EXPECT_THAT(run.err, StartsWith("Runtime error 101 "));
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
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(BulletinsShow(work(), Tally(false)));
  EXPECT_TRUE(DropUntouched());
  EXPECT_TRUE(ConfigUntouched());
  EXPECT_TRUE(SameBytes("USERS.DAT", fixture::ReadFileBytes(home() / "USERS.DAT"), users));
}

// ---------------------------------------------------------------------------
// Another program holds a file under a lock for the whole run. (The drop file
// held exclusively and USERS.DAT held exclusively have their own tests in
// session_test.cpp and console_test.cpp.)

enum class HomeFile { kDrop, kConfig, kUsersFile, kPlainBulletin };

struct WholeRunLockCase {
  const char* name;
  HomeFile held;
  LockKind kind;
  bool sessionFiles;       // false: the home has USERS.DAT alone
  bool dropWrittenBack;    // else untouched
  bool configWrittenBack;  // else untouched
  bool namesShown;         // the configuration was read
};

class WholeRunLockTest : public RealFaultTest,
                         public testing::WithParamInterface<WholeRunLockCase> {};

// A session file that another program holds is read when its lock allows a
// reader, and never written while the lock is there: the run goes on
// without it and leaves it as it was.
TEST_P(WholeRunLockTest, RunGoesOnAndLeavesTheHeldFileAlone) {
  const WholeRunLockCase& c = GetParam();
  fixture::BbsHome bbs;
  if (!c.sessionFiles) {
    bbs.dropFile.reset();
    bbs.config.reset();
  }
  WriteSomeHome(bbs);
  const std::filesystem::path held = c.held == HomeFile::kDrop        ? DropPath()
                                     : c.held == HomeFile::kConfig    ? ConfigPath()
                                     : c.held == HomeFile::kUsersFile ? home() / "USERS.DAT"
                                                                      : Plain();
  if (c.held == HomeFile::kPlainBulletin) WriteText(Plain(), kEarlierBulletin);

  BoundedRun run;
  {
    const FileLock lock(held, c.kind);
    run = RunHere();
  }

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(BannerOnly(run));
  EXPECT_TRUE(BulletinsShow(work(), Tally(c.namesShown)));
  if (c.sessionFiles) {
    EXPECT_TRUE(c.dropWrittenBack ? DropWrittenBack(run) : DropUntouched());
    EXPECT_TRUE(c.configWrittenBack ? ConfigBack() : ConfigUntouched());
  }
}

const WholeRunLockCase kWholeRunLockCases[] = {
    {"ConfigurationHeldExclusively", HomeFile::kConfig, LockKind::kExclusive, true, true, false,
     false},
    // Read under a shared lock beside the other reader; the write-back asks
    // for exclusive use and does not get it.
    {"DropFileHeldByAReader", HomeFile::kDrop, LockKind::kShared, true, false, true, true},
    {"ConfigurationHeldByAReader", HomeFile::kConfig, LockKind::kShared, true, true, false, true},
    {"UsersFileHeldByAReader", HomeFile::kUsersFile, LockKind::kShared, true, true, true, true},
    // Without session files the user file is opened in compatibility mode,
    // which takes no lock and so meets none.
    {"UsersFileHeldExclusivelyWithoutSessionFiles", HomeFile::kUsersFile, LockKind::kExclusive,
     false, false, false, false},
    // The bulletins are written without a sharing mode.
    {"PlainBulletinHeldExclusively", HomeFile::kPlainBulletin, LockKind::kExclusive, true, true,
     true, true},
};

INSTANTIATE_TEST_SUITE_P(Locks, WholeRunLockTest, testing::ValuesIn(kWholeRunLockCases),
                         CaseName());

// A lock that comes or goes while the run is under way. The 21 attempts to
// open a session file follow each other at once (a few microseconds in all),
// so a lock released "half way through them" cannot be timed from outside
// the process. What can be shown is the order the door relies on: the run is
// held in the write of its plain bulletin (a FIFO that is already full),
// after the start-up has read the session files and before the write-back,
// and the lock changes there.
struct LockChangeCase {
  const char* name;
  HomeFile held;
  bool heldAtStart;  // released at the gate; else taken at the gate
};

class LockChangeTest : public RealFaultTest, public testing::WithParamInterface<LockChangeCase> {};

// Held at the start: the file was not read, and a file not read is never
// written, even once it is free. Taken after the start-up: the file was
// read, but the write-back cannot have it and leaves it alone. Either way
// the run ends normally and the file is as it was.
TEST_P(LockChangeTest, HeldFileIsNeverWritten) {
  const LockChangeCase& c = GetParam();
  WriteSomeHome();
  const std::filesystem::path held = c.held == HomeFile::kDrop ? DropPath() : ConfigPath();
  FifoGate gate(Plain());
  std::optional<FileLock> lock;
  if (c.heldAtStart) lock.emplace(held, LockKind::kExclusive);

  RunningKestravo running({{}, home().string(), work()});
  ASSERT_TRUE(WaitUntil([&] { return HasOpenForWriting(running.pid(), Plain()); }))
      << "the run never came to its plain bulletin";
  if (c.heldAtStart) {
    lock->Release();
  } else {
    lock.emplace(held, LockKind::kExclusive);
  }
  const std::string plain = gate.Drain();
  const BoundedRun run = running.Wait();
  lock.reset();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(BannerOnly(run));
  const bool namesShown = !(c.held == HomeFile::kConfig && c.heldAtStart);
  EXPECT_TRUE(SameBytes("KESTRAVO.ASC", plain, ExpectedPlainBulletin(Tally(namesShown))));
  EXPECT_TRUE(SameBytes("KESTRAVO.ANS", ReadText(Ansi()), ExpectedAnsiBulletin(Tally(namesShown))));
  if (c.held == HomeFile::kDrop) {
    EXPECT_TRUE(DropUntouched());
    EXPECT_TRUE(ConfigBack());
  } else {
    EXPECT_TRUE(ConfigUntouched());
    EXPECT_TRUE(DropWrittenBack(run));
  }
}

const LockChangeCase kLockChangeCases[] = {
    {"DropFileReleasedDuringTheRun", HomeFile::kDrop, true},
    {"ConfigurationReleasedDuringTheRun", HomeFile::kConfig, true},
    {"DropFileTakenDuringTheRun", HomeFile::kDrop, false},
    {"ConfigurationTakenDuringTheRun", HomeFile::kConfig, false},
};

INSTANTIATE_TEST_SUITE_P(Locks, LockChangeTest, testing::ValuesIn(kLockChangeCases), CaseName());

// ---------------------------------------------------------------------------
// Things that are not regular files in place of each file the run reads or
// writes.

enum class Target { kUsersFile, kDrop, kConfig, kPlain, kAnsi };
enum class StandIn {
  kDirectory,
  kFifo,           // nobody reads or writes it
  kZeroDevice,     // a link to /dev/zero
  kNullDevice,     // a link to /dev/null
  kDanglingLink,   // to a name in a directory that does not exist
  kLinkToNewFile,  // to a name not there yet in an existing directory
  kLinkLoop,       // two links naming each other
};

struct StandInCase {
  const char* name;
  Target target;
  StandIn standIn;
  const char* report;  // the report's error line; nullptr: a complete run
};

class StandInTest : public RealFaultTest, public testing::WithParamInterface<StandInCase> {};

std::filesystem::path LoopPartner(const std::filesystem::path& path) {
  return path.string() + ".loop";
}

void MakeStandIn(const std::filesystem::path& path, StandIn standIn) {
  switch (standIn) {
    case StandIn::kDirectory: std::filesystem::create_directory(path); break;
    case StandIn::kFifo:
      if (mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path.string());
      break;
    case StandIn::kZeroDevice: std::filesystem::create_symlink("/dev/zero", path); break;
    case StandIn::kNullDevice: std::filesystem::create_symlink("/dev/null", path); break;
    case StandIn::kDanglingLink:
      std::filesystem::create_symlink(path.parent_path() / "gone" / path.filename(), path);
      break;
    case StandIn::kLinkToNewFile:
      std::filesystem::create_symlink(path.parent_path() / "elsewhere", path);
      break;
    case StandIn::kLinkLoop:
      std::filesystem::create_symlink(LoopPartner(path), path);
      std::filesystem::create_symlink(path, LoopPartner(path));
      break;
  }
}

// Passes when the stand-in is still what it was made as.
testing::AssertionResult StandInKept(const std::filesystem::path& path, StandIn standIn) {
  const auto status = std::filesystem::symlink_status(path);
  bool kept = false;
  switch (standIn) {
    case StandIn::kDirectory:
      kept = std::filesystem::is_directory(status) && std::filesystem::is_empty(path);
      break;
    case StandIn::kFifo: kept = std::filesystem::is_fifo(status); break;
    case StandIn::kZeroDevice:
    case StandIn::kNullDevice:
    case StandIn::kLinkToNewFile:
    case StandIn::kLinkLoop: kept = std::filesystem::is_symlink(status); break;
    case StandIn::kDanglingLink:
      kept = std::filesystem::is_symlink(status) &&
             !std::filesystem::exists(path.parent_path() / "gone");
      break;
  }
  if (kept) return testing::AssertionSuccess();
  return testing::AssertionFailure() << path << " is no longer what the test put there";
}

// No run hangs, none crashes; each ends with a documented result: the user
// file must be a regular file (anything else is refused, as access denied),
// a session file that is not one counts as missing (the run goes on in local
// mode and writes nothing there), a bulletin name the host cannot write
// gives the error it maps to, and a device that takes the bytes takes them.
TEST_P(StandInTest, EndsWithADocumentedResult) {
  const StandInCase& c = GetParam();
  fixture::BbsHome bbs;
  // A remote logon on a port that is not there: a session file taken as
  // read where it should count as missing would end the run at the port.
  if (c.target == Target::kDrop || c.target == Target::kConfig) bbs.dropFile->LocalLogon = 0;
  WriteSomeHome(bbs);
  NoLineAtCom1();
  WriteEarlierBulletins();
  const std::filesystem::path path = c.target == Target::kUsersFile ? home() / "USERS.DAT"
                                     : c.target == Target::kDrop    ? DropPath()
                                     : c.target == Target::kConfig  ? ConfigPath()
                                     : c.target == Target::kPlain   ? Plain()
                                                                    : Ansi();
  std::filesystem::remove(path);
  MakeStandIn(path, c.standIn);

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  if (c.report != nullptr) {
    EXPECT_TRUE(EndedWithError(run, c.report));
    EXPECT_TRUE(Reported(run, c.report));
  } else {
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(BannerOnly(run));
  }
  EXPECT_TRUE(StandInKept(path, c.standIn));
  if (c.target != Target::kDrop) {
    EXPECT_TRUE(DropWrittenBack(run));
  }
  if (c.target != Target::kConfig) {
    EXPECT_TRUE(ConfigBack());
  }
  const ExpectedTally tally = Tally(c.target != Target::kConfig);
  switch (c.target) {
    case Target::kUsersFile:
      EXPECT_EQ(ReadText(Plain()), kEarlierBulletin);
      EXPECT_EQ(ReadText(Ansi()), kEarlierBulletin);
      break;
    case Target::kDrop:
    case Target::kConfig: EXPECT_TRUE(BulletinsShow(work(), tally)); break;
    case Target::kPlain:
      if (c.report != nullptr) {
        EXPECT_EQ(ReadText(Ansi()), kEarlierBulletin);
      } else {
        EXPECT_TRUE(SameBytes("KESTRAVO.ANS", ReadText(Ansi()), ExpectedAnsiBulletin(tally)));
      }
      break;
    case Target::kAnsi:
      EXPECT_TRUE(SameBytes("KESTRAVO.ASC", ReadText(Plain()), ExpectedPlainBulletin(tally)));
      break;
  }
  if (c.standIn == StandIn::kLinkToNewFile) {
    if (c.target == Target::kPlain || c.target == Target::kAnsi) {
      // The bulletin went where the link points, as any write through a link.
      const std::string expected =
          c.target == Target::kPlain ? ExpectedPlainBulletin(tally) : ExpectedAnsiBulletin(tally);
      EXPECT_TRUE(SameBytes("the link's file", ReadText(work() / "elsewhere"), expected));
    } else {
      // A session file that was not read is not written, not even created.
      EXPECT_FALSE(std::filesystem::exists(home() / "elsewhere"));
    }
  }
}

const StandInCase kStandInCases[] = {
    {"UsersFileIsADirectory", Target::kUsersFile, StandIn::kDirectory, kAccessDenied},
    {"UsersFileIsAFifo", Target::kUsersFile, StandIn::kFifo, kAccessDenied},
    {"UsersFileIsDevZero", Target::kUsersFile, StandIn::kZeroDevice, kAccessDenied},
    {"UsersFileIsDevNull", Target::kUsersFile, StandIn::kNullDevice, kAccessDenied},
    {"UsersFileIsADanglingLink", Target::kUsersFile, StandIn::kDanglingLink, kFileNotFound},
    {"UsersFileIsALoopOfLinks", Target::kUsersFile, StandIn::kLinkLoop, kPathNotFound},
    {"DropFileIsADirectory", Target::kDrop, StandIn::kDirectory, nullptr},
    {"DropFileIsAFifo", Target::kDrop, StandIn::kFifo, nullptr},
    {"DropFileIsDevZero", Target::kDrop, StandIn::kZeroDevice, nullptr},
    {"DropFileIsDevNull", Target::kDrop, StandIn::kNullDevice, nullptr},
    {"DropFileIsADanglingLink", Target::kDrop, StandIn::kDanglingLink, nullptr},
    {"DropFileIsALinkToNoFileYet", Target::kDrop, StandIn::kLinkToNewFile, nullptr},
    {"DropFileIsALoopOfLinks", Target::kDrop, StandIn::kLinkLoop, nullptr},
    {"ConfigurationIsADirectory", Target::kConfig, StandIn::kDirectory, nullptr},
    {"ConfigurationIsAFifo", Target::kConfig, StandIn::kFifo, nullptr},
    {"ConfigurationIsDevZero", Target::kConfig, StandIn::kZeroDevice, nullptr},
    {"ConfigurationIsDevNull", Target::kConfig, StandIn::kNullDevice, nullptr},
    {"ConfigurationIsADanglingLink", Target::kConfig, StandIn::kDanglingLink, nullptr},
    {"ConfigurationIsALinkToNoFileYet", Target::kConfig, StandIn::kLinkToNewFile, nullptr},
    {"ConfigurationIsALoopOfLinks", Target::kConfig, StandIn::kLinkLoop, nullptr},
    {"PlainBulletinIsADirectory", Target::kPlain, StandIn::kDirectory, kAccessDenied},
    // Opened without waiting for a reader: with none, the open is refused.
    {"PlainBulletinIsAFifo", Target::kPlain, StandIn::kFifo, kAccessDenied},
    {"PlainBulletinIsDevZero", Target::kPlain, StandIn::kZeroDevice, nullptr},
    {"PlainBulletinIsDevNull", Target::kPlain, StandIn::kNullDevice, nullptr},
    {"PlainBulletinIsADanglingLink", Target::kPlain, StandIn::kDanglingLink, kPathNotFound},
    {"PlainBulletinIsALinkToNoFileYet", Target::kPlain, StandIn::kLinkToNewFile, nullptr},
    {"PlainBulletinIsALoopOfLinks", Target::kPlain, StandIn::kLinkLoop, kPathNotFound},
    {"AnsiBulletinIsADirectory", Target::kAnsi, StandIn::kDirectory, kAccessDenied},
    {"AnsiBulletinIsAFifo", Target::kAnsi, StandIn::kFifo, kAccessDenied},
    {"AnsiBulletinIsDevZero", Target::kAnsi, StandIn::kZeroDevice, nullptr},
    {"AnsiBulletinIsDevNull", Target::kAnsi, StandIn::kNullDevice, nullptr},
    {"AnsiBulletinIsADanglingLink", Target::kAnsi, StandIn::kDanglingLink, kPathNotFound},
    {"AnsiBulletinIsALinkToNoFileYet", Target::kAnsi, StandIn::kLinkToNewFile, nullptr},
    {"AnsiBulletinIsALoopOfLinks", Target::kAnsi, StandIn::kLinkLoop, kPathNotFound},
};

INSTANTIATE_TEST_SUITE_P(StandIns, StandInTest, testing::ValuesIn(kStandInCases), CaseName());

// The same things put in place of a session file after the start-up has
// read it, while the run is held in the write of its plain bulletin (see
// LockChangeTest): the write-back opens nothing but a regular file, so it
// leaves the stand-in as it is, without waiting on it, and the run ends
// normally.
struct SwapCase {
  const char* name;
  Target target;
  StandIn standIn;
};

class StandInAtWriteBackTest : public RealFaultTest,
                               public testing::WithParamInterface<SwapCase> {};

TEST_P(StandInAtWriteBackTest, WriteBackLeavesItAlone) {
  const SwapCase& c = GetParam();
  WriteSomeHome();
  const std::filesystem::path path = c.target == Target::kDrop ? DropPath() : ConfigPath();
  FifoGate gate(Plain());

  RunningKestravo running({{}, home().string(), work()});
  ASSERT_TRUE(WaitUntil([&] { return HasOpenForWriting(running.pid(), Plain()); }))
      << "the run never came to its plain bulletin";
  std::filesystem::remove(path);
  MakeStandIn(path, c.standIn);
  const std::string plain = gate.Drain();
  const BoundedRun run = running.Wait();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(BannerOnly(run));
  EXPECT_TRUE(StandInKept(path, c.standIn));
  EXPECT_TRUE(SameBytes("KESTRAVO.ASC", plain, ExpectedPlainBulletin(Tally())));
  EXPECT_TRUE(SameBytes("KESTRAVO.ANS", ReadText(Ansi()), ExpectedAnsiBulletin(Tally())));
  if (c.target == Target::kDrop) {
    EXPECT_TRUE(ConfigBack());
  } else {
    EXPECT_TRUE(DropWrittenBack(run));
  }
  if (c.standIn == StandIn::kLinkToNewFile) {
    EXPECT_FALSE(std::filesystem::exists(home() / "elsewhere"));
  }
}

const SwapCase kSwapCases[] = {
    {"DropFileBecomesADirectory", Target::kDrop, StandIn::kDirectory},
    {"DropFileBecomesAFifo", Target::kDrop, StandIn::kFifo},
    {"DropFileBecomesDevZero", Target::kDrop, StandIn::kZeroDevice},
    {"DropFileBecomesDevNull", Target::kDrop, StandIn::kNullDevice},
    {"DropFileBecomesADanglingLink", Target::kDrop, StandIn::kDanglingLink},
    {"DropFileBecomesALinkToNoFileYet", Target::kDrop, StandIn::kLinkToNewFile},
    {"DropFileBecomesALoopOfLinks", Target::kDrop, StandIn::kLinkLoop},
    {"ConfigurationBecomesADirectory", Target::kConfig, StandIn::kDirectory},
    {"ConfigurationBecomesAFifo", Target::kConfig, StandIn::kFifo},
    {"ConfigurationBecomesDevZero", Target::kConfig, StandIn::kZeroDevice},
    {"ConfigurationBecomesDevNull", Target::kConfig, StandIn::kNullDevice},
    {"ConfigurationBecomesADanglingLink", Target::kConfig, StandIn::kDanglingLink},
    {"ConfigurationBecomesALinkToNoFileYet", Target::kConfig, StandIn::kLinkToNewFile},
    {"ConfigurationBecomesALoopOfLinks", Target::kConfig, StandIn::kLinkLoop},
};

INSTANTIATE_TEST_SUITE_P(StandIns, StandInAtWriteBackTest, testing::ValuesIn(kSwapCases),
                         CaseName());

// ---------------------------------------------------------------------------
// Session files far longer than one record, and of every length shorter.

Bytes Tail(std::uint8_t seed, std::size_t size) {
  Bytes tail(size);
  for (std::size_t i = 0; i < size; ++i) tail[i] = fixture::FillerByte(seed, i);
  return tail;
}

// Two megabytes behind each record: only the record is written back, every
// byte behind it stays.
TEST_F(RealFaultTest, FarLongerSessionFilesKeepEverythingBehindTheRecord) {
  WriteSomeHome();
  for (const auto& [path, record, seed] :
       {std::tuple{DropPath(), fixture::BuildDropFile({}), std::uint8_t{0x61}},
        std::tuple{ConfigPath(), fixture::BuildSystemConfig({}), std::uint8_t{0x62}}}) {
    Bytes file = record;
    const Bytes tail = Tail(seed, std::size_t{2} * 1024 * 1024);
    file.insert(file.end(), tail.begin(), tail.end());
    fixture::WriteFileBytes(path, file);
  }
  Snapshot();

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(SessionFilesWrittenBack(run));
  EXPECT_TRUE(BulletinsShow(work(), Tally()));
}

// The drop file's lengths to try. Around the fields the run reads and
// writes (ComPort, MinutesLeft, AnsiCaller, LocalLogon, PortDriverType, the
// record's end): every edge and the lengths on either side of it. When the
// runs are quick (the keyboard lights out of reach), also every length from
// 1300 to 1390, the same around every other field, and every 17th length
// from 0: 245 runs in all, or 18 when the runs are slow. Every one of the
// 1704 lengths would be 1704 runs of one code path that does not look at
// the length.
std::vector<std::size_t> DropFileLengths(bool quick) {
  std::vector<std::size_t> edges = {0, 1306, 1307, 1317, 1319, 1320, 1383, 1384, 1385, 1704};
  std::vector<std::size_t> lengths;
  if (quick) {
    const std::size_t otherFields[] = {31,   78,   94,   103,  1139, 1141, 1143, 1145, 1147, 1149,
                                       1151, 1153, 1155, 1157, 1159, 1161, 1163, 1165, 1169, 1173,
                                       1177, 1181, 1260, 1262, 1264, 1311, 1315, 1316};
    edges.insert(edges.end(), std::begin(otherFields), std::end(otherFields));
    for (std::size_t n = 1300; n <= 1390; ++n) lengths.push_back(n);
    for (std::size_t n = 0; n < fixture::kDropFileSize; n += 17) lengths.push_back(n);
  }
  for (const std::size_t edge : edges) {
    for (std::size_t n = edge == 0 ? 0 : edge - 1; n <= edge + 1; ++n) lengths.push_back(n);
  }
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  while (!lengths.empty() && lengths.back() >= fixture::kDropFileSize) lengths.pop_back();
  return lengths;
}

// A drop file of a length shorter than one record fills the start of the
// record, the rest is zero, and the write-back leaves one whole record: the
// bytes as they were, zeros behind them, MinutesLeft brought up to date.
// (-L keeps the run local: a drop file cut before LocalLogon reads as a
// remote logon; the next test shows what that run does.)
TEST_F(RealFaultTest, DropFileOfShorterLengthsGrowsToOneRecord) {
  WriteSomeHome();
  const Bytes whole = fixture::BuildDropFile({});
  int failures = 0;
  const std::vector<std::size_t> lengths = DropFileLengths(KeyboardQuiet());
  RecordProperty("lengths", static_cast<int>(lengths.size()));
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(testing::Message() << "drop file of " << length << " bytes");
    fixture::WriteFileBytes(
        DropPath(), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    std::filesystem::remove(Plain());
    std::filesystem::remove(Ansi());
    Snapshot();

    const BoundedRun run = RunHere({"-L"});

    const bool ok = EndedByItself(run) && run.exitCode == 0 && run.err.empty() &&
                    DropWrittenBack(run) && ConfigBack() && BulletinsShow(work(), Tally());
    if (!ok) {
      EXPECT_TRUE(EndedByItself(run));
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_TRUE(DropWrittenBack(run));
      EXPECT_TRUE(ConfigBack());
      EXPECT_TRUE(BulletinsShow(work(), Tally()));
      if (++failures == 3) FAIL() << "stopped after three failing lengths";
    }
  }
}

// Without -L, a drop file cut before LocalLogon reads as a remote logon: the
// run tries the port its record names (none when cut before ComPort; COM1,
// linked here to nothing, when cut after it), stops with the port failure,
// and still writes both session files back.
TEST_F(RealFaultTest, ShortDropFileWithoutLocalSwitchStopsAtThePort) {
  WriteSomeHome();
  NoLineAtCom1();
  const Bytes whole = fixture::BuildDropFile({});
  for (const std::size_t length : {std::size_t{0}, std::size_t{1383}}) {
    SCOPED_TRACE(testing::Message() << "drop file of " << length << " bytes");
    fixture::WriteFileBytes(
        DropPath(), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    Snapshot();

    const BoundedRun run = RunHere();

    ASSERT_TRUE(EndedByItself(run));
    EXPECT_EQ(run.exitCode, 202);
    EXPECT_THAT(run.err, HasSubstr("Failed to open port..."));
    EXPECT_TRUE(SessionFilesWrittenBack(run));
  }
}

// The type names a configuration of this length shows: each 16-byte slot
// of the record as the run sees it (the file's bytes, zeros behind them).
ExpectedTally TallyOfCutConfig(const Bytes& record) {
  ExpectedTally tally = TallyOf(fixture::SystemConfigFields{}, kUsers);
  for (std::size_t i = 0; i < 10; ++i) {
    const std::size_t slot = 1232 + 16 * i;
    const std::size_t length = std::min<std::size_t>(record[slot], 15);
    tally.names[i].assign(reinterpret_cast<const char*>(record.data()) + slot + 1, length);
  }
  return tally;
}

// A configuration of a sample of shorter lengths, around its fields and
// its pages: the names come from the bytes present, and the write-back
// leaves one whole record.
TEST_F(RealFaultTest, ConfigurationOfShorterLengthsGrowsToOneRecord) {
  WriteSomeHome();
  const Bytes whole = fixture::BuildSystemConfig({});
  constexpr std::size_t kLengths[] = {0,    1,    500,  501,  532,  1232, 1233, 1240, 1408, 1409,
                                      1920, 4096, 5053, 5054, 5055, 5056, 5271, 8192, 15210};
  for (const std::size_t length : kLengths) {
    SCOPED_TRACE(testing::Message() << "configuration of " << length << " bytes");
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    fixture::WriteFileBytes(ConfigPath(), cut);
    Snapshot();
    Bytes record = cut;
    record.resize(fixture::kSystemConfigSize, 0);

    const BoundedRun run = RunHere();

    ASSERT_TRUE(EndedByItself(run));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(SessionFilesWrittenBack(run));
    EXPECT_TRUE(BulletinsShow(work(), TallyOfCutConfig(record)));
  }
}

// ---------------------------------------------------------------------------
// USERS.DAT changing while it is read, by a program that does not care for
// the door's lock: cut to whole records, cut inside a record, emptied, and
// filled up again, over and over, while runs count it. A run ends either with
// the count of the whole records it read, or with error 100 for a record cut
// short under it; never with a crash, a hang or a count it cannot have read.

constexpr std::uint32_t kRaceRecords = 28'000;  // about 50 MB
constexpr std::uint16_t kRaceType = 7;

class UsersFileChanger {
 public:
  explicit UsersFileChanger(const std::filesystem::path& path)
      : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("open " + path.string());
    for (std::uint32_t n = 0; n < kBlockRecords; ++n) {
      const Bytes record = fixture::BuildUserRecord({kRaceType, {}}, n);
      block_.insert(block_.end(), record.begin(), record.end());
    }
    thread_ = std::thread([this] { Change(); });
  }
  ~UsersFileChanger() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  UsersFileChanger(const UsersFileChanger&) = delete;
  UsersFileChanger& operator=(const UsersFileChanger&) = delete;

 private:
  static constexpr std::uint32_t kBlockRecords = 64;

  void Change() {
    const off_t record = fixture::kUserRecordSize;
    const off_t full = off_t{kRaceRecords} * record;
    const off_t cuts[] = {full / 2 / record * record, full / 3 / record * record + 700, 0,
                          full / 4 / record * record + 1};
    while (!stop_) {
      for (const off_t cut : cuts) {
        if (ftruncate(fd_, cut) != 0) return;
        for (off_t at = cut / record * record; at < full && !stop_;) {
          const std::size_t size = static_cast<std::size_t>(
              std::min<off_t>(full - at, static_cast<off_t>(block_.size())));
          const ssize_t n = pwrite(fd_, block_.data(), size, at);
          if (n <= 0) return;
          at += n;
        }
      }
    }
    // Whole again for whoever looks next.
    if (ftruncate(fd_, full) != 0) return;
  }

  int fd_;
  Bytes block_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The count of type kRaceType that the plain bulletin shows, when it is a
// number.
std::optional<std::uint32_t> ShownCount(const std::string& plain) {
  // Row k is line 10 + k; its count text starts in column 47.
  std::size_t at = 0;
  for (int line = 1; line < 10 + kRaceType && at != std::string::npos; ++line) {
    at = plain.find("\r\n", at);
    if (at != std::string::npos) at += 2;
  }
  if (at == std::string::npos || at + 46 >= plain.size()) return std::nullopt;
  const std::string digits = plain.substr(at + 46, plain.find(' ', at + 46) - (at + 46));
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(std::stoul(digits));
}

TEST_F(RealFaultTest, UsersFileChangingWhileItIsRead) {
  WriteSomeHome();
  fixture::WriteUsersFile(home() / "USERS.DAT", kRaceRecords, [](std::uint32_t) {
    return fixture::UserRecord{kRaceType, {}};
  });
  int wholeTallies = 0;
  int cutRecords = 0;
  {
    const UsersFileChanger changer(home() / "USERS.DAT");
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(testing::Message() << "run " << i + 1);
      std::filesystem::remove(Plain());
      std::filesystem::remove(Ansi());
      Snapshot();

      const BoundedRun run = RunHere();

      ASSERT_TRUE(EndedByItself(run));
      EXPECT_TRUE(SessionFilesWrittenBack(run));
      if (std::filesystem::exists(Plain())) {
        ++wholeTallies;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(BannerOnly(run));
        const std::string plain = ReadText(Plain());
        const std::optional<std::uint32_t> count = ShownCount(plain);
        ASSERT_TRUE(count.has_value()) << plain;
        EXPECT_LE(*count, kRaceRecords);
        const ExpectedTally tally =
            TallyOf(fixture::SystemConfigFields{}, std::vector<TypeCount>{{kRaceType, *count}});
        EXPECT_TRUE(BulletinsShow(work(), tally));
      } else {
        ++cutRecords;
        EXPECT_TRUE(EndedWithError(run, kCutRecord));
        EXPECT_TRUE(Reported(run, kCutRecord));
        EXPECT_FALSE(std::filesystem::exists(Ansi()));
      }
    }
  }
  RecordProperty("whole_tallies", wholeTallies);
  RecordProperty("cut_records", cutRecords);
}

// ---------------------------------------------------------------------------
// USERS.DAT cut short by another process while the tally reads it in place.
// The user file is large and sparse (its holes read as type 0, counted
// nowhere), so the tally takes a while; the test waits until the run has a
// window of it mapped, stops the run there, cuts the file to nothing, and
// lets the run go on. Its next read of the mapping faults: the run ends with
// the disk read error through the exit procedure, never with a crash.

constexpr std::uint64_t kSparseRecords = 1'200'000;  // about 2 GiB of holes

// The file offset of a mapping of `path` in the process, if it has one.
std::optional<std::uint64_t> MappedOffset(pid_t pid, const std::filesystem::path& path) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  const std::string name = " " + path.string();
  while (std::getline(maps, line)) {
    if (line.size() < name.size() ||
        line.compare(line.size() - name.size(), name.size(), name) != 0)
      continue;
    std::istringstream fields(line);
    std::string range;
    std::string permissions;
    std::string offset;
    fields >> range >> permissions >> offset;
    return std::stoull(offset, nullptr, 16);
  }
  return std::nullopt;
}

// The process's state letter from /proc (T: stopped).
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

TEST_F(RealFaultTest, UsersFileCutShortUnderTheMappedTallyIsAReadError) {
  WriteSomeHome();
  const std::filesystem::path users = home() / "USERS.DAT";
  const std::uint64_t size = kSparseRecords * fixture::kUserRecordSize;
  // Holes behind the users of the home: the same tally, only longer.
  ASSERT_EQ(truncate(users.c_str(), static_cast<off_t>(size)), 0);

  RunningKestravo running({{}, home().string(), work()});
  const pid_t pid = running.pid();
  ASSERT_TRUE(WaitUntil([&] { return MappedOffset(pid, users).has_value(); }))
      << "the run never mapped USERS.DAT";
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(WaitUntil([&] { return ProcessState(pid) == 'T'; }));
  // Stopped inside the tally, with more of the file to come than the
  // window it holds.
  const std::optional<std::uint64_t> offset = MappedOffset(pid, users);
  ASSERT_TRUE(offset.has_value()) << "the run had left the tally when it stopped";
  EXPECT_LT(*offset, size / 2);
  ASSERT_EQ(truncate(users.c_str(), 0), 0);
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  const BoundedRun run = running.Wait();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_TRUE(EndedWithError(run, kCutRecord));
  EXPECT_TRUE(Reported(run, kCutRecord));
  EXPECT_TRUE(SessionFilesWrittenBack(run));
  EXPECT_FALSE(std::filesystem::exists(Plain()));
  EXPECT_FALSE(std::filesystem::exists(Ansi()));
}

// ---------------------------------------------------------------------------
// Signals while the door waits on a full line. The caller's side of the line
// takes nothing, so the door's very first byte (the clear-screen sequence)
// finds no room and the door waits in its time slices; the signal comes once
// the door has its handlers and sleeps there. USERS.DAT is missing, so that a
// run that goes on would end in the error report, whose first text checks
// the carrier.
//
// A full line is made so that it stays full: a pseudo-terminal whose caller
// has stopped the output (XOFF, never followed by XON), and a socket whose
// caller never reads (a stream socket's queued bytes stay charged to the
// sender until they are read). A pseudo-terminal filled with bytes would
// not do: the kernel moves them on to the other side's read buffer in the
// background, and room may open again after the test found it full.

enum class Driver { kUart, kFossil };

// A pseudo-terminal in raw mode with output flow control (IXON), its slave
// linked as <home>/COM1; the test holds both sides, and the caller (the
// master) has sent XOFF.
class StoppedPseudoTerminal {
 public:
  explicit StoppedPseudoTerminal(const std::filesystem::path& home) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname_r");
    slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("open the pseudo-terminal's slave");
    termios settings{};
    tcgetattr(slave_, &settings);
    cfmakeraw(&settings);
    settings.c_iflag |= IXON;
    tcsetattr(slave_, TCSANOW, &settings);
    std::filesystem::create_symlink(name, home / "COM1");
    const char xoff = '\x13';
    if (write(master_, &xoff, 1) != 1) throw std::runtime_error("XOFF");
    // The XOFF takes effect once the line discipline has read it: from then
    // on the slave takes no byte. (What goes out before is never read.)
    const bool stopped = WaitUntil([&] {
      const char probe = 'L';
      return write(slave_, &probe, 1) < 0 && errno == EAGAIN;
    });
    if (!stopped) throw std::runtime_error("the pseudo-terminal did not stop its output");
  }
  ~StoppedPseudoTerminal() {
    close(master_);
    close(slave_);
  }
  StoppedPseudoTerminal(const StoppedPseudoTerminal&) = delete;
  StoppedPseudoTerminal& operator=(const StoppedPseudoTerminal&) = delete;

 private:
  int master_ = -1;
  int slave_ = -1;
};

// A stream socketpair whose door end has a small send buffer, filled up; the
// caller's end is never read.
class FullSocketLine {
 public:
  FullSocketLine() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_.data()) != 0) {
      throw std::runtime_error("socketpair");
    }
    const int small = 4096;
    setsockopt(ends_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string block(1024, 'L');
    for (std::size_t chunk : {block.size(), std::size_t{1}}) {
      while (send(ends_[0], block.data(), chunk, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
      }
    }
  }
  ~FullSocketLine() {
    close(ends_[0]);
    close(ends_[1]);
  }
  FullSocketLine(const FullSocketLine&) = delete;
  FullSocketLine& operator=(const FullSocketLine&) = delete;

  int door() const { return ends_[0]; }

 private:
  std::array<int, 2> ends_{-1, -1};
};

struct SignalCase {
  const char* name;
  Driver driver;
  int signal;
  bool usersFile;  // USERS.DAT there: the run has no text left to send
  int exitCode;
  const char* err;
};

class SignalTest : public RealFaultTest, public testing::WithParamInterface<SignalCase> {};

// SIGTERM and SIGINT end the run through the exit procedure with 143 and
// 130; SIGHUP is a lost carrier, noticed at the next text (the error report)
// and ending the run with 99. In every case the session files are written
// back. A hangup with no text left to send does not stop the run: it
// completes, as a run whose caller hung up after the clear-screen would.
TEST_P(SignalTest, SessionFilesAreWrittenBackAndTheExitCodeIsDocumented) {
  const SignalCase& c = GetParam();
  fixture::BbsHome bbs;
  bbs.dropFile->LocalLogon = 0;
  bbs.dropFile->ComPort = 1;
  bbs.dropFile->PortDriverType = c.driver == Driver::kFossil ? 3 : 0;
  WriteSomeHome(bbs);
  if (!c.usersFile) std::filesystem::remove(home() / "USERS.DAT");
  std::optional<StoppedPseudoTerminal> terminal;
  std::optional<FullSocketLine> socket;
  int input = -1;
  if (c.driver == Driver::kUart) {
    terminal.emplace(home());
  } else {
    socket.emplace();
    input = socket->door();
  }

  RunningKestravo running({{}, home().string(), work(), input});
  ASSERT_TRUE(WaitUntil([&] {
    return CatchesSignals(running.pid(), {SIGHUP, SIGINT, SIGTERM}) && SleepsInAWait(running.pid());
  })) << "the run never waited on the line";
  ASSERT_EQ(kill(running.pid(), c.signal), 0);
  const BoundedRun run = running.Wait();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  // A hangup noticed while the missing user file was being reported: the
  // report stops, and the log still names the failed call.
  const std::string failedCall =
      c.exitCode == 99 ? "Runtime error 2 at open(" + (home() / "USERS.DAT").string() + ").\n" : "";
  EXPECT_EQ(run.err, c.err + failedCall);
  EXPECT_TRUE(BannerOnly(run));
  EXPECT_TRUE(SessionFilesWrittenBack(run));
  if (c.usersFile) {
    EXPECT_TRUE(BulletinsShow(work(), Tally()));
  } else {
    EXPECT_FALSE(std::filesystem::exists(Plain()));
  }
}

constexpr const char* kNoCarrier = "No carrier..., Exiting with error level 99.\n";

const SignalCase kSignalCases[] = {
    {"UartSigterm", Driver::kUart, SIGTERM, false, 143, ""},
    {"UartSigint", Driver::kUart, SIGINT, false, 130, ""},
    {"UartSighup", Driver::kUart, SIGHUP, false, 99, kNoCarrier},
    {"UartSighupWithNoTextLeft", Driver::kUart, SIGHUP, true, 0, ""},
    {"FossilSigterm", Driver::kFossil, SIGTERM, false, 143, ""},
    {"FossilSigint", Driver::kFossil, SIGINT, false, 130, ""},
    {"FossilSighup", Driver::kFossil, SIGHUP, false, 99, kNoCarrier},
    {"FossilSighupWithNoTextLeft", Driver::kFossil, SIGHUP, true, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, testing::ValuesIn(kSignalCases), CaseName());

}  // namespace
}  // namespace kestravo::e2e
