// Things that are not regular files in place of the files a run reads and
// writes, at the start or only at the write-back, under the real binary.
#include "tests/e2e/real_fault_test.h"

namespace kestravo::e2e {
namespace {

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
    // A session file that is there but no regular file is named, and why;
    // a name that leads to nothing is a missing file. A configuration not
    // read is named: the type names are blank.
    const bool there = c.standIn == StandIn::kDirectory || c.standIn == StandIn::kFifo ||
                       c.standIn == StandIn::kZeroDevice || c.standIn == StandIn::kNullDevice;
    std::string err;
    if (there && c.target == Target::kDrop) {
      err = "kestravo: " + DropPath().string() +
            ": left out: not a regular file; the session runs local\n";
    }
    if (c.target == Target::kConfig) {
      if (there) {
        // The drop file asked for a caller, whom the run cannot now serve.
        err = "kestravo: " + ConfigPath().string() +
              ": left out: not a regular file; the session runs local\n";
      }
      err += "kestravo: " + ConfigPath().string() + ": no configuration read (" +
             (there ? "left out" : "missing") + "): the ten type names in both bulletins are blank\n";
    }
    EXPECT_EQ(run.err, err);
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
  EXPECT_EQ(run.err, "kestravo: " + path.string() +
                         ": not written back: no longer the file read at the start\n");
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

// A bulletin whose name is written in place (here the ANSI one is a FIFO
// that its reader keeps full) takes its bytes only once the plain bulletin
// is in place, as when the two were written one after the other: a reader
// that holds the ANSI bulletin up does not hold the plain one back, and a
// failure of the plain one would find the ANSI name untouched.
TEST_F(RealFaultTest, ABulletinWrittenInPlaceIsWrittenAfterThePlainOneIsInPlace) {
  WriteSomeHome();
  std::filesystem::remove(Plain());
  std::filesystem::remove(Ansi());
  FifoGate gate(Ansi());

  RunningKestravo running({{}, home().string(), work()});
  const std::string plain = ExpectedPlainBulletin(Tally());
  const bool placedWhileHeld = WaitUntil([&] {
    std::error_code missing;
    return std::filesystem::exists(Plain(), missing) && ReadText(Plain()) == plain;
  });
  const std::string ansi = gate.Drain();
  const BoundedRun run = running.Wait();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_TRUE(placedWhileHeld) << "the plain bulletin waited for the ANSI bulletin's reader";
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(SameBytes("KESTRAVO.ANS", ansi, ExpectedAnsiBulletin(Tally())));
  EXPECT_TRUE(SessionFilesWrittenBack(run));
}

}  // namespace
}  // namespace kestravo::e2e
