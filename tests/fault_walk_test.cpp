// Fault injection over the whole run (the faulting layer itself has its own
// tests beside it, in tests/doubles).
//
// The complete program logic (RunProgram) runs on the host's real file layer
// wrapped by FaultingFileSystem, in a temporary BBS home, with the bulletins
// going to a temporary working directory. A run without a fault numbers the
// file operations a run makes (K of them), the steps of the bulletins'
// replacing writes among them (scratch file created, written, started out
// to the disk, flushed, renamed); then, for every N from 1 to K and for
// each error the host layer can give, operation N fails once, from N on,
// and once while every removal of a scratch file fails as well. Each error and way of failing is a
// test case of its own, so that CTest runs them side by side. Each time:
//   - the run ends through the exit procedure: either with the error report
//     naming exactly the injected error and exit code 0, or, when the fault
//     was absorbed (a retried open, an unchecked close after a read, a
//     session file left unread), with no report at all; when the write-back
//     itself fails, with that error as exit code and the termination's
//     one-line message instead of the report;
//   - the drop file and the configuration are either exactly as they were or
//     exactly the expected write-back (computed here from the original bytes),
//     whichever that fault point calls for, never cut or mixed;
//   - each bulletin is either the earlier run's, untouched, or this run's,
//     whole: one whose write fails at any step stays the earlier one, and
//     a failure of the plain bulletin keeps the ANSI one too;
//   - no scratch file is left in the working directory, except those whose
//     removal failed;
//   - USERS.DAT is never changed.
// The drop file is longer than one record and the configuration shorter, so
// "as before" and "written back" differ for both, and the bytes behind the
// first record are seen to survive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "app/run.h"
#include "platform/dos_error.h"
#include "platform/files.h"
#include "platform/host.h"
#include "tests/doubles/fake_host.h"
#include "tests/doubles/fake_serial.h"
#include "tests/doubles/faulting_files.h"
#include "tests/doubles/recording_console.h"
#include "tests/support/case_name.h"
#include "tests/support/report_lines.h"
#include "tests/support/scratch_names.h"
#include "tests/support/temp_dir.h"
#include "tools/bbs_home/bbs_home.h"

namespace kestravo::test {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

Bytes Of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// 12:00 when the drop file is read, 12:07 at every later look.
class SteppingClock : public platform::Clock {
 public:
  platform::TimeOfDay Now() override {
    return reads_++ == 0 ? platform::TimeOfDay{12, 0} : platform::TimeOfDay{12, 7};
  }
  platform::CalendarDate Today() override { return {1995, 6, 1}; }
  // The waits take no time; the steady count moves by their lengths.
  void Sleep(int milliseconds) override { elapsed_ += milliseconds > 0 ? milliseconds : 0; }
  std::int64_t Milliseconds() override { return elapsed_; }

 private:
  int reads_ = 0;
  std::int64_t elapsed_ = 0;
};
constexpr std::int16_t kMinutesAtStart = 45;
constexpr std::int16_t kMinutesAtEnd = 38;

// The current directory for the length of one run.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& dir) : saved_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~WorkingDirectory() { fs::current_path(saved_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path saved_;
};

// Every error number the host layer gives, and the description line of the
// report for it.
struct InjectedError {
  int number;
  const char* description;
};
constexpr std::array<InjectedError, 8> kErrors = {{
    {2, "  DOS ERROR: File not found"},
    {3, "  DOS ERROR: Path not found"},
    {4, "  DOS ERROR: Too many open files"},
    {5, "  DOS ERROR: File access denied"},
    {6, "  DOS ERROR: Bad file handle"},
    {100, "  I/O ERROR: Disk read error, read past eof on Typed File"},
    {101, "  I/O ERROR: Disk write error"},
    {150, "  CRITICAL ERROR: Disk is write-protected"},
}};

constexpr std::string_view kReportHeading = "  PCEKiT has intercepted a run-time error!";
const std::string kProgramPath = "/usr/local/bin/kestravo";

// Where in the run an operation falls.
enum class Phase {
  kReadDrop,
  kReadConfig,
  kTally,
  kPlain,
  kAnsi,
  kWriteBackDrop,
  kWriteBackConfig
};

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::kReadDrop: return "reading the drop file";
    case Phase::kReadConfig: return "reading the configuration";
    case Phase::kTally: return "the tally";
    case Phase::kPlain: return "writing KESTRAVO.ASC";
    case Phase::kAnsi: return "writing KESTRAVO.ANS";
    case Phase::kWriteBackDrop: return "writing the drop file back";
    case Phase::kWriteBackConfig: return "writing the configuration back";
  }
  return "?";
}

