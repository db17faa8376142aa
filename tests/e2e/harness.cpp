/*
 * Starts the kestravo binary in a child process with a bare environment and compares what it
 * prints and writes with expected bytes. RunKestravo reads the clock, lets StartKestravo fork,
 * waits for the child, reads the clock again and loads the captured streams into a RunResult.
 * Those two readings must enclose the whole run, because DropFileWrittenBack takes from them how
 * far MinutesLeft may have fallen. The file checks end in SameBytes, which returns a gtest result
 * that locates the first difference.
 */
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "tests/support/report_lines.h"

#ifndef KESTRAVO_BINARY
#error "KESTRAVO_BINARY must name the kestravo binary"
#endif

namespace kestravo::e2e {
namespace {

using test::ThrowErrno;

// Counts pieces, not bytes: Repeat(kHorizontal, 36) fills 36 columns but is 108 bytes long, as
// U+2500 takes three bytes in UTF-8.
std::string Repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Code page 437's box characters as the console shows them (UTF-8).
constexpr std::string_view kHorizontal = "\u2500";

// Shows bytes as text with everything outside printable ASCII escaped.
std::string Escaped(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (char c : bytes) {
    // Where char is signed, bytes from 0x80 up are negative; without the cast the shift below
    // would give a negative index into kHex.
    const auto byte = static_cast<unsigned char>(c);
    // Doubled so that a backslash followed by "n" in the data cannot be mistaken for an escaped
    // LF.
    if (byte == '\\') {
      shown += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '\n') {
      shown += "\\n";
    } else {
      shown += "\\x";
      // High nibble first: 0x1B is shown as \x1B.
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0F];
    }
  }
  return shown;
}

// The view borrows the buffer of `bytes`, so it holds only while that object lives and is not
// resized.
std::string_view AsText(const fixture::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// UTF-8 decoded to code points; a malformed byte stands for itself.
std::u32string CodePoints(std::string_view text) {
  std::u32string points;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    char32_t point = lead;
    // Tested from the highest lead down, because 0xF0 would also pass the lower tests. A stray
    // continuation byte (0x80 to 0xBF) passes none and keeps length 1.
    if (lead >= 0xF0) {
      length = 4;
      point = lead & 0x07U;
    } else if (lead >= 0xE0) {
      length = 3;
      point = lead & 0x0FU;
    } else if (lead >= 0xC0) {
      length = 2;
      point = lead & 0x1FU;
    }
    // A sequence that the end of the text cuts short goes to the else branch, so text[i + k] stays
    // in range and the loop still advances by one byte.
    if (length > 1 && i + length <= text.size()) {
      for (std::size_t k = 1; k < length; ++k) {
        // Each continuation byte adds six bits: E2 94 82 goes 0x2, 0x94, 0x2502, the vertical
        // frame character.
        point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
      }
    } else {
      length = 1;
      point = lead;
    }
    points += point;
    i += length;
  }
  return points;
}

}  // namespace

std::string KestravoPath() {
  char resolved[PATH_MAX];
  // The child changes directory before execve, so a relative path would be looked up in the run's
  // workDir; realpath makes it absolute here in the parent.
  if (realpath(KESTRAVO_BINARY, resolved) == nullptr) ThrowErrno(KESTRAVO_BINARY);
  return resolved;
}

ClockReading ReadClock() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_hour, local.tm_min};
}

int MinutesBetween(const ClockReading& from, const ClockReading& to) {
  const int minutes = (to.hour * 60 + to.minute) - (from.hour * 60 + from.minute);
  // Adding a day keeps the remainder from going negative: 23:58 to 00:03 is 3 - 1438 = -1435,
  // which becomes 5. Whole days are lost, so readings 24 hours apart count as 0.
  return (minutes + 1440) % 1440;
}

