// tools/make_sample_bbs as a sysop uses it: its options, and the boards it
// makes run as the options say: a node of its own, a local logon, or a
// caller on the FOSSIL or the UART driver that receives the clear sequence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/read_until.h"
#include "tests/support/terminal_holder.h"

namespace kestravo::e2e {
namespace {

namespace fs = std::filesystem;

// The hex escape ends at the bracket, which is no hex digit, so these are four bytes: escape, [, 2
// and J, the ANSI code that erases the screen.
constexpr std::string_view kClearSequence = "\x1b[2J";
// Written by the test after the run, behind everything the run sent.
constexpr char kMarker = '\x7F';

// An exitCode of -1 means the shell did not exit normally; it lies outside 0 to 255, so no real
// exit status can be mistaken for it.
struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs make_sample_bbs (or `program`) with `args` (each quoted for the
// shell) in `scratch`.
ToolRun MakeSampleBbs(const std::vector<std::string>& args, const fs::path& scratch,
                      const std::string& program = KESTRAVO_MAKE_SAMPLE_BBS) {
  // The single quotes keep spaces and shell characters literal, so no path or argument may hold a
  // single quote itself. The cd comes first so that a relative directory such as "board" and both
  // capture files land in scratch.
  std::string command = std::string("cd '") + scratch.string() + "' && '" + program + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " >tool.out 2>tool.err";
  const int status = std::system(command.c_str());
  ToolRun run;
  // std::system gives a wait status, not an exit code, so a tool that exits with 2 reads as 2 only
  // after WEXITSTATUS has unpacked it.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadText(scratch / "tool.out");
  run.err = ReadText(scratch / "tool.err");
  // The captures are removed because callers check with fs::is_empty that the tool left nothing in
  // scratch.
  fs::remove(scratch / "tool.out");
  fs::remove(scratch / "tool.err");
  return run;
}

// A failed ASSERT_EQ returns from this helper alone, so the calling test still goes on to its
// read.
void SendMarker(int fd) { ASSERT_EQ(::write(fd, &kMarker, 1), 1); }

struct RefusedCase {
  std::string_view name;
  std::vector<std::string> args;
  std::string_view reason;  // in the message on standard error
};
KESTRAVO_PRINT_CASE_BY_NAME(RefusedCase)

const RefusedCase kRefused[] = {
    {"UnknownOption", {"--bogus", "board"}, "unknown option --bogus"},
    {"UnknownShortOption", {"-x", "board"}, "unknown option -x"},
    {"NoDirectory", {}, "no directory given"},
    {"TwoDirectories", {"board", "other"}, "one directory only"},
    {"RemoteWithoutDriver", {"--remote"}, "--remote needs a value"},
    {"RemoteOfNoDriver", {"--remote", "modem", "board"}, "fossil or uart"},
    {"PortWithoutUart", {"--port", "2", "board"}, "give --remote uart with it"},
    {"PortWithFossil", {"--remote", "fossil", "--port", "2", "board"}, "give --remote uart"},
    {"PortZero", {"--remote", "uart", "--port", "0", "board"}, "not a port from 1 to 8"},
    {"PortNine", {"--remote", "uart", "--port", "9", "board"}, "not a port from 1 to 8"},
    {"PortNotANumber", {"--remote", "uart", "--port", "1x", "board"}, "not a port"},
    {"NodeTen", {"--node", "10", "board"}, "not a node from 0 to 9"},
};

class SampleBbsRefuses : public testing::TestWithParam<RefusedCase> {};

// Exit code 2 marks a refused command line, as against 1 for a directory that already holds a
// board's file. A board named in these cases is relative and would appear in scratch, so the last
// check catches one made before the refusal.
TEST_P(SampleBbsRefuses, MakesNothingAndSaysWhy) {
  TempDir scratch;
  const ToolRun run = MakeSampleBbs(GetParam().args, scratch.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(GetParam().reason), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("usage: make_sample_bbs"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(scratch.path())) << "a refused run made something";
}

INSTANTIATE_TEST_SUITE_P(All, SampleBbsRefuses, testing::ValuesIn(kRefused), CaseName());

TEST(SampleBbs, HelpShowsTheOptionsAndMakesNothing) {
  TempDir scratch;
  // Help wins over the rest of the line: "--bogus --help" exits with 0 and an empty standard
  // error, though --bogus without it is refused with 2. The first list spells out its type so that
  // the loop's element type can be deduced.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"board", "--help"}, {"--bogus", "--help"}}) {
    const ToolRun run = MakeSampleBbs(args, scratch.path());
    EXPECT_EQ(run.exitCode, 0) << args[0];
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with("usage: make_sample_bbs")) << run.out;
    for (const char* option : {"--node", "--remote fossil", "--remote uart", "--port", "--help"}) {
      EXPECT_NE(run.out.find(option), std::string::npos) << option << " not in the help";
    }
    EXPECT_TRUE(fs::is_empty(scratch.path())) << "--help made something";
  }
}

// Installed as kestravo-sample-board (kestravo-sample-board.exe for
// Windows), the tool names itself so in its usage and its messages.
TEST(SampleBbs, NamesItselfAsItWasStarted) {
  for (const char* installed : {"kestravo-sample-board", "kestravo-sample-board.exe"}) {
    SCOPED_TRACE(installed);
    TempDir scratch;
    const fs::path bin = scratch.path() / "bin";
    const fs::path work = scratch.path() / "work";
    fs::create_directories(bin);
    fs::create_directories(work);
    // The link lets the tool be started under another name without a copy of the binary.
    fs::create_symlink(KESTRAVO_MAKE_SAMPLE_BBS, bin / installed);

    const ToolRun help = MakeSampleBbs({"--help"}, work, (bin / installed).string());
    EXPECT_EQ(help.exitCode, 0);
    // The space straight after the name matters: a tool that kept the ending would print
    // "kestravo-sample-board.exe [--node N]" and fail here, as would one that printed the
    // directory it was started from.
    EXPECT_TRUE(help.out.starts_with("usage: kestravo-sample-board [--node N]")) << help.out;
    const ToolRun refused = MakeSampleBbs({"--bogus", "board"}, work, (bin / installed).string());
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.starts_with("kestravo-sample-board: unknown option --bogus\n"
                                        "usage: kestravo-sample-board "))
        << refused.err;
  }
}

// A directory that already holds a file of the board's names, in any case,
// is left as it is: the tool replaces no board's files.
struct ExistingCase {
  std::string_view name;
  std::vector<std::string> args;
  // Put into the board's directory before the run; the message must repeat it in this same case.
  std::string_view existing;
};
KESTRAVO_PRINT_CASE_BY_NAME(ExistingCase)

const ExistingCase kExisting[] = {
    {"UserFile", {}, "USERS.DAT"},
    {"UserFileInLowerCase", {}, "users.dat"},
    {"DropFileOfTheNode", {"--node", "3"}, "PCEDOOR.DA3"},
    {"ConfigurationInMixedCase", {}, "Express.Cf0"},
};

class SampleBbsLeavesABoardAlone : public testing::TestWithParam<ExistingCase> {};

TEST_P(SampleBbsLeavesABoardAlone, MakesNothingAndNamesTheFile) {
  TempDir scratch;
  const fs::path board = scratch.path() / "board";
  fs::create_directories(board);
  const fs::path existing = board / GetParam().existing;
  const std::string bytes = "the board's own file\r\n";
  {
    // The inner block closes the stream, so the bytes are written out before the tool looks at the
    // directory.
    std::ofstream out(existing, std::ios::binary);
    out << bytes;
  }
  std::vector<std::string> args = GetParam().args;
  args.push_back(board.string());

  const ToolRun run = MakeSampleBbs(args, scratch.path());

  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(existing.string() + " is there already"), std::string::npos) << run.err;
  EXPECT_EQ(ReadText(existing), bytes);
  // A directory_iterator leaves out "." and "..", so a count of 1 is the existing file alone.
  EXPECT_EQ(std::distance(fs::directory_iterator(board), fs::directory_iterator()), 1)
      << "the refused run made a file beside it";
}

