// Whether a terminal device is someone else's: the classification against
// /proc and /sys trees laid out by the test, and against this machine's own.
#include "platform/posix/terminal_in_use.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/terminal_holder.h"

namespace kestravo::platform::posix {
namespace {

namespace fs = std::filesystem;

struct Device {
  unsigned major = 0;
  unsigned minor = 0;
};

// The kernel's encoding of a controlling terminal in /proc/<pid>/stat.
std::uint32_t TtyNr(Device device) {
  // The low 8 bits of the minor stay at the bottom, the major starts at bit 8 and the rest of the
  // minor starts at bit 20. For 136:300 that is 44 + 34816 + 1048576 = 1083436; for 136:3 it is
  // 34819.
  return (device.minor & 0xFFU) | (device.major << 8) | ((device.minor & ~0xFFU) << 12);
}

struct FakeProcess {
  int pid;
  // Written between parentheses without escaping, so it may hold blanks and parentheses itself.
  std::string comm;
  int session;
  std::optional<Device> terminal;  // nothing: no controlling terminal
};

// Becomes class/tty/<name>/dev with "major:minor" in it, which ties a name in an active file to a
// device number.
struct FakeTty {
  std::string name;
  Device device;
};

// A /proc and a /sys with only what the classification reads.
struct FakeHost {
  std::vector<FakeProcess> processes;
  std::vector<FakeTty> ttys;
  std::optional<std::string> consoles = "ttyS0";  // console/active; nothing: no such file
  std::optional<std::string> foreground;          // tty0/active
  bool withProc = true;
};

// A directory tree standing for /proc, /sys and /dev.
class TempTree : public test::TempDir {
 public:
  TempTree() : TempDir("kestravo-tty") {}
};

// Makes the parent directories first, so a caller can name a nested path without laying out each
// level.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Writes the host's files under the tree and returns the two roots. The roots are plain paths, so
// the tree must live until the classification has read them.
TerminalRoots Lay(const TempTree& tree, const FakeHost& host) {
  const TerminalRoots roots{(tree.path() / "proc").string(), (tree.path() / "sys").string()};
  if (host.withProc) {
    fs::create_directories(roots.proc);
    fs::create_directories(fs::path(roots.proc) / "self");  // not a process number
    for (const FakeProcess& p : host.processes) {
      // A terminal number of 0 is how the kernel marks a process without a controlling terminal.
      const std::uint32_t tty = p.terminal ? TtyNr(*p.terminal) : 0;
      // The fields after the name are state, parent, process group, session and terminal. The
      // shell on pts/3 becomes "610 (bash) S 1 610 610 34819 ...", with the session number serving
      // as the group too.
      Write(fs::path(roots.proc) / std::to_string(p.pid) / "stat",
            std::to_string(p.pid) + " (" + p.comm + ") S 1 " + std::to_string(p.session) + " " +
                std::to_string(p.session) + " " + std::to_string(tty) + " -1 4194560 0 0\n");
    }
  }
  const fs::path tty = fs::path(roots.sys) / "class" / "tty";
  fs::create_directories(tty);
  for (const FakeTty& t : host.ttys) {
    Write(tty / t.name / "dev",
          std::to_string(t.device.major) + ":" + std::to_string(t.device.minor) + "\n");
  }
  // An unset optional leaves the file out altogether, which is a different case from an empty
  // file.
  if (host.consoles) Write(tty / "console" / "active", *host.consoles + "\n");
  if (host.foreground) Write(tty / "tty0" / "active", *host.foreground + "\n");
  return roots;
}

const char* Name(TerminalUse use) {
  switch (use) {
    case TerminalUse::kFree: return "free";
    case TerminalUse::kOwnTerminal: return "own terminal";
    case TerminalUse::kInUse: return "in use";
    case TerminalUse::kConsole: return "console";
    case TerminalUse::kUnknown: return "unknown";
  }
  // Reached for a value that none of the cases above names, so a failure message still has text to
  // print.
  return "?";
}

// The door leads its own session, so this is its process id as well; the other processes in Busy()
// have sessions of their own.
constexpr int kDoorSession = 500;
constexpr Device kPts3{136, 3};
constexpr Device kPts300{136, 300};  // a minor past 255 uses the encoding's high bits
constexpr Device kTty2{4, 2};
// Serial lines share major 4 with the virtual consoles and start at minor 64, so the major alone
// cannot tell them apart.
constexpr Device kTtyS0{4, 64};
constexpr Device kTtyS1{4, 65};

// A sysop's shell on pts/3, a getty on tty2 and on ttyS1, the door itself
// without a terminal, and a process with an awkward name on pts/300.
FakeHost Busy() {
  FakeHost host;
  host.processes = {
      {1, "init", 1, std::nullopt},   {610, "bash", 610, kPts3},
      {620, "agetty", 620, kTty2},    {630, "agetty", 630, kTtyS1},
      {640, "a) (b c", 640, kPts300}, {kDoorSession, "kestravo", kDoorSession, std::nullopt},
  };
  host.ttys = {{"ttyS0", kTtyS0}, {"ttyS1", kTtyS1}, {"tty2", kTty2}, {"tty3", {4, 3}}};
  return host;
}

struct Case {
  const char* name;
  FakeHost host;
  Device device;
  TerminalUse expected;
};

// Blocks that alter a host start from a fresh Busy(), and push_back stores a copy, so a later
// change to the local host does not reach cases already added.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"nobody's pseudo-terminal", Busy(), {136, 4}, TerminalUse::kFree});
  cases.push_back({"another session's shell", Busy(), kPts3, TerminalUse::kInUse});
  cases.push_back({"a getty's virtual console", Busy(), kTty2, TerminalUse::kInUse});
  cases.push_back({"a getty's serial line", Busy(), kTtyS1, TerminalUse::kInUse});
  // The stat line reads "640 (a) (b c) S 1 640 ...". Taking the first ")" as the end of the name
  // would shift the fields, so the session and terminal must be found after the last one.
  cases.push_back({"name with blanks and parentheses", Busy(), kPts300, TerminalUse::kInUse});
  cases.push_back({"the kernel console", Busy(), kTtyS0, TerminalUse::kConsole});
  {
    FakeHost host = Busy();
    host.processes.push_back({kDoorSession + 1, "bbs", kDoorSession, kPts3});
    // The shell moves into the door's session too; otherwise session 610 would still hold pts/3
    // beside it.
    host.processes[1].session = kDoorSession;
    cases.push_back({"the door's own terminal", host, kPts3, TerminalUse::kOwnTerminal});
  }
  {
    FakeHost host = Busy();
    // ttyS0 is in the console list as well, so this fixes that the door's own terminal is decided
    // before the console.
    host.processes.push_back({kDoorSession + 1, "bbs", kDoorSession, kTtyS0});
    cases.push_back(
        {"own terminal that is also the console", host, kTtyS0, TerminalUse::kOwnTerminal});
  }
  {
    FakeHost host = Busy();
    host.consoles = "tty0 ttyS1";
    cases.push_back(
        {"tty0 among the consoles: any virtual console", host, {4, 7}, TerminalUse::kConsole});
    // A getty holds ttyS1 here, so being a console also goes before being in use.
    cases.push_back(
        {"tty0 among the consoles: serial line listed too", host, kTtyS1, TerminalUse::kConsole});
    cases.push_back(
        {"tty0 among the consoles: not a serial line", host, kTtyS0, TerminalUse::kFree});
  }
  {
    FakeHost host = Busy();
    // Device 4:0 stands for whichever console is in front: tty2 has a getty on it, tty3 has no
    // process, and without the active file there is no way to tell.
    host.foreground = "tty2";
    cases.push_back(
        {"/dev/tty0 with a getty's console in front", host, {4, 0}, TerminalUse::kInUse});
    host.foreground = "tty3";
    cases.push_back({"/dev/tty0 with a free console in front", host, {4, 0}, TerminalUse::kFree});
    host.foreground.reset();
    cases.push_back(
        {"/dev/tty0 without a foreground console", host, {4, 0}, TerminalUse::kUnknown});
  }
  cases.push_back({"/dev/console", Busy(), {5, 1}, TerminalUse::kConsole});
  cases.push_back({"/dev/tty", Busy(), {5, 0}, TerminalUse::kOwnTerminal});
  {
    FakeHost host = Busy();
    // 136:4 is free on the unchanged host, so the missing process list alone turns the answer to
    // unknown.
    host.withProc = false;
    cases.push_back({"no /proc", host, {136, 4}, TerminalUse::kUnknown});
  }
  {
    FakeHost host = Busy();
    // The "self" entry is still laid out, but it does not count as a process.
    host.processes.clear();
    cases.push_back({"a /proc without processes", host, {136, 4}, TerminalUse::kUnknown});
  }
  {
    FakeHost host = Busy();
    // Without the console list even a terminal that another session plainly holds is reported as
    // unknown.
    host.consoles.reset();
    cases.push_back({"no console list", host, {136, 4}, TerminalUse::kUnknown});
    cases.push_back(
        {"no console list, another session's shell", host, kPts3, TerminalUse::kUnknown});
  }
  return cases;
}

TEST(ClassifyTerminal, AgainstLaidOutHosts) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A new tree for each case keeps files of one host from being read as part of the next.
    TempTree tree;
    const TerminalRoots roots = Lay(tree, c.host);
    const TerminalUse use =
        ClassifyTerminal(makedev(c.device.major, c.device.minor), kDoorSession, roots);
    EXPECT_EQ(use, c.expected) << "got " << Name(use) << ", wanted " << Name(c.expected);
  }
}