bool EndsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The phase of each operation of a run: an open or a scratch file starts a phase
// for its file, the operations on that file belong to it.
std::vector<Phase> PhasesOf(const std::vector<FaultingFileSystem::Operation>& operations) {
  std::vector<Phase> phases;
  std::map<std::string, Phase> current;
  for (const auto& op : operations) {
    if (op.kind == FileOperation::kOpen || op.kind == FileOperation::kCreateScratch) {
      const bool writeBack = (op.mode & platform::kShareMask) == platform::kShareDenyAll;
      Phase phase = Phase::kTally;
      if (EndsWith(op.path, "PCEDOOR.DA0")) {
        phase = writeBack ? Phase::kWriteBackDrop : Phase::kReadDrop;
      } else if (EndsWith(op.path, "EXPRESS.CF0")) {
        phase = writeBack ? Phase::kWriteBackConfig : Phase::kReadConfig;
      } else if (EndsWith(op.path, "KESTRAVO.ASC")) {
        phase = Phase::kPlain;
      } else if (EndsWith(op.path, "KESTRAVO.ANS")) {
        phase = Phase::kAnsi;
      }
      current[op.path] = phase;
    }
    phases.push_back(current.at(op.path));
  }
  return phases;
}

// What a bulletin must hold after a run.
enum class Bulletin {
  kOld,         // the earlier run's, untouched
  kNew,         // this run's, whole
  kNewNoNames,  // this run's, whole, without type names (no configuration read)
};

// How the operations fail in one walk.
enum class Failing {
  kOnce,             // operation N alone
  kFromThenOn,       // operation N and every later one
  kOnceRemovalsToo,  // operation N, and besides every removal of a scratch file
};

struct Expected {
  int report = 0;  // the error the report names; 0: no report
  int exitCode = 0;
  bool stopLine = false;  // the termination's one-line message
  bool dropWrittenBack = true;
  bool configWrittenBack = true;
  Bulletin plain = Bulletin::kNew;
  Bulletin ansi = Bulletin::kNew;
  // The scratch files left, by their bulletins: made, then failed, and
  // their removal failed too.
  bool plainScratchStays = false;
  bool ansiScratchStays = false;
};