INSTANTIATE_TEST_SUITE_P(All, SampleBbsLeavesABoardAlone, testing::ValuesIn(kExisting),
                         CaseName());

// Make has the tool build a board and Run starts the door on it, so a test calls Make first. The
// tool has to create home_ itself, while bulletins_ exists before either call.
class SampleBoard : public testing::Test {
 protected:
  // Makes the board with `args` before its directory, or fails the test.
  void Make(std::vector<std::string> args) {
    args.push_back(home_.string());
    const ToolRun run = MakeSampleBbs(args, scratch_.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    made_ = run.out;
  }
  // The descriptor in input serves as the run's standard input; -1 hands over none of the test's
  // own.
  RunResult Run(std::vector<std::string> args, int input = -1) {
    return RunKestravo({std::move(args), home_.string(), bulletins_, input});
  }

  // Declared first because home_ and bulletins_ are initialised from its path, and members are
  // built in the order of their declaration.
  TempDir scratch_;
  fs::path home_ = scratch_.path() / "bbs";
  fs::path bulletins_ = [this] {
    const fs::path dir = scratch_.path() / "bulletins";
    fs::create_directories(dir);
    return dir;
  }();
  std::string made_;
};

TEST_F(SampleBoard, ANodeOfItsOwnGivesTheSameBulletinsAsNodeZero) {
  Make({"--node", "7"});
  EXPECT_NE(made_.find("PCEDOOR.DA7 and EXPRESS.CF7 for node 7: a local logon"), std::string::npos)
      << made_;
  EXPECT_FALSE(fs::exists(home_ / "PCEDOOR.DA0"));
  const RunResult run = Run({"-N7"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");

  // The reference is a second board, made without options and run without switches. Its own
  // directory keeps the two runs, which write the same file names, from overwriting each other.
  TempDir zero;
  const fs::path zeroHome = zero.path() / "bbs";
  ASSERT_EQ(MakeSampleBbs({zeroHome.string()}, zero.path()).exitCode, 0);
  const RunResult plain = RunKestravo({{}, zeroHome.string(), zero.path()});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  for (const char* name : {"KESTRAVO.ASC", "KESTRAVO.ANS"}) {
    EXPECT_TRUE(SameBytes(name, ReadText(bulletins_ / name), ReadText(zero.path() / name)));
  }
}

TEST_F(SampleBoard, FossilCallerOnStandardInputReceivesTheClearSequence) {
  Make({"--remote", "fossil"});
  std::array<int, 2> ends{-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);

  const RunResult run = Run({}, ends[0]);
  // The test still holds ends[0], so the far side sees no end of file when the run exits. The
  // marker, written through the same end, arrives after the run's bytes and tells ReadUntil where
  // to stop.
  SendMarker(ends[0]);
  const std::string received = test::ReadUntil(ends[1], kMarker);
  ::close(ends[0]);
  ::close(ends[1]);

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(received, kClearSequence);
  EXPECT_TRUE(fs::is_regular_file(bulletins_ / "KESTRAVO.ASC"));
}

TEST_F(SampleBoard, FossilCallerWithoutASocketIsNoDriver) {
  Make({"--remote", "fossil"});
  const RunResult run = Run({});
  // The board expects a FOSSIL caller but the run gets no socket, which ends in 134, while a UART
  // port that cannot be opened gives 202.
  EXPECT_EQ(run.exitCode, 134) << run.err;
  EXPECT_NE(run.err.find("Failed to open port"), std::string::npos) << run.err;
}

TEST_F(SampleBoard, UartCallerOnTheNamedPortReceivesTheClearSequence) {
  // Node and port differ, so a tool that mixed them up would send the run to COM2, which is not
  // linked here.
  Make({"--node", "2", "--remote", "uart", "--port", "3"});
  EXPECT_NE(made_.find("the UART driver, COM3"), std::string::npos) << made_;
  test::PseudoTerminalPair line;
  fs::create_symlink(line.slaveName(), home_ / "COM3");

  const RunResult run = Run({"-N2"});
  // The marker goes in on the slave side, where the run wrote too, so the master reads both in
  // order.
  SendMarker(line.slave());
  const std::string received = test::ReadUntil(line.master(), kMarker);

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(received, kClearSequence);
}

TEST_F(SampleBoard, UartCallerOnAnotherPortIsNotOnTheLinkedOne) {
  Make({"--remote", "uart", "--port", "2"});
  test::PseudoTerminalPair line;
  // COM1 leads to a working terminal and COM2 to a device that is not there. A run that ignored
  // the board's port 2 and took COM1 would exit with 0 and send the clear sequence.
  fs::create_symlink(line.slaveName(), home_ / "COM1");
  fs::create_symlink("/nonexistent/ttyUSB9", home_ / "COM2");

  const RunResult run = Run({});
  SendMarker(line.slave());
  const std::string received = test::ReadUntil(line.master(), kMarker);

  EXPECT_EQ(run.exitCode, 202) << run.err;
  // The marker went through COM1's line, so an empty result means that nothing came before it.
  EXPECT_EQ(received, "");
}

}  // namespace
}  // namespace kestravo::e2e