pid_t StartKestravo(const RunOptions& options, const std::filesystem::path& captureDir) {
  const std::string binary = options.binary.empty() ? KestravoPath() : options.binary;
  const std::string outPath = (captureDir / "stdout").string();
  const std::string errPath = (captureDir / "stderr").string();
  const std::string workDir = options.workDir.string();

  // Everything the child needs is prepared before the fork: after it, only
  // async-signal-safe calls are made.
  std::vector<std::string> argStrings{binary};
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envStrings;
  // An optional holding an empty string still defines the variable, as "PCEXPRESS=", which differs
  // from nullopt.
  if (options.pcexpress) envStrings.push_back("PCEXPRESS=" + *options.pcexpress);
  // Passed on so that local time in the child is worked out in the same zone as in ReadClock.
  if (const char* tz = std::getenv("TZ")) envStrings.push_back(std::string("TZ=") + tz);
  std::vector<char*> argv;
  // The pointers lead into the strings themselves, so both string vectors must be complete by now:
  // a later push_back could move the strings and leave the pointers dangling.
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& env : envStrings) envp.push_back(env.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) ThrowErrno("fork");
  if (pid == 0) {
    // The files are opened before the chdir below, so a relative captureDir is taken from the
    // caller's directory, not from workDir.
    const int in = options.stdinFd >= 0 ? options.stdinFd : open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || chdir(workDir.c_str()) != 0 || dup2(in, 0) < 0 ||
        dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      // _exit skips the exit handlers and stdio buffers copied from the test process, which would
      // otherwise run or be flushed twice. The caller sees a failed set-up as exit code 126 and a
      // failed execve as 127.
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

RunResult RunKestravo(const RunOptions& options) {
  TempDir capture;
  RunResult result;
  result.before = ReadClock();
  const pid_t pid = StartKestravo(options, capture.path());
  int status = 0;
  rusage usage{};
  // wait4 gives the resource usage of this one child, where getrusage would give the peak over all
  // children waited for so far. A signal may interrupt the wait, which then starts again.
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) ThrowErrno("wait4");
  }
  result.after = ReadClock();
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  // Linux counts ru_maxrss in KiB, so no conversion is needed.
  result.maxRssKiB = usage.ru_maxrss;
  result.out = ReadText(capture.path() / "stdout");
  result.err = ReadText(capture.path() / "stderr");
  return result;
}