// What failing an operation must lead to, from where it falls and what it
// is. Opens of the session files are tried up to 21 times, so one failed
// open is absorbed; the close after a session file's read is not checked;
// a session file whose read fails is left unread and never written back.
Expected ExpectedEffects(Phase phase, FileOperation kind, int error, Failing failing) {
  Expected e;
  const bool open = kind == FileOperation::kOpen;
  const bool writeOrClose = kind == FileOperation::kWrite || kind == FileOperation::kClose;
  // A bulletin that fails after its scratch file was made leaves that file
  // behind only when its removal fails too.
  const bool scratchMade = kind != FileOperation::kCreateScratch;
  // Both bulletins are written and started out to the disk before either
  // is waited for and put in place (the run's order, checked below): a
  // bulletin's wait or rename comes after the other bulletin's writes. So
  // a failed wait or rename of the plain bulletin finds the ANSI scratch
  // file made, and a failure of the ANSI bulletin's writes comes before the
  // plain bulletin is placed.
  const bool waitOrPlace =
      kind == FileOperation::kScratchFlush || kind == FileOperation::kScratchRename;
  if (failing != Failing::kFromThenOn) {
    switch (phase) {
      case Phase::kReadDrop:
        if (kind == FileOperation::kRead) e.dropWrittenBack = false;
        break;
      case Phase::kReadConfig:
        if (kind == FileOperation::kRead) {
          e.configWrittenBack = false;
          e.plain = e.ansi = Bulletin::kNewNoNames;
        }
        break;
      case Phase::kTally:
        e.report = error;
        e.plain = e.ansi = Bulletin::kOld;
        break;
      case Phase::kPlain:
        // The ANSI bulletin is not placed either; its scratch file goes,
        // where it was made.
        e.report = error;
        e.plain = e.ansi = Bulletin::kOld;
        e.plainScratchStays = scratchMade && failing == Failing::kOnceRemovalsToo;
        e.ansiScratchStays = waitOrPlace && failing == Failing::kOnceRemovalsToo;
        break;
      case Phase::kAnsi:
        // The plain bulletin is placed all the same.
        e.report = error;
        e.ansi = Bulletin::kOld;
        e.ansiScratchStays = scratchMade && failing == Failing::kOnceRemovalsToo;
        break;
      case Phase::kWriteBackDrop:
        if (!open) {
          e.exitCode = error;
          e.stopLine = true;
          e.dropWrittenBack = kind == FileOperation::kClose;  // the write had landed
          e.configWrittenBack = false;
        }
        break;
      case Phase::kWriteBackConfig:
        if (!open) {
          e.exitCode = error;
          e.stopLine = true;
          e.configWrittenBack = kind == FileOperation::kClose;
        }
        break;
    }
    return e;
  }
  // From then on: every later operation fails as well, so every later open
  // of a session file fails all its attempts and that file is not written,
  // and a scratch file once made is never removed.
  switch (phase) {
    case Phase::kReadDrop:
    case Phase::kReadConfig:
    case Phase::kTally:
      e.report = error;  // the open of USERS.DAT fails at the latest
      e.dropWrittenBack = e.configWrittenBack = false;
      e.plain = e.ansi = Bulletin::kOld;
      break;
    case Phase::kPlain:
      e.report = error;
      e.dropWrittenBack = e.configWrittenBack = false;
      e.plain = e.ansi = Bulletin::kOld;
      e.plainScratchStays = scratchMade;
      e.ansiScratchStays = waitOrPlace;
      break;
    case Phase::kAnsi:
      // A failure of the ANSI bulletin's writes fails the plain bulletin's
      // wait and rename after it as well: neither is placed, and the plain
      // bulletin's scratch file stays too.
      e.report = error;
      e.dropWrittenBack = e.configWrittenBack = false;
      e.ansi = Bulletin::kOld;
      e.ansiScratchStays = scratchMade;
      if (!waitOrPlace) {
        e.plain = Bulletin::kOld;
        e.plainScratchStays = true;
      }
      break;
    case Phase::kWriteBackDrop:
      e.configWrittenBack = false;
      e.dropWrittenBack = kind == FileOperation::kClose;
      if (writeOrClose) {
        e.exitCode = error;
        e.stopLine = true;
      }
      break;
    case Phase::kWriteBackConfig:
      e.configWrittenBack = kind == FileOperation::kClose;
      if (writeOrClose) {
        e.exitCode = error;
        e.stopLine = true;
      }
      break;
  }
  return e;
}

// A reported run-time error still ends the run with its number and its
// termination line.
Expected ExpectedOutcome(Phase phase, FileOperation kind, int error, Failing failing) {
  Expected e = ExpectedEffects(phase, kind, error, failing);
  if (e.report != 0) {
    e.exitCode = e.report;
    e.stopLine = true;
  }
  return e;
}

struct RunOutcome {
  int exitCode = -1;
  std::string written;             // the console's text
  std::vector<std::string> stops;  // its stop lines
  int attributeResets = 0;
  std::vector<FaultingFileSystem::Operation> operations;
  Bytes drop, config, plain, ansi, users;
  std::vector<std::string> scratchFiles;  // left in the working directory
  std::vector<std::string> otherFiles;    // anything else there but the two bulletins
};

// One walk: an error and how it fails.
struct WalkCase {
  std::string name;
  InjectedError error;
  Failing failing;
};

KESTRAVO_PRINT_CASE_BY_NAME(WalkCase)

class FaultInjection : public ::testing::TestWithParam<WalkCase> {
 protected:
  // Each case has a directory of its own, so that cases may run side by
  // side in one process as well as in several.
  void SetUp() override {
    fs::create_directory(root_ / "bbs");
    fs::create_directory(root_ / "work");

    const fixture::TypeCount counts[] = {{1, 40},  {2, 25}, {3, 30}, {5, 20},
                                         {10, 15}, {0, 10}, {11, 10}};
    users_ = fixture::BuildUsersFile(fixture::UsersOfTypes(counts));  // 150 records
    fixture::WriteFileBytes(root_ / "bbs" / "USERS.DAT", users_);

    // A drop file with 100 bytes behind its record, a configuration 211
    // bytes short of one.
    drop_ = fixture::BuildDropFile({});
    for (std::size_t i = 0; i < 100; ++i) drop_.push_back(fixture::FillerByte(0x5A, i));
    fixture::DropFileFields fields;
    ASSERT_EQ(fields.MinutesLeft, kMinutesAtStart);
    config_ = fixture::BuildSystemConfig({});
    config_.resize(15000);

    dropWrittenBack_ = drop_;
    fixture::PutU16(dropWrittenBack_, fixture::kDropMinutesLeftOffset,
                    static_cast<std::uint16_t>(kMinutesAtEnd));
    configWrittenBack_ = config_;
    configWrittenBack_.resize(fixture::kSystemConfigSize, 0);
  }