TEST(ClassifyTerminal, MayUseOnlyFreeAndOwn) {
  EXPECT_TRUE(MayUseTerminal(TerminalUse::kFree));
  EXPECT_TRUE(MayUseTerminal(TerminalUse::kOwnTerminal));
  EXPECT_FALSE(MayUseTerminal(TerminalUse::kInUse));
  EXPECT_FALSE(MayUseTerminal(TerminalUse::kConsole));
  EXPECT_FALSE(MayUseTerminal(TerminalUse::kUnknown));
}

// On this machine's own /proc: a fresh pseudo-terminal is free until a
// process in another session takes it as its terminal.
TEST(ClassifyTerminal, ThisHostsPseudoTerminal) {
  // The pair opens both sides with O_NOCTTY, so the test process does not take the terminal itself
  // and the first answer can be free.
  test::PseudoTerminalPair pty;
  struct stat info {};
  ASSERT_EQ(::fstat(pty.slave(), &info), 0);
  EXPECT_EQ(ClassifyTerminal(info.st_rdev, ::getsid(0)), TerminalUse::kFree);
  {
    // The constructor returns after the child has reported that it holds the terminal, so the next
    // check needs no waiting. The child called setsid, which makes its process id its session id.
    test::ControllingTerminalHolder holder(pty.slaveName());
    EXPECT_EQ(ClassifyTerminal(info.st_rdev, ::getsid(0)), TerminalUse::kInUse);
    // Seen from the holder's own session it is that session's terminal.
    EXPECT_EQ(ClassifyTerminal(info.st_rdev, holder.pid()), TerminalUse::kOwnTerminal);
  }
}

}  // namespace
}  // namespace kestravo::platform::posix
