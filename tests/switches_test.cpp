/*
 * Checks how command line parameters change a session or end the run. The parameters go through
 * the early pass and then the late pass in one helper, which copies the results into a Session and
 * turns an OrderlyStop into an exit code. A recording console takes the place of the screen, so
 * the tests can compare the written text, the stop report and the buffering mode as well as the
 * session. One table covers the switches and their failures; separate tests hold the whole help
 * screen and the version line.
 */
#include "door/switches.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "door/run_end.h"
#include "tests/doubles/recording_console.h"

namespace kestravo {
namespace {

constexpr const char* kHelpFirstLine =
    " Valid command line switches for all doors written with PCEKiT Version 2.66";
constexpr const char* kError1 = "ERROR #1 Unknown or incorrect argument on command line.";
constexpr const char* kError2 = "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9";
// The help screen's last line names the manual as the host's users find it.
#ifdef _WIN32
constexpr const char* kManualLine = "The manual: KESTRAVO.TXT, beside kestravo.exe";
#else
constexpr const char* kManualLine = "The manual page: kestravo(1)";
#endif

// A row gives the leading values up to the last one that matters, and the defaults, a plain remote
// run, fill in the rest. A row with an exit code must also name a reportLine, because the test
// builds a string from it.
struct SwitchCase {
  std::vector<std::string> parameters;
  std::optional<int> exitCode;  // nothing: the run goes on
  int node = 0;
  const char* reportLine = nullptr;  // the ERROR line, or the help's first text line
  bool ansi = true, local = false, carrier = true, timeLimit = true, quiet = false, direct = true;
};

struct Outcome {
  std::optional<int> exitCode;
  Session session;
  test::RecordingConsole console;
};

// Both passes run inside one try, so a stop in either keeps what out already holds and skips the
// rest. exitCode stays empty when both return.
void RunPasses(const std::vector<std::string>& parameters, Outcome& out) {
  try {
    const EarlySwitches early = EarlySwitchPass(parameters, out.console);
    out.session.NodeNumber = early.NodeNumber;
    out.session.DirectScreenWrites = early.DirectScreenWrites;
    out.session.State.QuietLocal = early.QuietLocal;
    // As the drop file would leave them for a remote ANSI caller.
    out.session.State.AnsiEnabled = true;
    out.session.State.LocalMode = false;
    // LateSwitchPass finishes before ApplyLateSwitches is entered, so a stop thrown by the pass
    // leaves the State as set above.
    ApplyLateSwitches(out.session.State, LateSwitchPass(parameters, out.console));
  } catch (const OrderlyStop& stop) {
    out.exitCode = stop.exitCode();
  }
}

TEST(Switches, TableOfParameters) {
  // Parameters count from left to right: "-? foo" shows the help before foo is looked at, while
  // "foo -?" ends with error 1. Of two node switches the later wins, so "-N3 -N5" gives 5. "-NX"
  // goes on as node 0, but "-N35" and "-N:3" end with code 2.
  const SwitchCase cases[] = {
      {{}, std::nullopt},
      {{"-N3"}, std::nullopt, 3},
      {{"/n3"}, std::nullopt, 3},
      {{"-N3", "-N5"}, std::nullopt, 5},
      {{"-NX"}, std::nullopt, 0},
      {{"-N35"}, 2, 0, kError2},
      {{"-N:3"}, 2, 0, kError2},
      {{"-N"}, 2, 0, kError2},
      {{"X"}, 1, 0, kError1},
      {{"N3"}, 1, 0, kError1},
      {{"-"}, 1, 0, kError1},
      {{"-Z"}, std::nullopt},
      {{"-X"}, std::nullopt},
      {{"-Q", "-?"}, 0, 0, kHelpFirstLine},
      {{"-?", "foo"}, 0, 0, kHelpFirstLine},
      {{"foo", "-?"}, 1, 0, kError1},
      {{"--help"}, 0, 0, kHelpFirstLine},
      {{"-A"}, std::nullopt, 0, nullptr, false},
      {{"-Local"}, std::nullopt, 0, nullptr, true, true},
      {{"-c"}, std::nullopt, 0, nullptr, true, false, false},
      {{"-Tx"}, std::nullopt, 0, nullptr, true, false, true, false},
      {{"-q"}, std::nullopt, 0, nullptr, true, false, true, true, true},
      {{"/D"}, std::nullopt, 0, nullptr, true, false, true, true, false, false},
      {{"-A", "-A"}, std::nullopt, 0, nullptr, false},
  };
  for (const SwitchCase& c : cases) {
    std::string label;
    for (const auto& p : c.parameters) label += p + " ";
    SCOPED_TRACE("parameters: " + label);
    Outcome out;
    RunPasses(c.parameters, out);
    EXPECT_EQ(out.exitCode, c.exitCode);
    EXPECT_EQ(out.session.NodeNumber, c.node);
    if (c.exitCode) {
      if (*c.exitCode == 0) {
        // The line breaks on both sides make this match a whole line and not a part of a longer
        // one.
        EXPECT_NE(out.console.written.find(std::string("\r\n") + c.reportLine + "\r\n"),
                  std::string::npos);
        EXPECT_TRUE(out.console.stops.empty());
      } else {
        const std::vector<std::string> report = {
            "",
            "PCEKiT 2.66: Abnormal termination.",
            c.reportLine,
            "",
            "Use /? or -? for help with command line switches...",
            ""};
        EXPECT_EQ(out.console.stops, report);
        EXPECT_TRUE(out.console.written.empty());
      }
      // A stop may have come before the late switches were applied, so the remaining state is not
      // compared.
      continue;
    }
    EXPECT_EQ(out.session.State.AnsiEnabled, c.ansi);
    EXPECT_EQ(out.session.State.LocalMode, c.local);
    EXPECT_EQ(out.session.State.CarrierCheck, c.carrier);
    EXPECT_EQ(out.session.State.TimeLimitActive, c.timeLimit);
    EXPECT_EQ(out.session.State.QuietLocal, c.quiet);
    EXPECT_EQ(out.session.DirectScreenWrites, c.direct);
    // Turning direct writes off must also switch the console to unbuffered output, and no other
    // row may do so.
    EXPECT_EQ(out.console.unbuffered, !c.direct);
  }
}

TEST(Switches, HelpScreenWhole) {
  Outcome out;
  RunPasses({"-?"}, out);
  ASSERT_EQ(out.exitCode, 0);
  std::string credit =
      " " + std::string(25, '\xC4') + "[ KESTRAVO 1.0 by QUARNE 95 ]" + std::string(25, '\xC4');
  // Checks the expected text itself: 1 blank, 25 line characters, 29 of text and 25 more line
  // characters fill an 80-column row.
  ASSERT_EQ(credit.size(), 80u);
  EXPECT_EQ(out.console.written, "\r\n" + std::string(kHelpFirstLine) +
                                     "\r\n\r\n"
                                     " -A  Force no ANSI color switch\r\n"
                                     " -C  Force no carrier checking switch\r\n"
                                     " -D  Force no direct screen writes switch\r\n"
                                     " -L  Force local mode switch\r\n"
                                     " -N  Node number switch\r\n"
                                     " -T  Time limit override switch\r\n"
                                     " -Q  Local quiet mode switch\r\n"
                                     " -?  This help screen switch\r\n"
                                     "\r\n" +
                                     credit +
                                     "\r\n"
                                     "\r\n"
                                     " --help     This help screen\r\n"
                                     " --version  The program's name and version\r\n"
                                     " " +
                                     kManualLine + "\r\n");
}

TEST(Switches, VersionIsOneLine) {
  Outcome out;
  RunPasses({"--version"}, out);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.console.written, "kestravo " KESTRAVO_VERSION "\r\n");
}

}  // namespace
}  // namespace kestravo
