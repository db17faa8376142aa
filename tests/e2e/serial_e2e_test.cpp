// The real binary on real caller lines: a pseudo-terminal linked as
// HomeDir/COM1 for the UART driver, a socketpair on standard input for the
// FOSSIL driver.
#include <fcntl.h>
#include <netinet/in.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/caller_home.h"
#include "tests/support/read_until.h"
#include "tests/support/report_lines.h"

namespace kestravo::e2e {
namespace {

using ::testing::HasSubstr;

// Written by the test after the run, behind everything the run sent.
constexpr char kMarker = '\x7F';

const std::vector<fixture::TypeCount> kUsers{{1, 3}, {4, 2}};

// Runs kestravo with `input` as its standard input.
RunResult RunWithInput(RunOptions options, int input) {
  options.stdinFd = input;
  return RunKestravo(options);
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

using test::ReadUntil;

// What the run sent to the caller: the bytes the far side reads before the
// marker that the test sends after the run, through the near side's own
// descriptor.
std::string SentDuringTheRun(int nearEnd, int farEnd) {
  WriteAll(nearEnd, std::string(1, kMarker));
  return ReadUntil(farEnd, kMarker);
}

// A pseudo-terminal in raw mode, its slave linked as <home>/COM1; the test
// holds both sides for the whole test, as a BBS holds its line.
class PseudoTerminal {
 public:
  explicit PseudoTerminal(const std::filesystem::path& home) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname_r failed");
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    ::tcgetattr(slave_, &settings);
    ::cfmakeraw(&settings);
    // As a serial line is usually found: hang up on close.
    settings.c_cflag |= HUPCL;
    ::tcsetattr(slave_, TCSANOW, &settings);
    std::filesystem::create_symlink(name, home / "COM1");
  }
  ~PseudoTerminal() {
    ::close(master_);
    ::close(slave_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int caller() const { return master_; }
  int line() const { return slave_; }
  bool HangUpOnClose() const {
    termios settings{};
    ::tcgetattr(slave_, &settings);
    return (settings.c_cflag & HUPCL) != 0;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// A stream socketpair: the door's end, which the test keeps open as the BBS
// would, and the caller's end.
class SocketLine {
 public:
  SocketLine() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_.data()) != 0) {
      throw std::runtime_error("socketpair failed");
    }
  }
  ~SocketLine() {
    for (const int fd : ends_) {
      if (fd >= 0) ::close(fd);
    }
  }
  SocketLine(const SocketLine&) = delete;
  SocketLine& operator=(const SocketLine&) = delete;

  int door() const { return ends_[0]; }
  int caller() const { return ends_[1]; }
  void CallerHangsUp() {
    ::close(ends_[1]);
    ends_[1] = -1;
  }

 private:
  std::array<int, 2> ends_{-1, -1};
};

class SerialE2eTest : public E2eTest {
 protected:
  // A remote caller on COM1 through the given driver type.
  static fixture::DropFileFields RemoteCaller(std::uint8_t driverType, std::uint8_t ansi = 1) {
    return test::CallerOnCom1(driverType, ansi);
  }

  void WriteRemoteHome(const fixture::DropFileFields& drop, bool withUsers = true) {
    drop_ = drop;
    fixture::BbsHome bbs = test::CallerHome(drop, kUsers);
    if (!withUsers) bbs.users.reset();
    WriteHome(bbs);
  }

  RunResult RunOn(int input, std::vector<std::string> args = {}) {
    return RunWithInput({std::move(args), home().string(), work()}, input);
  }

  testing::AssertionResult SessionFilesWrittenBack(const RunResult& run) {
    const testing::AssertionResult drop = DropFileWrittenBack(
        fixture::ReadFileBytes(home() / "PCEDOOR.DA0"), fixture::BuildDropFile(drop_), run);
    if (!drop) return drop;
    return ConfigWrittenBack(fixture::ReadFileBytes(home() / "EXPRESS.CF0"),
                             fixture::BuildSystemConfig(fixture::SystemConfigFields{}));
  }

 private:
  fixture::DropFileFields drop_;
};

TEST_F(SerialE2eTest, UartRunClearsTheCallersScreenAndKeepsTheLine) {
  for (const std::uint8_t ansi : {std::uint8_t{1}, std::uint8_t{0}}) {
    SCOPED_TRACE(testing::Message() << "AnsiCaller " << int{ansi});
    std::filesystem::remove(home() / "COM1");
    PseudoTerminal line(home());
    WriteRemoteHome(RemoteCaller(0, ansi));

    const RunResult run = Run();

    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(
        SameBytes("to the caller", SentDuringTheRun(line.line(), line.caller()), "\x1B[2J"));
    // The line is still up, and the run did not leave it to hang up on
    // close.
    WriteAll(line.caller(), "still here!");
    EXPECT_EQ(ReadUntil(line.line(), '!'), "still here");
    EXPECT_FALSE(line.HangUpOnClose());
    EXPECT_TRUE(SessionFilesWrittenBack(run));
  }
}

TEST_F(SerialE2eTest, FossilRunClearsTheCallersScreenAndLeavesTheConnection) {
  SocketLine line;
  WriteRemoteHome(RemoteCaller(3));

  const RunResult run = RunOn(line.door());

  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(SameBytes("to the caller", SentDuringTheRun(line.door(), line.caller()), "\x1B[2J"));
  // Not shut down: the caller and the BBS's descriptor still talk.
  WriteAll(line.caller(), "back to the board!");
  EXPECT_EQ(ReadUntil(line.door(), '!'), "back to the board");
  EXPECT_TRUE(SessionFilesWrittenBack(run));
}

TEST_F(SerialE2eTest, LocalRunsSendNothingToTheLine) {
  struct Case {
    const char* name;
    std::uint8_t localLogon;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"LocalLogon", 1, {}}, {"-L", 0, {"-L"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home() / "COM1");
    PseudoTerminal line(home());
    SocketLine socket;
    for (const std::uint8_t driver : {std::uint8_t{0}, std::uint8_t{3}}) {
      fixture::DropFileFields drop = RemoteCaller(driver);
      drop.LocalLogon = c.localLogon;
      WriteRemoteHome(drop);

      const RunResult run = RunOn(socket.door(), c.args);

      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(SentDuringTheRun(line.line(), line.caller()), "") << "driver type " << int{driver};
      EXPECT_EQ(SentDuringTheRun(socket.door(), socket.caller()), "")
          << "driver type " << int{driver};
    }
  }
}

// The door's end of a TCP connection on the loopback whose caller reset it
// (closed with a zero linger, which sends RST) before the door starts.
class ResetConnection {
 public:
  ResetConnection() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const int caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || caller < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("no loopback connection");
    }
    door_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    const linger reset{1, 0};
    ::setsockopt(caller, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(caller);
    // The reset has arrived once the door's end shows an error.
    pollfd wait{door_, 0, 0};
    if (door_ < 0 || ::poll(&wait, 1, 5000) != 1 || (wait.revents & POLLERR) == 0) {
      throw std::runtime_error("the reset did not arrive");
    }
  }
  ~ResetConnection() { ::close(door_); }
  ResetConnection(const ResetConnection&) = delete;
  ResetConnection& operator=(const ResetConnection&) = delete;

  int door() const { return door_; }

 private:
  int door_ = -1;
};

TEST_F(SerialE2eTest, CallerWhoResetTheConnectionStopsTheRunWithNoCarrier) {
  ResetConnection line;
  WriteRemoteHome(RemoteCaller(3));

  const RunResult run = RunOn(line.door());

  EXPECT_EQ(run.exitCode, 99) << run.err;
  EXPECT_THAT(run.err, HasSubstr("No carrier..."));
  EXPECT_THAT(run.err, HasSubstr("Error code: 99"));
  EXPECT_TRUE(SessionFilesWrittenBack(run));
}

TEST_F(SerialE2eTest, CallerWhoHasHungUpStopsTheRunWithNoCarrier) {
  // -C does not switch the check off in a remote run.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-C"}}) {
    SCOPED_TRACE(args.empty() ? "no switches" : "-C");
    SocketLine line;
    line.CallerHangsUp();
    WriteRemoteHome(RemoteCaller(3));

    const RunResult run = RunOn(line.door(), args);

    EXPECT_EQ(run.exitCode, 99);
    EXPECT_THAT(run.err, HasSubstr("No carrier..."));
    EXPECT_THAT(run.err, HasSubstr("Error code: 99"));
    EXPECT_TRUE(SessionFilesWrittenBack(run));
  }
}

// A run-time error reaches the caller as the door's report, after the clear
// screen of the start and with the report's colour first for an ANSI caller.
TEST_F(SerialE2eTest, ErrorReportReachesTheCallerByteForByte) {
  std::string report;
  for (const std::string& line :
       test::ErrorReportLines(KestravoPath(), "  DOS ERROR: File not found", "\xC4")) {
    report += line + "\r\n";
  }
  for (const std::uint8_t driver : {std::uint8_t{0}, std::uint8_t{3}}) {
    for (const std::uint8_t ansi : {std::uint8_t{1}, std::uint8_t{0}}) {
      SCOPED_TRACE(testing::Message()
                   << "driver type " << int{driver} << ", AnsiCaller " << int{ansi});
      std::filesystem::remove(home() / "COM1");
      PseudoTerminal pty(home());
      SocketLine socket;
      WriteRemoteHome(RemoteCaller(driver, ansi), /*withUsers=*/false);
      const int nearEnd = driver == 3 ? socket.door() : pty.line();
      const int farEnd = driver == 3 ? socket.caller() : pty.caller();

      // The caller reads while the door sends, as a terminal would.
      std::string received;
      std::thread caller([&] { received = ReadUntil(farEnd, kMarker); });
      const RunResult run = RunOn(socket.door());
      WriteAll(nearEnd, std::string(1, kMarker));
      caller.join();

      EXPECT_EQ(run.exitCode, 2) << run.err;
      const std::string users = (home() / "USERS.DAT").string();
      EXPECT_EQ(run.err, "kestravo: " + users +
                             ": open: no such file or directory\nRuntime error 2 at open(" + users +
                             ").\n");
      EXPECT_TRUE(SameBytes(
          "to the caller", received,
          std::string("\x1B[2J") + (ansi != 0 ? "\x1B[0;37;40m" : "") + "\x1B[2J" + report));
      EXPECT_TRUE(SessionFilesWrittenBack(run));
    }
  }
}

TEST_F(SerialE2eTest, PortThatDoesNotAnswer) {
  struct Case {
    const char* name;
    std::uint8_t driverType;
    int exitCode;
    std::string named;  // the device line that follows the report
  };
  // COM1 names a device that is not there; standard input is /dev/null.
  const std::string com1 = (home() / "COM1").string();
  const Case cases[] = {
      {"UART driver, no device", 0, 202,
       "COM1: " + com1 + ": missing (the link leads to /nonexistent/ttyUSB9)"},
      {"FOSSIL driver, no socket", 3, 134, "COM1: standard input: not a socket"}};
  std::filesystem::create_symlink("/nonexistent/ttyUSB9", home() / "COM1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRemoteHome(RemoteCaller(c.driverType));

    const RunResult run = Run();

    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_THAT(run.err, HasSubstr("Failed to open port..."));
    EXPECT_THAT(run.err, HasSubstr("Error code: " + std::to_string(c.exitCode) + "\nkestravo: " +
                                   c.named + "\n"));
    EXPECT_TRUE(SessionFilesWrittenBack(run));
  }
}

}  // namespace
}  // namespace kestravo::e2e
