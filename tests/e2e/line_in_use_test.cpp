// The real binary and a caller's line that is somebody's terminal in use: a
// pseudo-terminal another session has as its controlling terminal, the
// machine's kernel console, and the door's own controlling terminal, which
// is the caller's line a getty hands the BBS.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/caller_home.h"
#include "tests/support/open_watch.h"
#include "tests/support/terminal_holder.h"

namespace kestravo::e2e {
namespace {

using ::testing::HasSubstr;

constexpr int kPatienceMs = 5000;
// How long the test listens for bytes that must not come.
constexpr int kQuietMs = 300;

// Reads what arrives on fd until `count` bytes have come or nothing has come
// for `quietMs`.
std::string ReadArriving(int fd, std::size_t count, int quietMs) {
  std::string got;
  while (got.size() < count) {
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, quietMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (wait.revents & POLLIN) == 0) break;
    char chunk[256];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Starts kestravo as the first process of a new session whose controlling
// terminal is `terminal`, standard input /dev/null and the two output
// streams in files of captureDir; returns the exit status as waitpid gives it.
int RunInSessionOf(const std::string& terminal, const std::filesystem::path& home,
                   const std::filesystem::path& work, const std::filesystem::path& captureDir) {
  const std::string binary = KestravoPath();
  const std::string out = (captureDir / "stdout").string();
  const std::string err = (captureDir / "stderr").string();
  const std::string workDir = work.string();
  std::string pcexpress = "PCEXPRESS=" + home.string();
  std::string tz = std::string("TZ=") + (std::getenv("TZ") ? std::getenv("TZ") : "UTC");
  std::string program = binary;
  char* argv[] = {program.data(), nullptr};
  char* envp[] = {pcexpress.data(), tz.data(), nullptr};

  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::setsid() < 0) ::_exit(120);
    const int tty = ::open(terminal.c_str(), O_RDWR);
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(121);
    ::close(tty);  // it stays the controlling terminal
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0 || ::chdir(workDir.c_str()) != 0 || ::dup2(in, 0) < 0 ||
        ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) {
      ::_exit(122);
    }
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

class LineInUseTest : public E2eTest {
 protected:
  // A remote caller on COM1 through the UART driver.
  void WriteRemoteHome() {
    WriteHome(test::CallerHome(test::CallerOnCom1(test::kUartDriver), {{1, 3}, {4, 2}}));
  }

  void LinkCom1(const std::string& device) {
    std::filesystem::create_symlink(device, home() / "COM1");
  }

  void ExpectRefused(const RunResult& run) {
    EXPECT_EQ(run.exitCode, 202) << run.err;
    EXPECT_THAT(run.err, HasSubstr("Failed to open port..."));
    EXPECT_THAT(run.err, HasSubstr("Error code: 202"));
    // Refused before the door's own work: no bulletin.
    EXPECT_FALSE(std::filesystem::exists(work() / "KESTRAVO.ASC"));
  }

  // Refused, and standard error ends with one line for the home's COM1
  // saying why.
  void ExpectRefusedBecause(const RunResult& run, const std::string& reason) {
    ExpectRefused(run);
    const std::string line = "kestravo: COM1: " + (home() / "COM1").string() + ": " + reason + "\n";
    EXPECT_TRUE(run.err.size() >= line.size() &&
                run.err.compare(run.err.size() - line.size(), line.size(), line) == 0)
        << "wanted the last line " << line << "got:\n"
        << run.err;
  }
};

// The bridge that made COM1 died and its pseudo-terminal number now belongs
// to someone's new terminal.
TEST_F(LineInUseTest, AnotherSessionsTerminalIsRefusedAndReceivesNothing) {
  test::PseudoTerminalPair pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);
  test::ControllingTerminalHolder stranger(pty.slaveName());
  LinkCom1(pty.slaveName());
  WriteRemoteHome();

  const RunResult run = Run();

