// The real binary started the way inetd or a systemd socket unit
// (Accept=yes) starts a service: the caller's connection on standard input
// and on standard output, standard error or both. The caller receives the
// door's bytes and nothing else; the local console goes to whichever of the
// two output streams is not the caller's, or nowhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

// Written through the door's end after the run, behind everything it sent.
constexpr char kMarker = '\x7F';

// What a standard output stream of the run is.
enum class Stream { kCaller, kFile };

struct Wiring {
  const char* name;
  Stream out;
  Stream err;
};

// inetd, and a socket unit whose standard error follows its standard
// output; a socket unit with standard error to a file (or the journal); one
// with only standard error on the socket.
const Wiring kWirings[] = {
    {"all three the socket", Stream::kCaller, Stream::kCaller},
    {"standard error a file", Stream::kCaller, Stream::kFile},
    {"standard output a file", Stream::kFile, Stream::kCaller},
};

std::string ReadUntilMarker(int fd) { return test::ReadUntil(fd, kMarker, "<end of connection>"); }

struct SocketRun {
  int exitCode = -1;
  std::string caller;  // what the caller received during the run
  std::string out;     // standard output, when it was a file
  std::string err;     // standard error, when it was a file
};

class SocketConsoleTest : public E2eTest {
 protected:
  void WriteRemoteHome(bool withUsers) {
    fixture::BbsHome bbs =
        test::CallerHome(test::CallerOnCom1(test::kFossilDriver), {{1, 3}, {4, 2}});
    if (!withUsers) bbs.users.reset();
    WriteHome(bbs);
  }

  // Runs kestravo with the door's end of a fresh connection on standard
  // input and wherever `wiring` says; the caller reads while it runs.
  SocketRun RunOnConnection(const Wiring& wiring, std::vector<std::string> args = {},
                            bool fileOnFive = false) {
    std::array<int, 2> ends{-1, -1};  // the door's, the caller's
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
      throw std::runtime_error("socketpair failed");
    }
    TempDir capture;
    const std::string outPath = (capture.path() / "stdout").string();
    const std::string errPath = (capture.path() / "stderr").string();
    std::string binary = KestravoPath();
    std::string pcexpress = "PCEXPRESS=" + home().string();
    std::string tz = std::string("TZ=") + (std::getenv("TZ") ? std::getenv("TZ") : "UTC");
    const std::string workDir = work().string();
    std::vector<char*> argv{binary.data()};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    char* envp[] = {pcexpress.data(), tz.data(), nullptr};

    SocketRun run;
    std::thread caller([&] { run.caller = ReadUntilMarker(ends[1]); });
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int out = wiring.out == Stream::kCaller
                          ? ends[0]
                          : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = wiring.err == Stream::kCaller
                          ? ends[0]
                          : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || ::chdir(workDir.c_str()) != 0 || ::dup2(ends[0], 0) < 0 ||
          ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
        ::_exit(126);
      }
      if (fileOnFive) {
        const int file = ::open("/dev/null", O_RDWR);
        if (file < 0 || ::dup2(file, 5) < 0) ::_exit(126);
      }
      ::execve(argv[0], argv.data(), envp);
      ::_exit(127);
    }
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The BBS's own descriptor of the connection is still open.
    const char marker = kMarker;
    if (::write(ends[0], &marker, 1) != 1) ADD_FAILURE() << "the connection is gone";
    caller.join();
    ::close(ends[0]);
    ::close(ends[1]);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (wiring.out == Stream::kFile) run.out = ReadText(outPath);
    if (wiring.err == Stream::kFile) run.err = ReadText(errPath);
    return run;
  }
};

TEST_F(SocketConsoleTest, CompleteRunSendsTheCallerOnlyTheClearScreen) {
  for (const Wiring& wiring : kWirings) {
    SCOPED_TRACE(wiring.name);
    WriteRemoteHome(/*withUsers=*/true);

    const SocketRun run = RunOnConnection(wiring);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(SameBytes("to the caller", run.caller, "\x1B[2J"));
    // The banner is on the console stream that is left.
    std::string rest;
    if (wiring.out == Stream::kFile) {
      EXPECT_TRUE(StartsWithBanner(run.out, &rest));
      EXPECT_EQ(rest, "");
    }
    if (wiring.err == Stream::kFile) {
      EXPECT_TRUE(StartsWithBanner(run.err, &rest));
      EXPECT_EQ(rest, "");
    }
    EXPECT_TRUE(std::filesystem::exists(work() / "KESTRAVO.ANS"));
  }
}

// A missing USERS.DAT: the caller receives the door's error report once, in
// code page 437 with CR LF, and not the console's copy of it, the banner or
// the termination line.
TEST_F(SocketConsoleTest, ErrorReportReachesTheCallerOnce) {
  std::string report;
  for (const std::string& line :
       test::ErrorReportLines(KestravoPath(), "  DOS ERROR: File not found", "\xC4")) {
    report += line + "\r\n";
  }
  const std::string toCaller = "\x1B[2J\x1B[0;37;40m\x1B[2J" + report;
  for (const Wiring& wiring : kWirings) {
    SCOPED_TRACE(wiring.name);
    WriteRemoteHome(/*withUsers=*/false);

    const SocketRun run = RunOnConnection(wiring);

    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_TRUE(SameBytes("to the caller", run.caller, toCaller));
    // What the local console shows goes to the stream that is left.
    const std::string& console = wiring.out == Stream::kFile ? run.out : run.err;
    if (wiring.out == Stream::kFile || wiring.err == Stream::kFile) {
      std::string rest;
      EXPECT_TRUE(StartsWithBanner(console, &rest));
      EXPECT_NE(rest.find(ErrorReport("  DOS ERROR: File not found")), std::string::npos) << rest;
      EXPECT_NE(rest.find("Runtime error 2 at "), std::string::npos) << rest;
    }
  }
}

// Started inetd-style with a -H<n> that names no socket: the handle is
// no port (134), and the console keeps off standard input's socket all the
// same, so the caller receives nothing of the banner, the report or the
// server's paths.
TEST_F(SocketConsoleTest, HandleThatIsNoSocketLeavesStandardInputTheCallers) {
  struct Case {
    const char* name;
    std::string handle;
    bool fileOnFive;
  };
  const Case cases[] = {{"no such descriptor", "-H57", false}, {"a file", "-H5", true}};
  for (const Case& c : cases) {
    for (const Wiring& wiring : kWirings) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << wiring.name);
      WriteRemoteHome(/*withUsers=*/true);

      const SocketRun run = RunOnConnection(wiring, {c.handle}, c.fileOnFive);

      EXPECT_EQ(run.exitCode, 134) << run.err;
      EXPECT_TRUE(SameBytes("to the caller", run.caller, ""));
      // The report is on the stream that is left.
      const std::string& console = wiring.out == Stream::kFile ? run.out : run.err;
      if (wiring.out == Stream::kFile || wiring.err == Stream::kFile) {
        EXPECT_NE(console.find("Failed to open port...\nError code: 134\n"), std::string::npos)
            << console;
      }
    }
  }
}

}  // namespace
}  // namespace kestravo::e2e
