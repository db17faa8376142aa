// The host console: standard output, with standard error for reports of a
// stop.
//
// Text arrives in code page 437 and leaves as UTF-8, one glyph per byte, so
// no byte of a text can act as terminal control. The DOS line end CR LF
// becomes the host's LF; a lone LF is a line end too and a lone CR is
// dropped, which together means: every CR goes, every LF stays. Terminal
// control (WriteControl, ClearWindow, ResetAttributes, the bell) is sent only
// when the console's stream is a terminal, decided once when the console is
// made.
//
// Output is collected in a buffer and sent when it grows large, at Flush, at
// destruction and before a report goes to standard error (so the two streams
// appear in the order written); SetUnbuffered(true) sends every write at
// once. Writes retry EINTR, wait while a non-blocking descriptor is full and
// carry on after a partial write. When the host refuses a write (a closed
// pipe, a full disk, a hung-up terminal) the console is failed for good: what
// was pending is dropped, later text is dropped, and Flush answers 101 (a
// disk write error) from then on.
//
// The local console never reaches the caller. A BBS, inetd or a systemd
// socket unit (Accept=yes) may start the door with the caller's connection
// as standard input, standard output and standard error alike; console text
// written there would reach the caller, in UTF-8 with LF line ends, on top
// of what the door sends. So a stream that is the caller's socket is not
// used: console text goes to standard output, or to standard error when
// standard output is the caller's socket; reports of a stop go to standard
// error, or to standard output when standard error is the caller's socket;
// and nowhere when both are (the writes then succeed without a trace).
//
// "The caller's socket" is the socket on standard input, where the BBS hands
// the door its caller, and also the descriptor the board named with -H<n>
// once the door has said so (SetCallerHandle): whichever of the two are
// sockets, for a board started inetd-style may name a handle that is none.
// They are compared by identity (st_dev and st_ino of the open socket, which
// every duplicate shares). Not "any socket": a service's
// standard output and standard error are very often a socket to the
// system's log (systemd's journal), and that is a console like any file.
// The choice is made when the console is made, and again at SetCallerHandle,
// and holds whether or not the session turns out to be remote.
//
// A tone is the Linux virtual console's tone generator (KDMKTONE on the
// console's stream) where the terminal is a virtual console and the program may use it;
// the ioctl only starts the tone, so the console then waits for its length,
// which lets two tones in a row be heard one after the other. Elsewhere the
// tone is the terminal bell, which does not wait, and nothing at all when
// the console's stream is not a terminal.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#if defined(__linux__)
#include <linux/kd.h>
#endif

#include "platform/console.h"
#include "platform/console_buffer.h"
#include "platform/posix/system_calls.h"

namespace kestravo::platform {
namespace {

// The clock of the PC timer that the virtual console's tone period counts.
constexpr int kToneClockHz = 1193182;

// The host's line end.
constexpr std::string_view kLineEnd = "\n";

// Sleeps for the given time, resuming after signals.
void SleepMilliseconds(int milliseconds) {
  timespec left{};
  left.tv_sec = milliseconds / 1000;
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1'000'000L;
  (void)posix::RetryOnInterrupt([&] { return ::nanosleep(&left, &left); });
}

// The identity of an open socket: st_dev and st_ino, which every duplicate
// shares.
struct SocketIdentity {
  bool socket = false;  // false: the descriptor is no socket (or none)
  dev_t device = 0;
  ino_t inode = 0;