  ExpectRefusedBecause(run, "a terminal in use by another session");
  EXPECT_EQ(ReadArriving(pty.master(), 1, kQuietMs), "") << "the stranger's screen got bytes";
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
  EXPECT_TRUE(SameSettings(after, before)) << "the stranger's line settings changed";
}

// Such a terminal is refused by its number before the door opens it: the
// open is already an act on a stranger's terminal.
TEST_F(LineInUseTest, AnotherSessionsTerminalIsNotOpened) {
  test::PseudoTerminalPair pty;
  test::ControllingTerminalHolder stranger(pty.slaveName());
  LinkCom1(pty.slaveName());
  WriteRemoteHome();
  const test::OpenWatch watch(pty.slaveName());

  const RunResult run = Run();

  ExpectRefusedBecause(run, "a terminal in use by another session");
  // The door opens its line for reading and writing.
  EXPECT_EQ(watch.Writes(), "") << "the stranger's terminal was opened (inotify masks)";
}

// A getty started the BBS on the line, so the line is the door's own
// controlling terminal: it is the caller's line.
TEST_F(LineInUseTest, OwnControllingTerminalIsTheLine) {
  test::PseudoTerminalPair pty;
  LinkCom1(pty.slaveName());
  WriteRemoteHome();
  TempDir capture;

  std::string received;
  std::thread caller([&] { received = ReadArriving(pty.master(), 4, kPatienceMs); });
  const int status = RunInSessionOf(pty.slaveName(), home(), work(), capture.path());
  caller.join();

  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(capture.path() / "stderr");
  EXPECT_TRUE(SameBytes("to the caller", received, "\x1B[2J"));
  EXPECT_EQ(ReadArriving(pty.master(), 1, kQuietMs), "");
  EXPECT_TRUE(std::filesystem::exists(work() / "KESTRAVO.ASC"));
}

// Names in /sys/class/tty/console/active that have a device node of their
// own under /dev (tty0 stands for the foreground virtual console).
std::vector<std::string> ActiveKernelConsoles() {
  std::ifstream list("/sys/class/tty/console/active");
  std::vector<std::string> names;
  for (std::string name; list >> name;) {
    if (name != "tty0" && std::filesystem::exists("/dev/" + name)) names.push_back(name);
  }
  return names;
}

// A COM1 link to the machine's kernel console (with no link, COM1 falls back
// to /dev/ttyS0, which often is that console).
TEST_F(LineInUseTest, KernelConsoleIsRefused) {
  const std::vector<std::string> consoles = ActiveKernelConsoles();
  if (consoles.empty()) GTEST_SKIP() << "this machine lists no kernel console with a device";
  const std::string device = "/dev/" + consoles.front();
  if (::access(device.c_str(), R_OK | W_OK) != 0) {
    GTEST_SKIP() << device << " cannot be opened here, so the check is not reached";
  }
  LinkCom1(device);
  WriteRemoteHome();

  ExpectRefusedBecause(Run(), "the system console");
}

// COM1 linked to /dev/ptmx would open a new pseudo-terminal that nobody is
// on, whose carrier would look present.
TEST_F(LineInUseTest, PseudoTerminalMultiplexerIsNoLine) {
  LinkCom1("/dev/ptmx");
  WriteRemoteHome();

  const RunResult run = Run();

  ExpectRefusedBecause(run, "the pseudo-terminal multiplexer (/dev/ptmx): no caller is on it");
}

// What each name tried was, when none was the line.
TEST_F(LineInUseTest, EveryDeviceTriedIsNamed) {
  struct Case {
    const char* name;
    std::string link;  // empty: no COM1 in the home
    std::vector<std::string> lines;
  };
  const std::string com1 = (home() / "COM1").string();
  const std::string notATerminal = (home() / "USERS.DAT").string();
  const Case cases[] = {
      {"a link whose device has gone",
       "/nonexistent/ttyUSB9",
       {"COM1: " + com1 + ": missing (the link leads to /nonexistent/ttyUSB9)"}},
      {"a link to a file", notATerminal, {"COM1: " + com1 + ": not a terminal"}},
      {"no link: the serial port of that number",
       "",
       {"COM1: " + com1 + ": missing", "COM1: /dev/ttyS0: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home() / "COM1");
    WriteRemoteHome();
    if (!c.link.empty()) LinkCom1(c.link);

    const RunResult run = Run();

    // The fallback's reason is this machine's (missing, the system console,
    // ...), and it may even be a free line.
    if (c.link.empty() && run.exitCode == 0) continue;
    ExpectRefused(run);
    std::vector<std::string> named;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("kestravo: COM1: ", 0) == 0) named.push_back(line.substr(10));
    }
    ASSERT_EQ(named.size(), c.lines.size()) << run.err;
    for (std::size_t i = 0; i < named.size(); ++i) {
      EXPECT_EQ(named[i].substr(0, c.lines[i].size()), c.lines[i]) << run.err;
    }
    // The lines follow the report of the failed open.
    EXPECT_LT(run.err.find("Error code: 202"), run.err.find("kestravo: COM1: ")) << run.err;
  }
}

// Whether the process table can clear a device, for a door started in a
// PID namespace of its own, as in a container: the stranger's terminal is
// out of its sight, so no device is known to be free.
TEST_F(LineInUseTest, APidNamespaceOfItsOwnRefusesTheLine) {
  if (::geteuid() != 0 || std::system("unshare -pf --mount-proc true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no new PID namespace can be made here";
  }
  test::PseudoTerminalPair pty;
  test::ControllingTerminalHolder stranger(pty.slaveName());
  LinkCom1(pty.slaveName());
  WriteRemoteHome();
  RunOptions options{{"-pf", "--mount-proc", KestravoPath()}, home().string(), work()};
  options.binary = "/usr/bin/unshare";

  const RunResult run = RunKestravo(options);

  ExpectRefused(run);
  EXPECT_THAT(run.err, HasSubstr("kestravo: COM1: " + (home() / "COM1").string() +
                                 ": the process table is incomplete: the door runs in a PID "
                                 "namespace other than the host's"));
  EXPECT_EQ(ReadArriving(pty.master(), 1, kQuietMs), "") << "the stranger's screen got bytes";
}

}  // namespace
}  // namespace kestravo::e2e
