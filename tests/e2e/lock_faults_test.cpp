// Real faults of sharing under the real binary: another program holding a
// file under a lock for the whole run, or taking or giving it up meanwhile.
#include "tests/e2e/lock_cases.h"
#include "tests/e2e/real_fault_test.h"

namespace kestravo::e2e {
namespace {

// Another program holds a file under a lock for the whole run. (The drop file
// held exclusively and USERS.DAT held exclusively have their own tests in
// session_files_test.cpp and console_test.cpp.)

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
// and the lock changes there (the table is the LAN cases' too).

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

INSTANTIATE_TEST_SUITE_P(Locks, LockChangeTest, testing::ValuesIn(kLockChangeCases), CaseName());

}  // namespace
}  // namespace kestravo::e2e