  bool Same(const SocketIdentity& other) const {
    return socket && other.socket && device == other.device && inode == other.inode;
  }
};

SocketIdentity SocketIdentityOf(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return {};
  return SocketIdentity{true, status.st_dev, status.st_ino};
}

constexpr int kNowhere = -1;

// Where console text and stop reports go: each to its own stream unless
// that is the caller's socket, then to the other one, or nowhere.
struct ConsoleStreams {
  int text = STDOUT_FILENO;
  int report = STDERR_FILENO;
};

int DescriptorOf(StandardStream stream) {
  switch (stream) {
    case StandardStream::kOutput: return STDOUT_FILENO;
    case StandardStream::kError: return STDERR_FILENO;
    case StandardStream::kNowhere: break;
  }
  return kNowhere;
}

// named: the descriptor -H<n> names, or kNowhere. Each caller's descriptor
// is looked at once, and the two streams only when one of them is a socket.
ConsoleStreams ChooseStreams(int named) {
  const SocketIdentity input = SocketIdentityOf(STDIN_FILENO);
  const SocketIdentity handle = named != kNowhere ? SocketIdentityOf(named) : SocketIdentity{};
  if (!input.socket && !handle.socket) return ConsoleStreams{};
  const auto isCaller = [&](int fd) {
    const SocketIdentity stream = SocketIdentityOf(fd);
    return stream.Same(input) || stream.Same(handle);
  };
  const ConsoleStreamRoles roles =
      ChooseConsoleStreamRoles(isCaller(STDOUT_FILENO), isCaller(STDERR_FILENO));
  return ConsoleStreams{DescriptorOf(roles.text), DescriptorOf(roles.report)};
}

class HostConsole final : public BufferedConsole {
 public:
  explicit HostConsole(ConsoleStreams streams)
      : BufferedConsole(kLineEnd),
        streams_(streams),
        terminal_(streams.text != kNowhere && ::isatty(streams.text) == 1) {}
  ~HostConsole() override { buffer_.Send(); }

  bool IsTerminal() override { return terminal_; }

  void Diagnose(std::string_view hostText) override {
    buffer_.Send();
    if (streams_.report != STDERR_FILENO) return;
    std::string line = "kestravo: ";
    line += hostText;
    line.push_back('\n');
    (void)posix::WriteAll(STDERR_FILENO, line);
  }

  void Tone(int hertz, int milliseconds) override {
    if (!terminal_ || hertz <= 0 || milliseconds <= 0) return;
#if defined(KDMKTONE)
    if (virtualConsoleTone_) {
      // The period is 16 bits of timer ticks, the length 16 bits of ms.
      const int period = kToneClockHz / std::clamp(hertz, kToneClockHz / 0xFFFF + 1, kToneClockHz);
      const int length = std::min(milliseconds, 0xFFFF);
      const unsigned long argument =
          (static_cast<unsigned long>(length) << 16) | static_cast<unsigned long>(period);
      buffer_.Send();  // the text before the tone is on screen while it sounds
      if (::ioctl(streams_.text, KDMKTONE, argument) == 0) {
        SleepMilliseconds(length);
        return;
      }
      virtualConsoleTone_ = false;  // not a virtual console, or not ours
    }
#endif
    WriteControl("\a");
  }

  WindowSize Size() override {
    winsize ws{};
    if (terminal_ && ::ioctl(streams_.text, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 &&
        ws.ws_row > 0) {
      return WindowSize{ws.ws_col, ws.ws_row};
    }
    return WindowSize{};
  }

  void SetCallerHandle(std::uint64_t handle) override {
    // A number that is no descriptor can be no stream of this process.
    if (handle > static_cast<std::uint64_t>(INT_MAX)) return;
    buffer_.Send();
    // Whether terminal control is written stays as decided at the start:
    // the text stream changes only when standard output is that socket,
    // which is no terminal, so the console goes on with plain text.
    streams_ = ChooseStreams(static_cast<int>(handle));
  }

 private:
  // Whatever the host gives as the reason for a refusal (a closed pipe, a
  // closed or full stream), the buffer counts it as a disk write error; the
  // reason is kept for the sysop.
  bool Send(std::string_view utf8) override {
    if (streams_.text == kNowhere) return true;
    auto sent = posix::WriteAll(streams_.text, utf8);
    if (!sent.ok()) refusal_ = sent.failure().cause();
    return sent.ok();
  }
  HostCause Refusal() const override { return refusal_; }

  void SendReport(std::string_view utf8Line) override {
    if (streams_.report == kNowhere) return;
    (void)posix::WriteAll(streams_.report, utf8Line);
  }

  ConsoleStreams streams_;
  const bool terminal_;
  bool virtualConsoleTone_ = true;
  HostCause refusal_;
};

}  // namespace

std::unique_ptr<Console> MakeHostConsole() {
  return std::make_unique<HostConsole>(ChooseStreams(kNowhere));
}

}  // namespace kestravo::platform
