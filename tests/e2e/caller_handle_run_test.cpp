// The real binary started the way a board that passes its caller's socket
// as a handle number starts a door: -H<n>, the connection on descriptor n.
// With the FOSSIL driver descriptor n is the port, standard input plays no
// part, and the local console keeps off that socket; a number that names no
// connected socket is no driver (134).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/caller_home.h"
#include "tests/support/read_until.h"

namespace kestravo::e2e {
namespace {

using testing::HasSubstr;

// Written through the board's end after the run, behind everything sent.
constexpr char kMarker = '\x7F';
// The descriptor the board hands the connection over on.
constexpr int kHandle = 5;

// What a descriptor of the run is.
enum class Wire {
  kNull,         // /dev/null
  kFile,         // a file of the test
  kConnection,   // the caller's connection
  kOtherSocket,  // a connected socket that is not the caller's
  kNotOpen,      // nothing (descriptor kHandle only)
};

struct Wiring {
  Wire input = Wire::kNull;
  Wire output = Wire::kFile;
  Wire handle = Wire::kConnection;  // descriptor kHandle
};

struct HandleRun {
  int exitCode = -1;
  std::string caller;  // what the caller's end received during the run
  std::string other;   // what the other socket's far end received
  std::string out;     // standard output, when it was a file
  std::string err;     // standard error (always a file)
};

class CallerHandleTest : public E2eTest {
 protected:
  void WriteRemoteHome() {
    WriteHome(test::CallerHome(test::CallerOnCom1(test::kFossilDriver), {{2, 4}}));
  }

  HandleRun RunWith(const Wiring& wiring, const std::string& handleSwitch) {
    const std::array<int, 2> connection = SocketPair();  // the board's end, the caller's
    const std::array<int, 2> other = SocketPair();
    TempDir capture;
    const std::string outPath = (capture.path() / "stdout").string();
    const std::string errPath = (capture.path() / "stderr").string();
    std::string binary = KestravoPath();
    std::string argument = handleSwitch;
    std::string pcexpress = "PCEXPRESS=" + home().string();
    std::string tz = std::string("TZ=") + (std::getenv("TZ") ? std::getenv("TZ") : "UTC");
    const std::string workDir = work().string();
    char* argv[] = {binary.data(), argument.data(), nullptr};
    char* envp[] = {pcexpress.data(), tz.data(), nullptr};

    HandleRun run;
    std::thread caller([&] { run.caller = test::ReadUntil(connection[1], kMarker, "<closed>"); });
    std::thread otherPeer([&] { run.other = test::ReadUntil(other[1], kMarker, "<closed>"); });
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls from here on.
      auto descriptor = [&](Wire wire, const char* path) {
        switch (wire) {
          case Wire::kNull: return ::open("/dev/null", O_RDWR);
          case Wire::kFile: return ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
          case Wire::kConnection: return connection[0];
          case Wire::kOtherSocket: return other[0];
          case Wire::kNotOpen: return -1;
        }
        return -1;
      };
      const int in = descriptor(wiring.input, "/dev/null");
      const int out = descriptor(wiring.output, outPath.c_str());
      const int err = descriptor(Wire::kFile, errPath.c_str());
      const int handle = descriptor(wiring.handle, outPath.c_str());
      if (in < 0 || out < 0 || err < 0 || ::chdir(workDir.c_str()) != 0 || ::dup2(in, 0) < 0 ||
          ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
        ::_exit(126);
      }
      // dup2 onto itself would keep close-on-exec set.
      const bool handed = handle == kHandle ? ::fcntl(kHandle, F_SETFD, 0) == 0
                          : handle >= 0     ? ::dup2(handle, kHandle) == kHandle
                                            : ::close(kHandle) == 0 || errno == EBADF;
      if (!handed) ::_exit(126);
      ::execve(argv[0], argv, envp);
      ::_exit(127);
    }
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The board's own descriptors of both connections are still open.
    const char marker = kMarker;
    if (::write(connection[0], &marker, 1) != 1) ADD_FAILURE() << "the connection is gone";
    if (::write(other[0], &marker, 1) != 1) ADD_FAILURE() << "the other socket is gone";
    caller.join();
    otherPeer.join();
    for (int fd : {connection[0], connection[1], other[0], other[1]}) ::close(fd);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (wiring.output == Wire::kFile) run.out = ReadText(outPath);
    run.err = ReadText(errPath);
    return run;
  }

 private:
  static std::array<int, 2> SocketPair() {
    std::array<int, 2> ends{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
      throw std::runtime_error("socketpair failed");
    }
    return ends;
  }
};

// The connection on descriptor 5 is the port: the caller receives the clear
// sequence, whatever standard input is, and a socket on standard input
// receives nothing.
TEST_F(CallerHandleTest, NamedDescriptorIsThePort) {
  struct Case {
    const char* name;
    Wire input;
  };
  const Case cases[] = {{"standard input /dev/null", Wire::kNull},
                        {"standard input another socket", Wire::kOtherSocket}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRemoteHome();

    const HandleRun run = RunWith({c.input, Wire::kFile, Wire::kConnection}, "-H5");

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(SameBytes("to the caller", run.caller, "\x1B[2J"));
    EXPECT_TRUE(SameBytes("to the other socket", run.other, ""));
    std::string rest;
    EXPECT_TRUE(StartsWithBanner(run.out, &rest));
    EXPECT_EQ(rest, "");
    EXPECT_TRUE(std::filesystem::exists(work() / "KESTRAVO.ANS"));
  }
}

// Standard output is the named socket too: the console keeps off it and
// shows its text on standard error.
TEST_F(CallerHandleTest, ConsoleKeepsOffTheNamedSocket) {
  WriteRemoteHome();

  const HandleRun run = RunWith({Wire::kNull, Wire::kConnection, Wire::kConnection}, "/h5");

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(SameBytes("to the caller", run.caller, "\x1B[2J"));
  std::string rest;
  EXPECT_TRUE(StartsWithBanner(run.err, &rest));
  EXPECT_EQ(rest, "");
}

// A number that names a file, or no open descriptor at all, is no driver,
// even with the caller's connection on standard input; a -H without a
// number is a letter that names no switch, and standard input is the port.
TEST_F(CallerHandleTest, HandleThatIsNoSocketIsNoDriver) {
  struct Case {
    const char* name;
    Wire handle;
    const char* handleSwitch;
    int exitCode;
    const char* toCaller;
  };
  const Case cases[] = {
      {"a file", Wire::kFile, "-H5", 134, ""},
      {"not open", Wire::kNotOpen, "-H5", 134, ""},
      {"no number", Wire::kNotOpen, "-Hx", 0, "\x1B[2J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRemoteHome();

    const HandleRun run = RunWith({Wire::kConnection, Wire::kNull, c.handle}, c.handleSwitch);

    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_TRUE(SameBytes("to the caller", run.caller, c.toCaller));
    if (c.exitCode == 134) {
      EXPECT_THAT(run.err, HasSubstr("Failed to open port..."));
      EXPECT_THAT(run.err, HasSubstr("Error code: 134"));
    }
  }
}

}  // namespace
}  // namespace kestravo::e2e
