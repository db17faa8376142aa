// The real binary started with odd standard streams: a console pipe whose
// reader has gone while a caller is on the line, and standard input, output
// and error closed altogether.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/read_until.h"

namespace kestravo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Written through the door's end after the run, behind everything it sent.
constexpr char kMarker = '\x7F';

// What a standard stream of the run is: a descriptor of the test's (moved
// to its place in the child), or closed.
struct Streams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// The account a run is made under; the test's own when none.
struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Runs kestravo in workDir with PCEXPRESS naming home and the standard
// streams as given (-1: closed), and waits for it; the exit status as
// waitpid gives it.
int RunWithStreams(const std::filesystem::path& home, const std::filesystem::path& workDir,
                   Streams streams, std::optional<Account> account = std::nullopt) {
  std::string binary = KestravoPath();
  std::string pcexpress = "PCEXPRESS=" + home.string();
  std::string tz = std::string("TZ=") + (std::getenv("TZ") ? std::getenv("TZ") : "UTC");
  const std::string work = workDir.string();
  char* argv[] = {binary.data(), nullptr};
  char* envp[] = {pcexpress.data(), tz.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Each wanted descriptor is first moved above 2, so that placing one
    // cannot overwrite another.
    std::array<int, 3> wanted{streams.in, streams.out, streams.err};
    for (int& fd : wanted) {
      if (fd >= 0) fd = ::fcntl(fd, F_DUPFD, 10);
    }
    for (int target = 0; target < 3; ++target) {
      const int fd = wanted[static_cast<std::size_t>(target)];
      if (fd >= 0) {
        if (::dup2(fd, target) < 0) ::_exit(126);
      } else {
        ::close(target);
      }
    }
    if (account && (::setgroups(0, nullptr) != 0 || ::setgid(account->gid) != 0 ||
                    ::setuid(account->uid) != 0)) {
      ::_exit(125);
    }
    if (::chdir(work.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

class StandardStreamsTest : public E2eTest {
 protected:
  void WriteHomeWith(std::uint8_t localLogon) {
    fixture::DropFileFields drop;
    drop.LocalLogon = localLogon;
    drop.ComPort = 1;
    drop.PortDriverType = 3;
    drop.AnsiCaller = 1;
    fixture::BbsHome bbs;
    bbs.users = fixture::UsersOfTypes(std::vector<fixture::TypeCount>{{1, 3}, {4, 2}});
    bbs.dropFile = drop;
    WriteHome(bbs);
  }
};

// A FOSSIL session whose console is a pipe nobody reads: the console's
// write fails (101, as for any console that takes no more), while the
// caller, who is still there, is not taken for gone.
TEST_F(StandardStreamsTest, ConsolePipeWithoutReaderIsTheConsolesFailure) {
  WriteHomeWith(/*localLogon=*/0);
  std::array<int, 2> line{-1, -1};  // the door's end, the caller's
  std::array<int, 2> console{-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line.data()), 0);
  ASSERT_EQ(::pipe2(console.data(), O_CLOEXEC), 0);
  ::close(console[0]);
  TempDir capture;
  const int err = ::open((capture.path() / "stderr").c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(err, 0);

  std::string received;
  std::thread caller([&] { received = test::ReadUntil(line[1], kMarker, "<end>"); });
  const int status = RunWithStreams(home(), work(), {line[0], console[1], err});
  const char marker = kMarker;
  EXPECT_EQ(::write(line[0], &marker, 1), 1);
  caller.join();
  for (const int fd : {line[0], line[1], console[1], err}) ::close(fd);
  const std::string stderrText = ReadText(capture.path() / "stderr");

  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 101) << stderrText;
  EXPECT_THAT(stderrText, Not(HasSubstr("No carrier")));
  // The caller had the door's clear screen first.
  EXPECT_EQ(received.substr(0, 4), "\x1B[2J") << received;
  // The report of the console's failure, to the caller as to the sysop.
  EXPECT_THAT(stderrText, HasSubstr("Runtime error 101 at write(console)."));
  EXPECT_THAT(received, HasSubstr("I/O ERROR: Disk write error"));
}

// Every file under dir with its bytes.
std::vector<std::pair<std::string, std::string>> FilesUnder(const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.emplace_back(entry.path().string(), ReadText(entry.path()));
  }
  return files;
}

// A run started with standard input, output and error all closed, as a
// daemon might start it: the files it opens do not take their places, so
// no console text lands in any of them, the console's writes do not fail
// on a closed stream, and the bulletins are whole.
TEST_F(StandardStreamsTest, ClosedStandardStreamsReceiveNoFile) {
  WriteHomeWith(/*localLogon=*/1);
  // The console text of the same run, to look for.
  const RunResult shown = Run();
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  ASSERT_TRUE(StartsWithBanner(shown.out));
  const std::string firstLine = shown.out.substr(0, shown.out.find('\n'));
  ASSERT_FALSE(firstLine.empty());
  for (const char* bulletin : {"KESTRAVO.ASC", "KESTRAVO.ANS"}) {
    std::filesystem::remove(work() / bulletin);
  }
  WriteHomeWith(/*localLogon=*/1);
  // Run as root, the program would also open the keyboard's console
  // devices; another account's run opens only the board's files.
  std::optional<Account> account;
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    account = Account{nobody->pw_uid, nobody->pw_gid};
    for (const auto& dir : {home(), work()}) {
      std::filesystem::permissions(dir, std::filesystem::perms::all);
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
      }
    }
  }

  const int status = RunWithStreams(home(), work(), {}, account);

  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::vector<fixture::TypeCount> counts{{1, 3}, {4, 2}};
  EXPECT_TRUE(BulletinsShow(work(), TallyOf(fixture::SystemConfigFields{}, counts)));
  for (const auto& dir : {home(), work()}) {
    for (const auto& [path, bytes] : FilesUnder(dir)) {
      EXPECT_EQ(bytes.find(firstLine), std::string::npos) << path << " holds console text";
      EXPECT_EQ(bytes.find("kestravo: "), std::string::npos) << path << " holds a diagnostic";
    }
  }
}

// A FOSSIL session started without standard input: the null device that
// takes its place is no caller's connection.
TEST_F(StandardStreamsTest, ClosedStandardInputIsNoFossilConnection) {
  WriteHomeWith(/*localLogon=*/0);
  TempDir capture;
  const int out = ::open((capture.path() / "stdout").c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open((capture.path() / "stderr").c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  ASSERT_GE(err, 0);

  const int status = RunWithStreams(home(), work(), {-1, out, err});
  ::close(out);
  ::close(err);
  const std::string stderrText = ReadText(capture.path() / "stderr");

  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 134) << stderrText;
  EXPECT_THAT(stderrText, HasSubstr("Error code: 134\nkestravo: COM1: standard input: not a "
                                    "socket\n"));
}

}  // namespace
}  // namespace kestravo::e2e
