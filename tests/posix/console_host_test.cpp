// The host console, seen from outside the process: each case runs in a child
// process whose standard output and standard error are pipes (or a
// pseudo-terminal), and checks the bytes that arrive.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "door/ansi_screen.h"
#include "platform/cp437.h"
#include "tests/support/cp437_text.h"

namespace kestravo::platform {
namespace {

struct Captured {
  std::string out;
  std::string err;
  int exitCode = -1;  // the child's exit code; -1 when a signal ended it
};

// The child's body: gets the host console, returns the child's exit code.
using ChildBody = std::function<int(Console&)>;

enum class Wiring {
  kTwoPipes,    // standard output and standard error each to a pipe
  kOnePipe,     // both to the same pipe
  kClosedPipe,  // standard output to a pipe nobody reads
};

// Reads both descriptors until each reports its end, then closes them.
void Drain(int outFd, int errFd, Captured& captured) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&captured.out, &captured.err};
  int open = (outFd >= 0 ? 1 : 0) + (errFd >= 0 ? 1 : 0);
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[k]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {  // end, or EIO once a terminal's last user is gone
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
  }
}

void Reap(pid_t pid, Captured& captured) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  captured.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

[[noreturn]] void RunChild(const ChildBody& body) {
  std::signal(SIGPIPE, SIG_IGN);  // as the program does
  int code = 0;
  {
    const std::unique_ptr<Console> console = MakeHostConsole();
    code = body(*console);
  }
  ::_exit(code);
}

