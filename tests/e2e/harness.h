// Running the real kestravo binary in temporary directories, and comparing
// what it leaves behind byte for byte.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/expected_bulletins.h"
#include "tests/support/file_lock.h"
#include "tests/support/temp_dir.h"
#include "tools/bbs_home/bbs_home.h"

namespace kestravo::e2e {

using test::CaseName;
using test::CountText;
using test::ExpectedAnsiBulletin;
using test::ExpectedPlainBulletin;
using test::ExpectedTally;
using test::FileLock;
using test::LockKind;
using test::PercentText;
using test::PlainRow;
using test::TallyOf;
using test::TempDir;

struct ClockReading {
  int hour = 0;
  int minute = 0;
};

struct RunOptions {
  std::vector<std::string> args;         // after the program name
  std::optional<std::string> pcexpress;  // nullopt: the variable is unset
  std::filesystem::path workDir;         // the run's current directory
  int stdinFd = -1;                      // the run's standard input; -1: /dev/null
  std::string binary{};                  // the program to run; empty: the one under test
};

struct RunResult {
  int exitCode = -1;    // the exit status, or -1 when a signal ended the run
  int signal = 0;       // the signal that ended it, if one did
  std::string out;      // standard output
  std::string err;      // standard error
  long maxRssKiB = 0;   // peak resident memory
  ClockReading before;  // local time just before the start
  ClockReading after;   // local time just after the end
};

// The binary under test, as a resolved absolute path.
std::string KestravoPath();

// Runs kestravo with stdin from options.stdinFd (else /dev/null), stdout and stderr captured, and
// an environment of PCEXPRESS (when given) and TZ (when the tests have one).
RunResult RunKestravo(const RunOptions& options);
// Starts kestravo as RunKestravo does, its standard output and standard
// error going to the files "stdout" and "stderr" in captureDir, and returns
// its process id, for a caller that waits for it in its own way.
pid_t StartKestravo(const RunOptions& options, const std::filesystem::path& captureDir);

ClockReading ReadClock();
// Whole minutes from one reading to a later one, across midnight too.
int MinutesBetween(const ClockReading& from, const ClockReading& to);

// Passes when the bytes are equal; otherwise names the first differing
// offset, its line and column, and shows the bytes around it.
testing::AssertionResult SameBytes(std::string_view what, std::string_view actual,
                                   std::string_view expected);
testing::AssertionResult SameBytes(std::string_view what, const fixture::Bytes& actual,
                                   const fixture::Bytes& expected);

std::string ReadText(const std::filesystem::path& path);
void WriteText(const std::filesystem::path& path, std::string_view text);

// The drop file as the write-back must leave it: the record as it was
// (zero-filled to a whole record when the file was shorter), MinutesLeft
// lowered by the minutes the run took, bytes behind the record unchanged.
// Fails when MinutesLeft in `actual` is not one the clock readings allow.
testing::AssertionResult DropFileWrittenBack(const fixture::Bytes& actual,
                                             const fixture::Bytes& original, const RunResult& run);
// The configuration as the write-back must leave it: unchanged, zero-filled
// to a whole record when the file was shorter.
testing::AssertionResult ConfigWrittenBack(const fixture::Bytes& actual,
                                           const fixture::Bytes& original);

// Both bulletins in `workDir` as the tally gives them.
testing::AssertionResult BulletinsShow(const std::filesystem::path& workDir,
                                       const ExpectedTally& tally);

// Checks that `out` opens with the six console lines of the banner and the
// closing line, each ended by LF (the 16-character credit on line 3 is the
// program's own: only its width and place are checked); `rest` receives the
// text after them.
testing::AssertionResult StartsWithBanner(const std::string& out, std::string* rest = nullptr);

// The run-time error report as the local screen shows it, line by line,
// with `description` as its error line.
std::string ErrorReport(std::string_view description);

// Session files cut to these sizes still hold every field the program reads,
// and a run that reads and writes them back leaves whole records: so the
// growth of a file shows that the run found it, under its name.
inline constexpr std::size_t kShortDropFileSize = 1400;
inline constexpr std::size_t kShortConfigSize = 6000;

// A temporary BBS home and a separate temporary working directory.
class E2eTest : public testing::Test {
 protected:
  const std::filesystem::path& home() const { return home_.path(); }
  const std::filesystem::path& work() const { return work_.path(); }

  // Writes `bbs` into the home.
  void WriteHome(const fixture::BbsHome& bbs) { fixture::WriteBbsHome(home(), bbs); }
  // Runs in the working directory with PCEXPRESS naming the home.
  RunResult Run(std::vector<std::string> args = {}) {
    return RunKestravo({std::move(args), home().string(), work()});
  }

 private:
  TempDir home_;
  TempDir work_;
};

}  // namespace kestravo::e2e
