// Signals while the real binary waits on a full line to the caller.
#include "tests/e2e/real_fault_test.h"
#include "tests/support/caller_home.h"

namespace kestravo::e2e {
namespace {

// Signals while the door waits on a full line. The caller's side of the line
// takes nothing, so the door's very first byte (the clear-screen sequence)
// finds no room and the door waits in its time slices; the signal comes once
// the door has its handlers and sleeps there. USERS.DAT is missing, so that a
// run that goes on would end in the error report, whose first text checks
// the carrier.
//
// A full line is made so that it stays full: a pseudo-terminal whose caller
// has stopped the output (XOFF, never followed by XON), and a socket whose
// caller never reads (a stream socket's queued bytes stay charged to the
// sender until they are read). A pseudo-terminal filled with bytes would
// not do: the kernel moves them on to the other side's read buffer in the
// background, and room may open again after the test found it full.

enum class Driver { kUart, kFossil };

// A stream socketpair whose door end has a small send buffer, filled up; the
// caller's end is never read.
class FullSocketLine {
 public:
  FullSocketLine() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_.data()) != 0) {
      throw std::runtime_error("socketpair");
    }
    const int small = 4096;
    setsockopt(ends_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string block(1024, 'L');
    for (std::size_t chunk : {block.size(), std::size_t{1}}) {
      while (send(ends_[0], block.data(), chunk, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
      }
    }
  }
  ~FullSocketLine() {
    close(ends_[0]);
    close(ends_[1]);
  }
  FullSocketLine(const FullSocketLine&) = delete;
  FullSocketLine& operator=(const FullSocketLine&) = delete;

  int door() const { return ends_[0]; }

 private:
  std::array<int, 2> ends_{-1, -1};
};

struct SignalCase {
  const char* name;
  Driver driver;
  int signal;
  bool usersFile;  // USERS.DAT there: the run has no text left to send
  int exitCode;
  const char* err;
};

class SignalTest : public RealFaultTest, public testing::WithParamInterface<SignalCase> {};

// SIGTERM and SIGINT end the run through the exit procedure with 143 and
// 130; SIGHUP is a lost carrier, noticed at the next text (the error report)
// and ending the run with 99. In every case the session files are written
// back. A hangup with no text left to send does not stop the run: it
// completes, as a run whose caller hung up after the clear-screen would.
TEST_P(SignalTest, SessionFilesAreWrittenBackAndTheExitCodeIsDocumented) {
  const SignalCase& c = GetParam();
  fixture::BbsHome bbs;
  bbs.dropFile =
      test::CallerOnCom1(c.driver == Driver::kFossil ? test::kFossilDriver : test::kUartDriver);
  WriteSomeHome(bbs);
  if (!c.usersFile) std::filesystem::remove(home() / "USERS.DAT");
  std::optional<StoppedPseudoTerminal> terminal;
  std::optional<FullSocketLine> socket;
  int input = -1;
  if (c.driver == Driver::kUart) {
    terminal.emplace(home() / "COM1");
  } else {
    socket.emplace();
    input = socket->door();
  }

  RunningKestravo running({{}, home().string(), work(), input});
  ASSERT_TRUE(WaitUntil([&] {
    return CatchesSignals(running.pid(), {SIGHUP, SIGINT, SIGTERM}) && SleepsInAWait(running.pid());
  })) << "the run never waited on the line";
  ASSERT_EQ(kill(running.pid(), c.signal), 0);
  const BoundedRun run = running.Wait();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  // A hangup noticed while the missing user file was being reported: the
  // report stops, and the log still names the failed call.
  const std::string users = (home() / "USERS.DAT").string();
  const std::string failedCall = c.exitCode == 99 ? "kestravo: " + users +
                                                        ": open: no such file or directory\n"
                                                        "Runtime error 2 at open(" +
                                                        users + ").\n"
                                                  : "";
  EXPECT_EQ(run.err, c.err + failedCall);
  EXPECT_TRUE(BannerOnly(run));
  EXPECT_TRUE(SessionFilesWrittenBack(run));
  if (c.usersFile) {
    EXPECT_TRUE(BulletinsShow(work(), Tally()));
  } else {
    EXPECT_FALSE(std::filesystem::exists(Plain()));
  }
}

constexpr const char* kNoCarrier = "No carrier..., Exiting with error level 99.\n";

const SignalCase kSignalCases[] = {
    {"UartSigterm", Driver::kUart, SIGTERM, false, 143, ""},
    {"UartSigint", Driver::kUart, SIGINT, false, 130, ""},
    {"UartSighup", Driver::kUart, SIGHUP, false, 99, kNoCarrier},
    {"UartSighupWithNoTextLeft", Driver::kUart, SIGHUP, true, 0, ""},
    {"FossilSigterm", Driver::kFossil, SIGTERM, false, 143, ""},
    {"FossilSigint", Driver::kFossil, SIGINT, false, 130, ""},
    {"FossilSighup", Driver::kFossil, SIGHUP, false, 99, kNoCarrier},
    {"FossilSighupWithNoTextLeft", Driver::kFossil, SIGHUP, true, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, testing::ValuesIn(kSignalCases), CaseName());

// A stop request while the run writes its bulletins, after the door's last
// look before them: the plain bulletin is a FIFO whose pipe is full, so the
// run is held in that write when the request arrives. Once the test drains
// the FIFO, the run completes its bulletins and the write-back and ends with
// the request's code.
TEST_F(RealFaultTest, StopRequestDuringTheBulletinWritesIsNotLost) {
  const struct {
    const char* name;
    int signal;
    int exitCode;
  } cases[] = {{"Termination", SIGTERM, 143}, {"Interrupt", SIGINT, 130}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSomeHome();
    std::filesystem::remove(Plain());
    std::filesystem::remove(Ansi());
    FifoGate gate(Plain());

    RunningKestravo running({{}, home().string(), work()});
    ASSERT_TRUE(WaitUntil([&] { return HasOpenForWriting(running.pid(), Plain()); }))
        << "the run never came to its plain bulletin";
    ASSERT_EQ(kill(running.pid(), c.signal), 0);
    const std::string plain = gate.Drain();
    const BoundedRun run = running.Wait();

    ASSERT_TRUE(EndedByItself(run));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(BannerOnly(run));
    EXPECT_TRUE(SameBytes("KESTRAVO.ASC", plain, ExpectedPlainBulletin(Tally())));
    EXPECT_TRUE(SameBytes("KESTRAVO.ANS", ReadText(Ansi()), ExpectedAnsiBulletin(Tally())));
    EXPECT_TRUE(SessionFilesWrittenBack(run));
  }
}

}  // namespace
}  // namespace kestravo::e2e
