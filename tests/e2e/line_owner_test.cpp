// The caller's line as the BBS account names it, for a door run as root:
// the home's COM1 link of that account is followed to a device of its own
// or of root's, the pseudo-terminal of a bridge (socat) whichever of the
// two runs it, and never to a third account's terminal, which no session
// holds and which the door would otherwise clear, report into and empty of
// what was typed; nor to a character device of root's that is no terminal,
// which the door must not even open (its driver may act on the open).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/fault_harness.h"
#include "tests/support/caller_home.h"
#include "tests/support/open_watch.h"
#include "tests/support/read_until.h"
#include "tests/support/terminal_holder.h"
#include "tests/support/test_account.h"

namespace kestravo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// How long the test listens for bytes that must not come.
constexpr int kQuietMs = 300;

// The account's symbolic link at `at`, reading `text`.
void PlantLink(const test::TestAccount& account, const fs::path& text, const fs::path& at) {
  fs::create_symlink(text, at);
  account.Give(at);
}

// True when something arrives on fd within kQuietMs.
bool SomethingArrives(int fd) {
  pollfd wait{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&wait, 1, kQuietMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (wait.revents & POLLIN) != 0;
}

// socat bridging a pseudo-terminal of its own (linked as `link`, as the
// recipes run it) to its standard input and output, which the test holds:
// what the door sends to the line comes out of output().
class SocatBridge {
 public:
  SocatBridge(const std::vector<std::string>& runAs, const fs::path& link) {
    if (::pipe2(in_.data(), O_CLOEXEC) != 0 || ::pipe2(out_.data(), O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2");
    }
    std::vector<std::string> words = runAs;
    words.push_back("/usr/bin/socat");
    words.push_back("PTY,link=" + link.string() + ",raw,echo=0");
    words.push_back("STDIO");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      if (::dup2(in_[0], 0) < 0 || ::dup2(out_[1], 1) < 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in_[0]);
    ::close(out_[1]);
    if (!WaitUntil([&] { return fs::is_symlink(link); })) {
      throw std::runtime_error("socat made no pseudo-terminal at " + link.string());
    }
  }
  ~SocatBridge() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(in_[1]);
    ::close(out_[0]);
  }
  SocatBridge(const SocatBridge&) = delete;
  SocatBridge& operator=(const SocatBridge&) = delete;

  int output() const { return out_[0]; }

 private:
  std::array<int, 2> in_{-1, -1};
  std::array<int, 2> out_{-1, -1};
  pid_t pid_ = -1;
};

class LineOwnerTest : public E2eTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "runs as root against other accounts";
    accounts_.emplace();
    WriteHome(test::CallerHome(test::CallerOnCom1(test::kUartDriver), {{1, 3}, {4, 2}}));
    Bbs().Give(home());
    Bbs().Give(work());
  }

  fs::path Com1() const { return home() / "COM1"; }
  const test::TestAccount& Bbs() const { return accounts_->bbs; }
  const test::TestAccount& Third() const { return accounts_->third; }

 private:
  struct Accounts {
    test::TestAccount bbs{"bbs"};
    test::TestAccount third{"third"};
  };
  std::optional<Accounts> accounts_;
};

// The third account's pseudo-terminal, free of any session, reached from
// COM1 through a link of the BBS account: that link straight, or the link
// of the bridge's name that root's COM1 leads to. The run ends with 202 at
// the port and a line that says whose link leads to whose device; the
// terminal gets no byte, and what was typed on it is still there.
struct ThirdTerminalCase {
  const char* name;
  bool throughRootsLink;  // COM1 is root's link to the BBS account's "bridge"
};
KESTRAVO_PRINT_CASE_BY_NAME(ThirdTerminalCase)

class ThirdTerminalTest : public LineOwnerTest,
                          public testing::WithParamInterface<ThirdTerminalCase> {};