  // One run with operation n failing (0: none) as `failing` says; the
  // configuration left out when withConfig is false.
  RunOutcome Run(int n, int error, Failing failing, bool withConfig = true) const {
    const fs::path bbs = root_ / "bbs";
    const fs::path work = root_ / "work";
    fixture::WriteFileBytes(bbs / "PCEDOOR.DA0", drop_);
    fs::remove(bbs / "EXPRESS.CF0");
    if (withConfig) fixture::WriteFileBytes(bbs / "EXPRESS.CF0", config_);
    for (const auto& entry : fs::directory_iterator(work)) fs::remove(entry.path());
    fixture::WriteFileBytes(work / "KESTRAVO.ASC", kOldPlain);
    fixture::WriteFileBytes(work / "KESTRAVO.ANS", kOldAnsi);

    auto real = platform::MakeHostFileSystem();
    FaultingFileSystem files(*real);
    files.FailAt(n, error, failing == Failing::kFromThenOn);
    if (failing == Failing::kOnceRemovalsToo) files.FailEvery(FileOperation::kScratchRemove, error);
    RecordingConsole console;
    SteppingClock clock;
    FakeKeyboard keyboard;
    FakeProcess process;
    process.environment["PCEXPRESS"] = bbs.string();
    process.executable = kProgramPath;
    FakeSerial serial;
    FakeSignals signals;
    platform::Host host{files, console, clock, keyboard, process, serial, signals};

    RunOutcome outcome;
    {
      WorkingDirectory in(work);
      outcome.exitCode = RunProgram(host, {});
    }
    outcome.written = console.written;
    outcome.stops = console.stops;
    outcome.attributeResets = console.attributeResets;
    outcome.operations = files.Operations();
    outcome.drop = fixture::ReadFileBytes(bbs / "PCEDOOR.DA0");
    if (withConfig) outcome.config = fixture::ReadFileBytes(bbs / "EXPRESS.CF0");
    outcome.plain = fixture::ReadFileBytes(work / "KESTRAVO.ASC");
    outcome.ansi = fixture::ReadFileBytes(work / "KESTRAVO.ANS");
    outcome.users = fixture::ReadFileBytes(bbs / "USERS.DAT");
    for (const auto& entry : fs::directory_iterator(work)) {
      const std::string name = entry.path().filename().string();
      if (test::IsScratchFileName(name)) {
        outcome.scratchFiles.push_back(name);
      } else if (name != "KESTRAVO.ASC" && name != "KESTRAVO.ANS") {
        outcome.otherFiles.push_back(name);
      }
    }
    EXPECT_TRUE(serial.sent.empty());  // a local session
    return outcome;
  }

  static inline const Bytes kOldPlain = Of("an earlier run's KESTRAVO.ASC\r\n");
  static inline const Bytes kOldAnsi = Of("an earlier run's \x1B[1mKESTRAVO.ANS\x1B[0m\r\n");
  const test::TempDir temp_{"kestravo-faults"};
  const fs::path& root_ = temp_.path();
  Bytes users_, drop_, config_, dropWrittenBack_, configWrittenBack_;
};

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const char* FailingName(Failing failing) {
  switch (failing) {
    case Failing::kOnce: return "once";
    case Failing::kFromThenOn: return "from then on";
    case Failing::kOnceRemovalsToo: return "once, every removal failing too";
  }
  return "?";
}