Captured RunWithHostConsole(Wiring wiring, const ChildBody& body) {
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) ADD_FAILURE() << "pipe";
  if (wiring == Wiring::kClosedPipe) {
    ::close(out[0]);
    out[0] = -1;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(wiring == Wiring::kOnePipe ? out[1] : err[1], STDERR_FILENO);
    for (const int fd : {out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
    RunChild(body);
  }
  ::close(out[1]);
  ::close(err[1]);
  Captured captured;
  Drain(out[0], err[0], captured);
  Reap(pid, captured);
  return captured;
}

// True when the text holds a byte that a terminal could take as control:
// C0 codes other than LF, DEL, and the UTF-8 forms of the C1 codes.
bool HasControlBytes(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if ((b < 0x20 && b != '\n') || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::string EveryByte() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

TEST(HostConsole, LineEndsAndGlyphsOnRedirectedOutput) {
  const struct {
    std::string_view cp437;
    std::string_view shown;
  } cases[] = {
      {"one\r\ntwo\nthree\rfour\r", "one\ntwo\nthreefour"},
      {"\r\n\r\n", "\n\n"},
      {"\n\r", "\n"},
      {"\xDA\xC4\xBF", "\u250C\u2500\u2510"},
      {"\x1B[31m\a\x0C", "\u2190[31m\u2022\u2640"},
      {std::string_view("a\0b", 3), "a b"},
  };
  for (const auto& c : cases) {
    const Captured captured = RunWithHostConsole(Wiring::kTwoPipes, [&c](Console& console) {
      console.Write(c.cp437);
      return console.Flush().ok() ? 0 : 1;
    });
    EXPECT_EQ(captured.exitCode, 0);
    EXPECT_EQ(captured.out, c.shown);
    EXPECT_EQ(captured.err, "");
  }
}

TEST(HostConsole, RedirectedOutputCarriesNoTerminalControl) {
  const Captured captured = RunWithHostConsole(Wiring::kTwoPipes, [](Console& console) {
    if (console.IsTerminal()) return 10;
    const WindowSize size = console.Size();
    if (size.columns != 80 || size.rows != 25) return 11;
    console.WriteControl("\x1B[2J");
    console.ClearWindow();
    console.ResetAttributes();
    console.Tone(400, 150);
    console.Write(EveryByte());
    return console.Flush().ok() ? 0 : 13;
  });
  EXPECT_EQ(captured.exitCode, 0);
  const std::string bytes = EveryByte();
  EXPECT_EQ(captured.out, test::Cp437ToUtf8(bytes.substr(0, 10)) + "\n" +
                              test::Cp437ToUtf8(bytes.substr(11, 2)) +
                              test::Cp437ToUtf8(bytes.substr(14)));
  EXPECT_FALSE(HasControlBytes(captured.out));
}

TEST(HostConsole, LocalScreenOnRedirectedOutputCarriesPlainText) {
  const Captured captured = RunWithHostConsole(Wiring::kTwoPipes, [](Console& console) {
    LocalAnsiScreen screen(console);
    screen.Show("\x1B[1;31mRed\x1B[0m\r\n");
    screen.Show(EveryByte());
    screen.Show(
        "\x1B[?25l\x1B]0;title\a\x1B[6n\x9B"
        "2J\x1B[5;5H\x1B[2J\x0C");
    screen.Reset();
    return 0;
  });
  EXPECT_EQ(captured.exitCode, 0);
  EXPECT_EQ(captured.out.substr(0, 4), "Red\n");
  EXPECT_FALSE(HasControlBytes(captured.out));
}

TEST(HostConsole, StopReportFollowsTheTextBeforeIt) {
  const ChildBody body = [](Console& console) {
    console.Write("before\r\n");
    console.ReportStop("stop \xB3 here");
    console.Write("after");
    return 0;
  };
  const Captured shared = RunWithHostConsole(Wiring::kOnePipe, body);
  EXPECT_EQ(shared.out, "before\nstop \u2502 here\nafter");
  const Captured separate = RunWithHostConsole(Wiring::kTwoPipes, body);
  EXPECT_EQ(separate.out, "before\nafter");
  EXPECT_EQ(separate.err, "stop \u2502 here\n");
}

TEST(HostConsole, TextWaitsInTheBufferUntilFlushedUnlessUnbuffered) {
  // The child is killed, so nothing is flushed at the end: what arrives was
  // sent before.
  const Captured captured = RunWithHostConsole(Wiring::kTwoPipes, [](Console& console) {
    console.Write("flushed ");
    (void)console.Flush();
    console.SetUnbuffered(true);
    console.Write("unbuffered");
    console.SetUnbuffered(false);
    console.Write(" lost");
    std::raise(SIGKILL);
    return 0;
  });
  EXPECT_EQ(captured.out, "flushed unbuffered");
}

TEST(HostConsole, RefusedOutputIsReported) {
  const Captured captured = RunWithHostConsole(Wiring::kClosedPipe, [](Console& console) {
    // Buffered text is taken; the refusal shows once it has been sent.
    console.Write("taken");
    const Result<void> first = console.Flush();
    if (first.ok() || first.error() != 101) return 1;
    console.Write("refused");
    if (console.Flush().ok()) return 2;
    return 0;
  });
  EXPECT_EQ(captured.exitCode, 0);
  const Captured unbuffered = RunWithHostConsole(Wiring::kClosedPipe, [](Console& console) {
    console.SetUnbuffered(true);
    console.Write("refused");
    return console.Flush().ok() ? 1 : 0;
  });
  EXPECT_EQ(unbuffered.exitCode, 0);
  // Whatever the host's reason (here a closed stream, EBADF), it is 101.
  const Captured closed = RunWithHostConsole(Wiring::kTwoPipes, [](Console& console) {
    ::close(STDOUT_FILENO);
    console.Write("refused");
    const Result<void> flushed = console.Flush();
    return !flushed.ok() && flushed.error() == 101 ? 0 : 1;
  });
  EXPECT_EQ(closed.exitCode, 0);
}

TEST(HostConsole, TerminalGetsControlAndItsSize) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    if (master >= 0) ::close(master);
    GTEST_SKIP() << "no pseudo-terminals here";
  }
  const std::string slavePath = ::ptsname(master);
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);  // the bytes arrive as sent, LF not made CR LF
    ::tcsetattr(slave, TCSANOW, &raw);
    ::dup2(slave, STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    for (const int fd : {slave, master, err[0], err[1]}) ::close(fd);
    RunChild([](Console& console) {
      if (!console.IsTerminal()) return 10;
      const WindowSize window = console.Size();
      if (window.columns != 100 || window.rows != 30) return 11;
      console.Write("a\r\nb\x1B");
      console.WriteControl("\x1B[1m");
      console.ClearWindow();
      console.ResetAttributes();
      console.Tone(400, 150);  // no tone generator on a pseudo-terminal: the bell
      console.ReportStop("stop");
      return 0;
    });
  }
  ::close(err[1]);
  Captured captured;
  Drain(master, err[0], captured);
  Reap(pid, captured);
  EXPECT_EQ(captured.exitCode, 0);
  EXPECT_EQ(captured.out, "a\nb\u2190\x1B[1m\x1B[H\x1B[2J\x1B[0m\a");
  EXPECT_EQ(captured.err, "stop\n");
}

}  // namespace
}  // namespace kestravo::platform
