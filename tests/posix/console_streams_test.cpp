// The host console started the way inetd or a socket unit starts a service:
// the caller's socket on standard input and on standard output, standard
// error or both. Each case runs in a child process wired up by the test; the
// console must keep off the caller's socket and use the other stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <memory>
#include <string>

#include "platform/console.h"

namespace kestravo::platform {
namespace {

// What a standard stream of the child is.
enum class Stream {
  kCaller,       // the caller's socket (the one on standard input)
  kOwnPipe,      // a pipe of its own
  kOtherSocket,  // a socket that is not the caller's (a log, say)
};

const char* Name(Stream s) {
  switch (s) {
    case Stream::kCaller: return "caller's socket";
    case Stream::kOwnPipe: return "pipe";
    case Stream::kOtherSocket: return "other socket";
  }
  return "?";
}

struct Seen {
  std::string caller;  // what the caller's end of the socket received
  std::string out;     // what standard output's own pipe or socket received
  std::string err;     // the same for standard error
  int exitCode = -1;
};

std::string ReadToEnd(int fd) {
  std::string got;
  char chunk[4096];
  for (;;) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 5000) <= 0) return got + "<timeout>";
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;
    got.append(chunk, static_cast<std::size_t>(n));
  }
}

// Runs the console in a child with standard input the caller's socket and
// standard output and standard error wired as given. The child writes a
// text line, a stop report and a terminal control, and exits 0 when every
// write said it was taken.
Seen RunWired(Stream out, Stream err) {
  std::array<int, 2> caller{};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, caller.data()), 0);
  // For each output stream: the child's end and the test's end, unless the
  // stream is the caller's socket.
  std::array<int, 2> ends[2] = {{-1, -1}, {-1, -1}};
  const Stream wiring[2] = {out, err};
  for (int k = 0; k < 2; ++k) {
    if (wiring[k] == Stream::kOwnPipe) {
      int p[2];
      EXPECT_EQ(::pipe(p), 0);
      ends[k] = {p[1], p[0]};
    } else if (wiring[k] == Stream::kOtherSocket) {
      int s[2];
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
      ends[k] = {s[0], s[1]};
    }
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(caller[0], STDIN_FILENO);
    for (int k = 0; k < 2; ++k) {
      ::dup2(wiring[k] == Stream::kCaller ? caller[0] : ends[k][0], k + 1);
    }
    // Only the child's standard streams hold the sockets and pipes now.
    for (int fd = 3; fd < 64; ++fd) ::close(fd);
    std::signal(SIGPIPE, SIG_IGN);
    int code = 0;
    {
      const std::unique_ptr<Console> console = MakeHostConsole();
      console->Write("banner \xC4\r\n");
      console->ReportStop("No carrier...");
      console->WriteControl("\x1B[2J");
      if (!console->Flush().ok()) code = 3;
    }
    ::_exit(code);
  }
  ::close(caller[0]);
  for (auto& e : ends) {
    if (e[0] >= 0) ::close(e[0]);
  }
  Seen seen;
  // Every descriptor of the child's is gone once it has ended, so each read
  // ends; none of them can fill up with a few bytes.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  seen.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  seen.caller = ReadToEnd(caller[1]);
  ::close(caller[1]);
  if (ends[0][1] >= 0) seen.out = ReadToEnd(ends[0][1]);
  if (ends[1][1] >= 0) seen.err = ReadToEnd(ends[1][1]);
  for (auto& e : ends) {
    if (e[1] >= 0) ::close(e[1]);
  }
  return seen;
}

TEST(HostConsole, KeepsOffTheCallersSocket) {
  const std::string text = "banner \u2500\n";
  const std::string report = "No carrier...\n";
  struct Case {
    Stream out;
    Stream err;
    std::string out_gets;
    std::string err_gets;
  };
  const Case cases[] = {
      // inetd, or a socket unit with the socket on all three: nowhere.
      {Stream::kCaller, Stream::kCaller, "", ""},
      // A socket unit with standard error to a pipe or the journal.
      {Stream::kCaller, Stream::kOwnPipe, "", text + report},
      {Stream::kCaller, Stream::kOtherSocket, "", text + report},
      // Standard output left to the sysop, standard error the caller's.
      {Stream::kOwnPipe, Stream::kCaller, text + report, ""},
      // Neither is the caller's: each stream its own, sockets or not.
      {Stream::kOtherSocket, Stream::kOtherSocket, text, report},
      {Stream::kOwnPipe, Stream::kOwnPipe, text, report},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "standard output " << Name(c.out) << ", standard error " << Name(c.err));
    const Seen seen = RunWired(c.out, c.err);
    EXPECT_EQ(seen.exitCode, 0);
    EXPECT_EQ(seen.caller, "");
    if (c.out != Stream::kCaller) {
      EXPECT_EQ(seen.out, c.out_gets);
    }
    if (c.err != Stream::kCaller) {
      EXPECT_EQ(seen.err, c.err_gets);
    }
  }
}

}  // namespace
}  // namespace kestravo::platform
