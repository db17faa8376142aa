// Real faults under the real binary, shared by the fault tests of each kind
// (tests/e2e/*_faults_test.cpp): a BBS home whose session files show a
// write-back, the error lines the runs report, and the checks of a run's
// end. Every run is bounded in time: a run that hangs is killed and fails
// its test.
//
// Cases that need root (mounts in a private mount namespace of the test
// process, which its runs inherit) skip themselves when the tests do not run
// as root.
#pragma once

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

using fixture::Bytes;
using fixture::TypeCount;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Failure messages name a case of a table by its name. The template stands
// in the unnamed namespace, where each fault test declares its cases, so
// that GoogleTest finds it beside them.
namespace {
template <typename Case>
requires requires(const Case& c) { c.name; }
KESTRAVO_PRINT_CASE_BY_NAME(Case)
}  // namespace

// One page of a tmpfs.
inline constexpr std::size_t kPage = 4096;

inline const std::vector<TypeCount> kUsers{{2, 3}, {5, 1}, {9, 4}, {0, 2}};
inline constexpr std::string_view kEarlierBulletin = "a bulletin of an earlier run\r\n";

inline constexpr const char* kDiskWriteError = "  I/O ERROR: Disk write error";
inline constexpr const char* kWriteProtected = "  CRITICAL ERROR: Disk is write-protected";
inline constexpr const char* kAccessDenied = "  DOS ERROR: File access denied";
inline constexpr const char* kFileNotFound = "  DOS ERROR: File not found";
inline constexpr const char* kPathNotFound = "  DOS ERROR: Path not found";
inline constexpr const char* kCutRecord =
    "  I/O ERROR: Disk read error, read past eof on Typed File";

// Why a test that mounts file systems cannot run here, or nothing when it can.
inline std::optional<std::string> NoMounts() {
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
inline testing::AssertionResult Reported(const RunResult& run, std::string_view description) {
  std::string report;
  testing::AssertionResult banner = StartsWithBanner(run.out, &report);
  if (!banner) return banner;
  return SameBytes("error report", report, ErrorReport(description));
}

// True when `diagnostic` is the line before the termination's for a
// failure of call(subject): the file's full path (a relative subject is
// taken from the run's own directory), then the call and why; for a name
// the run refused, "refused" and why; for the console, standard output.
inline bool NamesTheFailure(const std::string& diagnostic, std::string_view call,
                            std::string_view subject) {
  const std::string lead = "kestravo: ";
  if (subject == "console") {
    return diagnostic.starts_with(lead + "standard output: " + std::string(call) + ": ");
  }
  for (const std::string& after : {std::string(call) + ": ", std::string("refused: ")}) {
    const std::string named = std::string(subject) + ": " + after;
    const std::size_t at = diagnostic.find(named);
    if (at == std::string::npos || diagnostic.size() == at + named.size()) continue;
    if (subject.starts_with("/")
            ? at == lead.size()
            : diagnostic.starts_with(lead + "/") && diagnostic[at - 1] == '/') {
      return true;
    }
  }
  return false;
}

// The end of a run that the run-time error of `description` ended: the
// error's number as the exit code, and on standard error two lines: one
// naming the file, the call and why, then the termination's one line.
inline testing::AssertionResult EndedWithError(const RunResult& run, std::string_view description) {
  static const std::pair<std::string_view, int> kNumbers[] = {
      {kDiskWriteError, 101}, {kWriteProtected, 150}, {kAccessDenied, 5},
      {kFileNotFound, 2},     {kPathNotFound, 3},     {kCutRecord, 100},
  };
  int number = -1;
  for (const auto& [text, n] : kNumbers) {
    if (text == description) number = n;
  }
  const auto failed = [&] {
    return testing::AssertionFailure()
           << "exit code " << run.exitCode << ", expected " << number << "; stderr: " << run.err;
  };
  const std::string line = "Runtime error " + std::to_string(number) + " at ";
  const std::size_t first = run.err.find('\n');
  if (run.exitCode != number || first == std::string::npos ||
      run.err.find('\n', first + 1) != run.err.size() - 1) {
    return failed();
  }
  const std::string diagnostic = run.err.substr(0, first);
  const std::string termination = run.err.substr(first + 1, run.err.size() - first - 2);
  // "Runtime error N at call(subject)."
  const std::size_t open = termination.find('(');
  if (termination.rfind(line, 0) != 0 || open == std::string::npos ||
      !termination.ends_with(").")) {
    return failed();
  }
  const std::string call = termination.substr(line.size(), open - line.size());
  const std::string subject = termination.substr(open + 1, termination.size() - open - 3);
  if (NamesTheFailure(diagnostic, call, subject)) return testing::AssertionSuccess();
  return failed() << " (no line naming the file, the call and why before the termination's)";
}

// The console of a run with no run-time error: the banner alone.
inline testing::AssertionResult BannerOnly(const RunResult& run) {
  std::string rest;
  testing::AssertionResult banner = StartsWithBanner(run.out, &rest);
  if (!banner) return banner;
  if (!rest.empty()) return testing::AssertionFailure() << "after the banner:\n" << rest;
  return testing::AssertionSuccess();
}

}  // namespace kestravo::e2e
