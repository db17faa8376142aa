// What a run shows on the local console (standard output, here a file, so
// plain UTF-8 text with LF line ends), and how a run-time error ends it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/write_protection.h"

namespace kestravo::e2e {
namespace {

using fixture::Bytes;
using fixture::TypeCount;

// Failure messages name a case by its name.
template <typename Case>
requires requires(const Case& c) { c.name; }
KESTRAVO_PRINT_CASE_BY_NAME(Case)

const std::vector<TypeCount> kSomeUsers{{2, 3}, {3, 2}, {11, 1}};
constexpr std::string_view kEarlierBulletin = "a bulletin of an earlier run\r\n";

using ConsoleTest = E2eTest;

TEST_F(ConsoleTest, CompleteRunShowsTheBannerAndTheClosingLineOnly) {
  fixture::BbsHome bbs;
  bbs.users = fixture::UsersOfTypes(kSomeUsers);
  WriteHome(bbs);

  const RunResult run = Run();

  EXPECT_EQ(run.exitCode, 0);
  std::string rest;
  EXPECT_TRUE(StartsWithBanner(run.out, &rest));
  EXPECT_EQ(rest, "");
  EXPECT_EQ(run.err, "");
}

// A console that refuses the banner (standard output on a full device) is a
// run-time error: no bulletin is written, the session files are still
// written back, and the report goes where it can.
TEST_F(ConsoleTest, FullStandardOutputEndsTheRunBeforeAnyBulletin) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this host";
  fixture::BbsHome bbs;
  bbs.users = fixture::UsersOfTypes(kSomeUsers);
  WriteHome(bbs);
  fixture::ResizeFile(home() / "PCEDOOR.DA0", kShortDropFileSize);
  TempDir capture;
  std::filesystem::create_symlink("/dev/full", capture.path() / "stdout");

  const pid_t pid = StartKestravo({{}, home().string(), work()}, capture.path());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(ReadText(capture.path() / "stderr"),
            "kestravo: standard output: write: no space left on device\n"
            "Runtime error 101 at write(console).\n");
  EXPECT_FALSE(std::filesystem::exists(work() / "KESTRAVO.ASC"));
  EXPECT_FALSE(std::filesystem::exists(work() / "KESTRAVO.ANS"));
  EXPECT_EQ(std::filesystem::file_size(home() / "PCEDOOR.DA0"), fixture::kDropFileSize);
}

enum class Fault { kUsersFileNotWholeRecords, kUsersFileMissing, kHomeMissing, kUsersFileHeld };

struct FaultCase {
  const char* name;
  Fault fault;
  const char* description;  // the error line of the report
  int error;                // the run's exit code
  const char* call;         // the failed call, before the path of USERS.DAT
  const char* why;          // the reason the line before the termination's gives
};

class RunTimeErrorTest : public E2eTest, public testing::WithParamInterface<FaultCase> {};

// The tally fails: no bulletin is written (those of an earlier run stay), the
// session files are written back, the door's error report follows the banner
// on the console, naming the program by its full path, and the run ends with
// the error's number and a termination line naming the failed call.
TEST_P(RunTimeErrorTest, ReportedAfterTheWriteBack) {
  const FaultCase& c = GetParam();
  fixture::BbsHome bbs;
  bbs.users = fixture::UsersOfTypes(kSomeUsers);
  if (c.fault == Fault::kUsersFileMissing) bbs.users.reset();
  WriteHome(bbs);
  fixture::ResizeFile(home() / "PCEDOOR.DA0", kShortDropFileSize);
  fixture::ResizeFile(home() / "EXPRESS.CF0", kShortConfigSize);
  if (c.fault == Fault::kUsersFileNotWholeRecords) {
    fixture::ResizeFile(home() / "USERS.DAT", 5 * fixture::kUserRecordSize + 100);
  }
  const Bytes drop = fixture::ReadFileBytes(home() / "PCEDOOR.DA0");
  const Bytes config = fixture::ReadFileBytes(home() / "EXPRESS.CF0");
  WriteText(work() / "KESTRAVO.ASC", kEarlierBulletin);
  WriteText(work() / "KESTRAVO.ANS", kEarlierBulletin);

  RunResult run;
  if (c.fault == Fault::kHomeMissing) {
    run = RunKestravo({{}, (home() / "no-such-dir").string(), work()});
  } else if (c.fault == Fault::kUsersFileHeld) {
    const FileLock held(home() / "USERS.DAT", LockKind::kExclusive);
    run = Run();
  } else {
    run = Run();
  }

  EXPECT_EQ(run.exitCode, c.error);
  std::string report;
  EXPECT_TRUE(StartsWithBanner(run.out, &report));
  EXPECT_TRUE(SameBytes("error report", report, ErrorReport(c.description)));
  const std::filesystem::path users =
      (c.fault == Fault::kHomeMissing ? home() / "no-such-dir" : home()) / "USERS.DAT";
  // The line before the termination's names the file, the call and why;
  // no bulletin is written, so nothing is said of blank type names.
  std::string why = c.why;
  if (c.fault == Fault::kHomeMissing)
    why += ": " + (home() / "no-such-dir").string() + " is missing";
  EXPECT_EQ(run.err, "kestravo: " + users.string() + ": " + c.call + ": " + why +
                         "\nRuntime error " + std::to_string(c.error) + " at " + c.call + "(" +
                         users.string() + ").\n");
  EXPECT_EQ(ReadText(work() / "KESTRAVO.ASC"), kEarlierBulletin);
  EXPECT_EQ(ReadText(work() / "KESTRAVO.ANS"), kEarlierBulletin);
  if (c.fault != Fault::kHomeMissing) {
    EXPECT_TRUE(DropFileWrittenBack(fixture::ReadFileBytes(home() / "PCEDOOR.DA0"), drop, run));
    EXPECT_TRUE(ConfigWrittenBack(fixture::ReadFileBytes(home() / "EXPRESS.CF0"), config));
  }
}

const FaultCase kFaultCases[] = {
    {"UsersFileNotWholeRecords", Fault::kUsersFileNotWholeRecords,
     "  I/O ERROR: Disk read error, read past eof on Typed File", 100, "read",
     "the file ends 100 bytes into a record (records are 1781 bytes)"},
    {"UsersFileMissing", Fault::kUsersFileMissing, "  DOS ERROR: File not found", 2, "open",
     "no such file or directory"},
    {"HomeDirectoryMissing", Fault::kHomeMissing, "  DOS ERROR: Path not found", 3, "open",
     "no such file or directory"},
    {"UsersFileHeldByAnotherProgram", Fault::kUsersFileHeld, "  DOS ERROR: File access denied", 5,
     "open", "held by another program"},
};

INSTANTIATE_TEST_SUITE_P(Faults, RunTimeErrorTest, testing::ValuesIn(kFaultCases), CaseName());

// USERS.DAT is only ever read, so a file the run may not write still counts.
TEST_F(ConsoleTest, WriteProtectedUsersFileIsCounted) {
  fixture::BbsHome bbs;
  bbs.users = fixture::UsersOfTypes(kSomeUsers);
  WriteHome(bbs);
  const WriteProtection protection(home() / "USERS.DAT");
  if (!protection.active()) GTEST_SKIP() << "cannot write-protect a file here";

  const RunResult run = Run();

  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(BulletinsShow(work(), TallyOf(*bbs.config, kSomeUsers)));
}

}  // namespace
}  // namespace kestravo::e2e