TEST_P(ThirdTerminalTest, IsRefusedAndLeftAsItWas) {
  const ThirdTerminalCase& c = GetParam();
  test::PseudoTerminalPair pty;
  Third().Give(pty.slaveName());
  const std::string typed = "typed ahead\n";
  ASSERT_EQ(::write(pty.master(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::string reason;
  if (c.throughRootsLink) {
    fs::create_symlink(home() / "bridge", Com1());
    PlantLink(Bbs(), pty.slaveName(), home() / "bridge");
    reason = "symbolic link " + (home() / "bridge").string() + " owned by " + Bbs().Text();
  } else {
    PlantLink(Bbs(), pty.slaveName(), Com1());
    reason = "symbolic link owned by " + Bbs().Text();
  }
  reason += " leads to " + pty.slaveName() + " owned by " + Third().Text();

  const BoundedRun run = RunBounded({{}, home().string(), work()});

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 202) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Failed to open port..."));
  EXPECT_THAT(run.err, HasSubstr("Error code: 202\nkestravo: COM1: " + Com1().string() + ": " +
                                 reason + "\n"));
  EXPECT_FALSE(fs::exists(work() / "KESTRAVO.ASC"));
  EXPECT_FALSE(SomethingArrives(pty.master())) << "the third account's screen got bytes";
  EXPECT_EQ(test::ReadUntil(pty.slave(), '\n'), "typed ahead") << "its input was discarded";
}

const ThirdTerminalCase kThirdTerminalCases[] = {
    {"BbsAccountsLink", false},
    {"RootsLinkOnToTheBbsAccountsLink", true},
};

INSTANTIATE_TEST_SUITE_P(LineOwner, ThirdTerminalTest, testing::ValuesIn(kThirdTerminalCases),
                         CaseName());

// A character device of root's that is no terminal, linked as COM1: by the
// BBS account, which the walk lets lead to any device of root's, or by root.
// Some such devices act when opened (a watchdog is armed), so the door
// refuses it by its number before any open. The stand-in is a node of
// /dev/null's or /dev/zero's numbers made in a directory of the test's,
// watched with inotify: the run ends with 202 at the port and a line naming
// the device, and the node was never opened for writing.
struct NonTerminalCase {
  const char* name;
  unsigned major;
  unsigned minor;
  bool bbsAccountsLink;  // else root's
};
KESTRAVO_PRINT_CASE_BY_NAME(NonTerminalCase)

class NonTerminalDeviceTest : public LineOwnerTest,
                              public testing::WithParamInterface<NonTerminalCase> {};

TEST_P(NonTerminalDeviceTest, IsRefusedUnopened) {
  const NonTerminalCase& c = GetParam();
  const TempDir devices("kestravo-devices");
  const fs::path node = fs::canonical(devices.path()) / "device";
  ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0600, makedev(c.major, c.minor)), 0)
      << std::strerror(errno);
  {
    const int probe = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened under " << devices.path();
    ::close(probe);
  }
  const test::OpenWatch watch(node);
  if (c.bbsAccountsLink) {
    PlantLink(Bbs(), node, Com1());
  } else {
    fs::create_symlink(node, Com1());
  }

  const BoundedRun run = RunBounded({{}, home().string(), work()});

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 202) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Failed to open port..."));
  EXPECT_THAT(run.err,
              HasSubstr("Error code: 202\nkestravo: COM1: " + Com1().string() + ": leads to " +
                        node.string() + " (character device " + std::to_string(c.major) + ":" +
                        std::to_string(c.minor) + "), which is not a terminal device\n"));
  EXPECT_FALSE(fs::exists(work() / "KESTRAVO.ASC"));
  // The door opens its line for reading and writing.
  EXPECT_EQ(watch.Writes(), "") << "the device was opened (inotify masks)";
}

const NonTerminalCase kNonTerminalCases[] = {
    {"NullsNumbersBbsAccountsLink", 1, 3, true},
    {"ZerosNumbersBbsAccountsLink", 1, 5, true},
    {"NullsNumbersRootsLink", 1, 3, false},
};

INSTANTIATE_TEST_SUITE_P(LineOwner, NonTerminalDeviceTest, testing::ValuesIn(kNonTerminalCases),
                         CaseName());

// A bridge's pseudo-terminal linked as COM1 by the BBS account is the
// caller's line, whether the bridge runs as that account (socat makes the
// link itself) or as root (the BBS account links the bridge's device).
struct BridgeCase {
  const char* name;
  bool bridgeAsRoot;
};
KESTRAVO_PRINT_CASE_BY_NAME(BridgeCase)

class BridgeTest : public LineOwnerTest, public testing::WithParamInterface<BridgeCase> {};

TEST_P(BridgeTest, IsTheCallersLine) {
  const BridgeCase& c = GetParam();
  const TempDir bridgeDir("kestravo-bridge");
  std::optional<SocatBridge> bridge;
  if (c.bridgeAsRoot) {
    bridge.emplace(std::vector<std::string>{}, bridgeDir.path() / "pty");
    PlantLink(Bbs(), fs::read_symlink(bridgeDir.path() / "pty"), Com1());
  } else {
    bridge.emplace(Bbs().AsThisAccount(), Com1());
  }
  struct stat link {};
  ASSERT_EQ(::lstat(Com1().c_str(), &link), 0);
  ASSERT_EQ(link.st_uid, Bbs().uid());

  const BoundedRun run = RunBounded({{}, home().string(), work()});

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(test::ReadUntil(bridge->output(), 'J'), "\x1B[2") << "the caller's screen";
  EXPECT_TRUE(fs::exists(work() / "KESTRAVO.ASC"));
}

const BridgeCase kBridgeCases[] = {
    {"RunByTheBbsAccount", false},
    {"RunByRoot", true},
};

INSTANTIATE_TEST_SUITE_P(LineOwner, BridgeTest, testing::ValuesIn(kBridgeCases), CaseName());

}  // namespace
}  // namespace kestravo::e2e
