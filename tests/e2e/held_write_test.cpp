// A run as root in a bulletin directory of the BBS account, whose plain
// bulletin that account has put in the way as a file that takes nothing: a
// FIFO it keeps full and never reads, or a terminal of its own whose output
// it has stopped. A stop request or a hangup still ends the run, promptly,
// with its code: the write waits where the signals come in, and gives up
// once one has come. The session files are written back; the run ends at
// that bulletin, so the ANSI one is never written.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "tests/e2e/real_fault_test.h"
#include "tests/support/test_account.h"

namespace kestravo::e2e {
namespace {

namespace fs = std::filesystem;

enum class InTheWay { kFullFifo, kStoppedTerminal };

struct HeldCase {
  const char* name;
  InTheWay inTheWay;
  int signal;
  int exitCode;
  const char* err;
};

class HeldWriteTest : public RealFaultTest, public testing::WithParamInterface<HeldCase> {};

TEST_P(HeldWriteTest, AStopStillEndsTheRunWithItsCode) {
  if (!RunningAsRoot()) GTEST_SKIP() << "runs as root against another account";
  const HeldCase& c = GetParam();
  const test::TestAccount bbs("bbs");
  WriteSomeHome();
  bbs.Give(home());
  bbs.Give(work());
  std::optional<FifoGate> fifo;
  std::optional<StoppedPseudoTerminal> terminal;
  if (c.inTheWay == InTheWay::kFullFifo) {
    fifo.emplace(Plain());
    bbs.Give(Plain());
  } else {
    terminal.emplace(Plain());
    bbs.Give(Plain());
    bbs.Give(terminal->slaveName());
  }

  RunningKestravo running({{}, home().string(), work()});
  // The test's own descriptors of the terminal are in the fork until the
  // program starts: the run is at its bulletin once it has its handlers.
  ASSERT_TRUE(WaitUntil([&] {
    return CatchesSignals(running.pid(), {SIGHUP, SIGINT, SIGTERM}) &&
           HasOpenForWriting(running.pid(), Plain());
  })) << "the run never came to its plain bulletin";
  ASSERT_EQ(kill(running.pid(), c.signal), 0);
  const BoundedRun run = running.Wait();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  EXPECT_EQ(run.err, c.err);
  EXPECT_TRUE(BannerOnly(run));
  EXPECT_TRUE(SessionFilesWrittenBack(run));
  EXPECT_FALSE(fs::exists(Ansi()));
}

constexpr const char* kNoCarrier = "No carrier..., Exiting with error level 99.\n";

const HeldCase kHeldCases[] = {
    {"FullFifoSigterm", InTheWay::kFullFifo, SIGTERM, 143, ""},
    {"FullFifoSigint", InTheWay::kFullFifo, SIGINT, 130, ""},
    {"FullFifoSighup", InTheWay::kFullFifo, SIGHUP, 99, kNoCarrier},
    {"StoppedTerminalSigterm", InTheWay::kStoppedTerminal, SIGTERM, 143, ""},
    {"StoppedTerminalSigint", InTheWay::kStoppedTerminal, SIGINT, 130, ""},
    {"StoppedTerminalSighup", InTheWay::kStoppedTerminal, SIGHUP, 99, kNoCarrier},
};

INSTANTIATE_TEST_SUITE_P(Accounts, HeldWriteTest, testing::ValuesIn(kHeldCases), CaseName());

}  // namespace
}  // namespace kestravo::e2e