testing::AssertionResult SameBytes(std::string_view what, std::string_view actual,
                                   std::string_view expected) {
  if (actual == expected) return testing::AssertionSuccess();
  std::size_t offset = 0;
  // When one side is a prefix of the other, the loop stops at the shorter size and that side is
  // shown as "<end>".
  while (offset < actual.size() && offset < expected.size() && actual[offset] == expected[offset]) {
    ++offset;
  }
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (expected[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  constexpr std::size_t kContext = 24;
  // Guards the unsigned subtraction, which would wrap for an offset below 24.
  const std::size_t from = offset > kContext ? offset - kContext : 0;
  // offset is at most the size of either side, so both cuts are in range.
  auto around = [&](std::string_view bytes) {
    const std::string after =
        offset < bytes.size() ? Escaped(bytes.substr(offset, kContext)) : std::string("<end>");
    return Escaped(bytes.substr(from, offset - from)) + " >>> " + after;
  };
  return testing::AssertionFailure()
         << what << " differs at offset " << offset << " (line " << line << ", column "
         << offset - lineStart + 1 << "); sizes actual " << actual.size() << ", expected "
         << expected.size() << "\n  expected: " << around(expected)
         << "\n  actual:   " << around(actual);
}

testing::AssertionResult SameBytes(std::string_view what, const fixture::Bytes& actual,
                                   const fixture::Bytes& expected) {
  return SameBytes(what, AsText(actual), AsText(expected));
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

testing::AssertionResult DropFileWrittenBack(const fixture::Bytes& actual,
                                             const fixture::Bytes& original, const RunResult& run) {
  constexpr std::size_t kAt = fixture::kDropMinutesLeftOffset;
  fixture::Bytes expected = original;
  // Grows short records only; a longer file keeps its tail in `expected`, so those bytes are
  // compared too.
  if (expected.size() < fixture::kDropFileSize) expected.resize(fixture::kDropFileSize, 0);
  // ReadI16 below needs both bytes of MinutesLeft to be present in `actual`.
  if (actual.size() < kAt + 2) {
    return testing::AssertionFailure() << "drop file has " << actual.size() << " bytes";
  }
  // The session clock runs from the read of the drop file to the write-back,
  // both inside the readings, so it counts at most the minutes between them.
  const int start = fixture::ReadI16(expected, kAt);
  const int written = fixture::ReadI16(actual, kAt);
  const int elapsed = MinutesBetween(run.before, run.after);
  bool allowed = false;
  for (int k = 0; k <= elapsed; ++k) {
    // With 60 at the start and 2 minutes elapsed, 60, 59 and 58 pass. The cast wraps as a 16-bit
    // field does, so one below -32768 is 32767.
    allowed = allowed || static_cast<std::int16_t>(start - k) == written;
  }
  if (!allowed) {
    return testing::AssertionFailure()
           << "MinutesLeft written back as " << written << ", started at " << start << " and "
           << elapsed << " minute(s) passed on the clock";
  }
  // MinutesLeft has been judged by now, so the written value goes into `expected` and the final
  // comparison covers every other byte exactly.
  fixture::PutU16(expected, kAt, static_cast<std::uint16_t>(written));
  return SameBytes("drop file", actual, expected);
}

testing::AssertionResult ConfigWrittenBack(const fixture::Bytes& actual,
                                           const fixture::Bytes& original) {
  fixture::Bytes expected = original;
  if (expected.size() < fixture::kSystemConfigSize) {
    expected.resize(fixture::kSystemConfigSize, 0);
  }
  return SameBytes("configuration", actual, expected);
}

testing::AssertionResult BulletinsShow(const std::filesystem::path& workDir,
                                       const ExpectedTally& tally) {
  // Checked ahead of the contents, so that a missing bulletin is a named failure and not an
  // exception from ReadText.
  for (const char* name : {"KESTRAVO.ASC", "KESTRAVO.ANS"}) {
    if (!std::filesystem::exists(workDir / name)) {
      return testing::AssertionFailure() << name << " was not written";
    }
  }
  testing::AssertionResult plain =
      SameBytes("KESTRAVO.ASC", ReadText(workDir / "KESTRAVO.ASC"), ExpectedPlainBulletin(tally));
  if (!plain) return plain;
  return SameBytes("KESTRAVO.ANS", ReadText(workDir / "KESTRAVO.ANS"), ExpectedAnsiBulletin(tally));
}

testing::AssertionResult StartsWithBanner(const std::string& out, std::string* rest) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    const std::size_t end = out.find('\n', at);
    if (end == std::string::npos) {
      return testing::AssertionFailure()
             << "console output ends inside the banner, after " << i << " lines:\n"
             << out;
    }
    lines.push_back(out.substr(at, end - at));
    // Steps over the LF; after the sixth round `at` is where the text for `rest` begins.
    at = end + 1;
  }
  // Both frame lines are 79 characters wide: 1 + 36 + 6 + 35 + 1 for the top and 1 + 38 + 2 + 37 +
  // 1 for the bottom.
  const std::vector<std::string> fixedLines = {
      std::string(37, ' ') + "______",
      "\u250C" + Repeat(kHorizontal, 36) + "\\    /" + Repeat(kHorizontal, 35) + "\u2510",
      "",  // line 3, checked by columns below
      "\u2514" + Repeat(kHorizontal, 38) + "\\/" + Repeat(kHorizontal, 37) + "\u2518",
      "",
      "ALL WORK DONE. THX FOR USiNG THiS PRODUCT.",
  };
  for (std::size_t i = 0; i < 6; ++i) {
    if (i != 2 && lines[i] != fixedLines[i]) {
      return testing::AssertionFailure() << "banner line " << i + 1 << " is \"" << lines[i]
                                         << "\", expected \"" << fixedLines[i] << "\"";
    }
  }
  // Columns are characters, not bytes: with an ASCII credit the 79 columns take 83 bytes, as each
  // frame character needs three.
  const std::u32string line3 = CodePoints(lines[2]);
  // Comes to 62 characters: 16 up to the version, 22 spaces, 4 for the V and 20 spaces. The credit
  // therefore starts at index 62.
  const std::u32string head =
      CodePoints("\u2502  KESTRAVO v1.0" + std::string(22, ' ') + "\\  /" + std::string(20, ' '));
  bool creditPrintable = line3.size() == 79;
  // Entered only when the line has 79 characters, which keeps the index in range.
  for (std::size_t i = 62; creditPrintable && i < 78; ++i) {
    creditPrintable = line3[i] >= 0x20 && line3[i] != 0x7F;
  }
  // The size test must come first, since line3[78] relies on it.
  if (line3.size() != 79 || line3.substr(0, 62) != head || line3[78] != U'\u2502' ||
      !creditPrintable) {
    return testing::AssertionFailure()
           << "banner line 3 is \"" << lines[2] << "\" (" << line3.size()
           << " characters); expected the frame, \"KESTRAVO v1.0\" at column 4, the V at "
              "columns 39 and 42, a 16-character credit at columns 63-78 and the frame at 79";
  }
  // Left untouched on failure, so a caller should use `rest` only after a success.
  if (rest != nullptr) *rest = out.substr(at);
  return testing::AssertionSuccess();
}

std::string ErrorReport(std::string_view description) {
  std::string report;
  // Uses the same resolved path that StartKestravo gives the child as argv[0] when options.binary
  // is empty.
  for (const std::string& line : test::ErrorReportLines(KestravoPath(), description, kHorizontal)) {
    report += line + "\n";
  }
  return report;
}

}  // namespace kestravo::e2e