TEST_P(FaultInjection, EveryFileOperationFailingInTurnLosesNothing) {
  const InjectedError& error = GetParam().error;
  const Failing failing = GetParam().failing;
  // Without a fault: the reference run, and the one without a configuration.
  const RunOutcome base = Run(0, 0, Failing::kOnce);
  ASSERT_EQ(base.exitCode, 0);
  ASSERT_EQ(base.written.find(kReportHeading), std::string::npos) << base.written;
  ASSERT_EQ(base.drop, dropWrittenBack_);
  ASSERT_EQ(base.config, configWrittenBack_);
  ASSERT_NE(base.plain, kOldPlain);
  ASSERT_NE(base.ansi, kOldAnsi);
  ASSERT_TRUE(base.scratchFiles.empty());
  const RunOutcome noNames = Run(0, 0, Failing::kOnce, /*withConfig=*/false);
  ASSERT_EQ(noNames.exitCode, 0);
  ASSERT_NE(noNames.plain, base.plain);

  const int operations = static_cast<int>(base.operations.size());
  const std::vector<Phase> phases = PhasesOf(base.operations);
  // Every part of the run has operations to fail.
  for (Phase phase : {Phase::kReadDrop, Phase::kReadConfig, Phase::kTally, Phase::kPlain,
                      Phase::kAnsi, Phase::kWriteBackDrop, Phase::kWriteBackConfig}) {
    EXPECT_NE(std::find(phases.begin(), phases.end(), phase), phases.end()) << PhaseName(phase);
  }
  // Each bulletin goes through every step of its replacing write, in order.
  for (const char* bulletin : {"KESTRAVO.ASC", "KESTRAVO.ANS"}) {
    std::vector<FileOperation> steps;
    for (const auto& op : base.operations) {
      if (op.path == bulletin) steps.push_back(op.kind);
    }
    EXPECT_EQ(steps, (std::vector<FileOperation>{
                         FileOperation::kCreateScratch, FileOperation::kScratchWrite,
                         FileOperation::kScratchStartWriteOut, FileOperation::kScratchFlush,
                         FileOperation::kScratchRename}))
        << bulletin;
  }
  // Both are written and started out before either is waited for; the
  // plain bulletin is placed first. ExpectedEffects counts on this order.
  {
    std::vector<std::string> order;
    for (const auto& op : base.operations) {
      if (EndsWith(op.path, ".ASC") || EndsWith(op.path, ".ANS")) {
        order.push_back(op.path.substr(op.path.size() - 3) + " " +
                        std::string(FileOperationName(op.kind)));
      }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"ASC CreateScratch", "ASC ScratchWrite",
                                               "ASC ScratchStartWriteOut", "ANS CreateScratch",
                                               "ANS ScratchWrite", "ANS ScratchStartWriteOut",
                                               "ASC ScratchFlush", "ASC ScratchRename",
                                               "ANS ScratchFlush", "ANS ScratchRename"}));
  }

  auto bulletinOk = [&](Bulletin want, const Bytes& got, const Bytes& old, const Bytes& fresh,
                        const Bytes& freshNoNames) {
    switch (want) {
      case Bulletin::kOld: return got == old;
      case Bulletin::kNew: return got == fresh;
      case Bulletin::kNewNoNames: return got == freshNoNames;
    }
    return false;
  };

  int walked = 0;
  int failures = 0;
  int removalsFailed = 0;
  for (int n = 1; n <= operations && failures < 20; ++n) {
    const auto& op = base.operations[static_cast<std::size_t>(n - 1)];
    const Phase phase = phases[static_cast<std::size_t>(n - 1)];
    const Expected want = ExpectedOutcome(phase, op.kind, error.number, failing);
    const RunOutcome got = Run(n, error.number, failing);
    ++walked;

    std::vector<std::string> wrong;
    if (got.exitCode != want.exitCode) {
      wrong.push_back("exit code " + std::to_string(got.exitCode) + ", expected " +
                      std::to_string(want.exitCode));
    }
    const bool reported = got.written.find(kReportHeading) != std::string::npos;
    if (want.report != 0) {
      std::string report;
      for (const std::string& line : ErrorReportLines(kProgramPath, error.description, "\xC4")) {
        report += line + "\r\n";
      }
      if (!reported) {
        wrong.push_back("no error report");
      } else if (Occurrences(got.written, report) != 1) {
        wrong.push_back(std::string("not the one report with the line \"") + error.description +
                        "\"");
      }
    } else if (reported) {
      wrong.push_back("an error report where none belongs");
    }
    if (want.stopLine) {
      const std::regex number("(^|[^0-9])" + std::to_string(error.number) + "([^0-9]|$)");
      if (got.stops.size() != 1 || !std::regex_search(got.stops.front(), number)) {
        wrong.push_back("not one stop line naming the error");
      }
    } else {
      if (!got.stops.empty()) wrong.push_back("a stop line: " + got.stops.front());
      if (got.attributeResets == 0) wrong.push_back("the exit procedure did not finish");
    }
    if (got.drop != (want.dropWrittenBack ? dropWrittenBack_ : drop_)) {
      wrong.push_back(got.drop == drop_              ? "drop file not written back"
                      : got.drop == dropWrittenBack_ ? "drop file written back"
                                                     : "drop file damaged");
    }
    if (got.config != (want.configWrittenBack ? configWrittenBack_ : config_)) {
      wrong.push_back(got.config == config_              ? "configuration not written back"
                      : got.config == configWrittenBack_ ? "configuration written back"
                                                         : "configuration damaged");
    }
    if (!bulletinOk(want.plain, got.plain, kOldPlain, base.plain, noNames.plain)) {
      wrong.push_back("KESTRAVO.ASC not as it should be");
    }
    if (!bulletinOk(want.ansi, got.ansi, kOldAnsi, base.ansi, noNames.ansi)) {
      wrong.push_back("KESTRAVO.ANS not as it should be");
    }
    // The scratch files whose removal failed, one of each such bulletin,
    // and nothing else.
    std::vector<std::string> scratchWanted;
    if (want.plainScratchStays) scratchWanted.push_back(".KESTRAVO.ASC.");
    if (want.ansiScratchStays) scratchWanted.push_back(".KESTRAVO.ANS.");
    std::vector<std::string> scratchLeft;
    for (const std::string& name : got.scratchFiles) {
      scratchLeft.push_back(name.substr(0, std::string(".KESTRAVO.ASC.").size()));
    }
    std::sort(scratchLeft.begin(), scratchLeft.end());
    std::sort(scratchWanted.begin(), scratchWanted.end());
    if (scratchLeft != scratchWanted) {
      std::string left = "scratch files left:";
      for (const std::string& name : got.scratchFiles) left += " " + name;
      left += "; expected those of:";
      for (const std::string& prefix : scratchWanted) left += " " + prefix.substr(1, 12);
      wrong.push_back(left);
    }
    if (!scratchWanted.empty()) ++removalsFailed;
    if (!got.otherFiles.empty()) wrong.push_back("a stray file: " + got.otherFiles.front());
    if (got.users != users_) wrong.push_back("USERS.DAT changed");
    if (got.operations.size() < static_cast<std::size_t>(n) ||
        got.operations[static_cast<std::size_t>(n - 1)].kind != op.kind ||
        got.operations[static_cast<std::size_t>(n - 1)].error != error.number) {
      wrong.push_back("the faulted run took another path before operation N");
    }

    if (!wrong.empty()) {
      ++failures;
      std::string what;
      for (const std::string& w : wrong) what += "\n  " + w;
      ADD_FAILURE() << "operation " << n << " of " << operations << " ("
                    << FileOperationName(op.kind) << " " << op.path << ", " << PhaseName(phase)
                    << ") failing with " << error.number << " " << FailingName(failing) << ":"
                    << what;
    }
  }
  std::cout << "[ fault injection ] " << operations << " file operations per run, " << walked
            << " fault points walked with error " << error.number << " " << FailingName(failing)
            << "\n";
  RecordProperty("FileOperationsPerRun", operations);
  RecordProperty("FaultPointsWalked", walked);
  EXPECT_EQ(walked, operations);
  // Eight steps of the bulletins (write, start, flush, rename of each)
  // leave a scratch file when removals fail; from then on, so does the
  // ANSI scratch file's creation (the plain bulletin's wait after it fails).
  if (failing != Failing::kOnce) {
    EXPECT_EQ(removalsFailed, failing == Failing::kFromThenOn ? 9 : 8);
  }
}

// Every error the host layer gives, each failing in all three ways.
std::vector<WalkCase> WalkCases() {
  static const std::array<std::string, 8> names = {
      "FileNotFound", "PathNotFound", "TooManyOpenFiles", "AccessDenied",
      "BadHandle",    "DiskRead",     "DiskWrite",        "WriteProtected"};
  const std::pair<Failing, const char*> ways[] = {{Failing::kOnce, "Once"},
                                                  {Failing::kFromThenOn, "FromThenOn"},
                                                  {Failing::kOnceRemovalsToo, "OnceRemovalsToo"}};
  std::vector<WalkCase> cases;
  for (std::size_t i = 0; i < kErrors.size(); ++i) {
    for (const auto& [way, wayName] : ways) {
      cases.push_back(
          WalkCase{names[i] + std::to_string(kErrors[i].number) + wayName, kErrors[i], way});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Walk, FaultInjection, testing::ValuesIn(WalkCases()),
                         [](const testing::TestParamInfo<WalkCase>& c) { return c.param.name; });

}  // namespace
}  // namespace kestravo::test
