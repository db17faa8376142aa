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
#include <functional>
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
  return (device.minor & 0xFFU) | (device.major << 8) | ((device.minor & ~0xFFU) << 12);
}

struct FakeProcess {
  int pid;
  std::string comm;
  int session;
  std::optional<Device> terminal;  // nothing: no controlling terminal
};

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
  // What self links to (the process id /proc gives the door); nothing: no
  // such link.
  std::optional<std::string> self = "500";
  // What self/ns/pid holds; nothing: no such link (a kernel without PID
  // namespaces).
  std::optional<std::string> pidNamespace = "pid:[4026531836]";
};

// A directory tree standing for /proc, /sys and /dev.
class TempTree : public test::TempDir {
 public:
  TempTree() : TempDir("kestravo-tty") {}
};

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TerminalRoots Lay(const TempTree& tree, const FakeHost& host) {
  const TerminalRoots roots{(tree.path() / "proc").string(), (tree.path() / "sys").string()};
  if (host.withProc) {
    fs::create_directories(roots.proc);
    if (host.self) {
      fs::create_symlink(*host.self, fs::path(roots.proc) / "self");  // not a process number
      const fs::path ns = fs::path(roots.proc) / *host.self / "ns";
      fs::create_directories(ns);
      if (host.pidNamespace) fs::create_symlink(*host.pidNamespace, ns / "pid");
    }
    for (const FakeProcess& p : host.processes) {
      const std::uint32_t tty = p.terminal ? TtyNr(*p.terminal) : 0;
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
  return "?";
}

constexpr int kDoorSession = 500;
// The door leads its own session; its parent is init.
constexpr Viewer kDoor{kDoorSession, kDoorSession, 1};
constexpr Device kPts3{136, 3};
constexpr Device kPts300{136, 300};  // a minor past 255 uses the encoding's high bits
constexpr Device kTty2{4, 2};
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
  Viewer viewer = kDoor;
  const char* because = "";  // for kUnknown: a part of the reason given
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"nobody's pseudo-terminal", Busy(), {136, 4}, TerminalUse::kFree});
  cases.push_back({"another session's shell", Busy(), kPts3, TerminalUse::kInUse});
  cases.push_back({"a getty's virtual console", Busy(), kTty2, TerminalUse::kInUse});
  cases.push_back({"a getty's serial line", Busy(), kTtyS1, TerminalUse::kInUse});
  cases.push_back({"name with blanks and parentheses", Busy(), kPts300, TerminalUse::kInUse});
  cases.push_back({"the kernel console", Busy(), kTtyS0, TerminalUse::kConsole});
  {
    FakeHost host = Busy();
    host.processes.push_back({kDoorSession + 1, "bbs", kDoorSession, kPts3});
    host.processes[1].session = kDoorSession;
    cases.push_back({"the door's own terminal", host, kPts3, TerminalUse::kOwnTerminal});
  }
  {
    FakeHost host = Busy();
    host.processes.push_back({kDoorSession + 1, "bbs", kDoorSession, kTtyS0});
    cases.push_back(
        {"own terminal that is also the console", host, kTtyS0, TerminalUse::kOwnTerminal});
  }
  {
    FakeHost host = Busy();
    host.consoles = "tty0 ttyS1";
    cases.push_back(
        {"tty0 among the consoles: any virtual console", host, {4, 7}, TerminalUse::kConsole});
    cases.push_back(
        {"tty0 among the consoles: serial line listed too", host, kTtyS1, TerminalUse::kConsole});
    cases.push_back(
        {"tty0 among the consoles: not a serial line", host, kTtyS0, TerminalUse::kFree});
  }
  {
    FakeHost host = Busy();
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
    host.withProc = false;
    cases.push_back({"no /proc", host, {136, 4}, TerminalUse::kUnknown});
  }
  {
    FakeHost host = Busy();
    host.processes.clear();
    cases.push_back({"a /proc without processes", host, {136, 4}, TerminalUse::kUnknown});
  }
  {
    FakeHost host = Busy();
    host.consoles.reset();
    cases.push_back({"no console list", host, {136, 4}, TerminalUse::kUnknown, kDoor,
                     "console list is unreadable"});
    cases.push_back(
        {"no console list, another session's shell", host, kPts3, TerminalUse::kUnknown});
  }
  {
    FakeHost host = Busy();
    host.pidNamespace = "pid:[4026532173]";
    cases.push_back({"another PID namespace", host, {136, 4}, TerminalUse::kUnknown, kDoor,
                     "a PID namespace other than the host's"});
    cases.push_back({"another PID namespace, another session's shell", host, kPts3,
                     TerminalUse::kUnknown, kDoor, "pid:[4026532173]"});
    host.processes.push_back({kDoorSession + 1, "bbs", kDoorSession, kPts3});
    host.processes[1].session = kDoorSession;
    cases.push_back(
        {"another PID namespace, the door's own terminal", host, kPts3, TerminalUse::kOwnTerminal});
  }
  {
    FakeHost host = Busy();
    host.pidNamespace.reset();
    cases.push_back({"a kernel without PID namespaces", host, {136, 4}, TerminalUse::kFree});
  }
  {
    FakeHost host = Busy();
    host.self = "777";
    cases.push_back({"the door's own process missing", host, {136, 4}, TerminalUse::kUnknown,
                     Viewer{kDoorSession, 777, 1}, "/777/stat (the door's own process)"});
  }
  {
    // /proc mounted for another PID namespace than the door's: its numbers
    // are not the door's, so not even the door's own session is known.
    FakeHost host = Busy();
    host.self = "4242";
    host.processes.push_back({kDoorSession + 1, "bbs", kDoorSession, kPts3});
    cases.push_back({"a /proc of another namespace", host, kPts3, TerminalUse::kUnknown, kDoor,
                     "another PID namespace's: "});
  }
  {
    FakeHost host = Busy();
    host.self.reset();
    cases.push_back({"a /proc without self", host, {136, 4}, TerminalUse::kUnknown, kDoor,
                     "/self: missing"});
  }
  cases.push_back({"the door's parent missing", Busy(), {136, 4}, TerminalUse::kUnknown,
                   Viewer{kDoorSession, kDoorSession, 778}, "/778/stat (its parent)"});
  cases.push_back({"the parent outside the namespace", Busy(), {136, 4}, TerminalUse::kUnknown,
                   Viewer{kDoorSession, kDoorSession, 0}, "its parent is outside"});
  {
    // A /proc with the door's own directory alone, and a stranger's shell
    // on the device.
    FakeHost host = Busy();
    host.processes = {{kDoorSession, "kestravo", kDoorSession, std::nullopt}};
    cases.push_back({"a /proc of one process", host, kPts3, TerminalUse::kUnknown, kDoor,
                     "(its parent) cannot be read"});
  }
  return cases;
}

TEST(ClassifyTerminal, AgainstLaidOutHosts) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    const TerminalRoots roots = Lay(tree, c.host);
    const TerminalCheck check =
        ClassifyTerminal(makedev(c.device.major, c.device.minor), c.viewer, roots);
    EXPECT_EQ(check.use, c.expected) << "got " << Name(check.use) << ", wanted " << Name(c.expected)
                                     << " (" << check.unknownBecause << ")";
    if (check.use == TerminalUse::kUnknown) {
      EXPECT_NE(check.unknownBecause.find(c.because), std::string::npos) << check.unknownBecause;
      EXPECT_EQ(TerminalRefusal(check), check.unknownBecause);
    } else {
      EXPECT_EQ(check.unknownBecause, "");
    }
  }
}

TEST(ClassifyTerminal, MayUseOnlyFreeAndOwnAndSaysWhyNot) {
  struct Row {
    TerminalUse use;
    bool mayUse;
    const char* refusal;
  };
  const Row rows[] = {
      {TerminalUse::kFree, true, ""},
      {TerminalUse::kOwnTerminal, true, ""},
      {TerminalUse::kInUse, false, "a terminal in use by another session"},
      {TerminalUse::kConsole, false, "the system console"},
      {TerminalUse::kUnknown, false, "the process table is empty: /p"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Name(row.use));
    EXPECT_EQ(MayUseTerminal(row.use), row.mayUse);
    const TerminalCheck check{row.use, row.use == TerminalUse::kUnknown
                                           ? "the process table is empty: /p"
                                           : ""};
    EXPECT_EQ(TerminalRefusal(check), row.refusal);
  }
}

// On this machine's own /proc: a fresh pseudo-terminal is free until a
// process in another session takes it as its terminal.
TEST(ClassifyTerminal, ThisHostsPseudoTerminal) {
  test::PseudoTerminalPair pty;
  struct stat info {};
  ASSERT_EQ(::fstat(pty.slave(), &info), 0);
  const TerminalCheck free = ClassifyTerminal(info.st_rdev, ThisProcess());
  EXPECT_EQ(free.use, TerminalUse::kFree) << free.unknownBecause;
  {
    test::ControllingTerminalHolder holder(pty.slaveName());
    EXPECT_EQ(ClassifyTerminal(info.st_rdev, ThisProcess()).use, TerminalUse::kInUse);
    // Seen from the holder's own session it is that session's terminal.
    // (The table is read by this process, so it stays the one whose
    // numbers /proc must give.)
    const Viewer holderView{holder.pid(), ::getpid(), ::getppid()};
    EXPECT_EQ(ClassifyTerminal(info.st_rdev, holderView).use, TerminalUse::kOwnTerminal);
  }
}

const char* Name(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::kTerminal: return "terminal";
    case DeviceKind::kNotTerminal: return "not a terminal";
    case DeviceKind::kUnknown: return "unknown";
  }
  return "?";
}

// A device in a laid-out sysfs: /sys/dev/char/<major>:<minor> is the kernel's
// link to the device's directory, whose subsystem link names its class.
struct FakeDevice {
  Device device;
  std::string at;                        // the device's directory under /sys/devices
  std::optional<std::string> subsystem;  // the class link's text; nothing: no such link
};

// The laid-out sysfs of a machine with a serial port, a USB adapter, a
// virtual console, the memory devices, a watchdog and a device of no class.
std::vector<FakeDevice> Devices() {
  return {
      {{4, 64}, "platform/serial8250/tty/ttyS0", "../../../../../class/tty"},
      {{188, 0},
       "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0",
       "../../../../../../../../class/tty"},
      {{4, 1}, "virtual/tty/tty1", "../../../../class/tty"},
      {{5, 0}, "virtual/tty/tty", "../../../../class/tty"},
      {{1, 3}, "virtual/mem/null", "../../../../class/mem"},
      {{1, 5}, "virtual/mem/zero", "../../../../class/mem"},
      {{10, 130}, "virtual/misc/watchdog", "../../../../class/misc"},
      {{248, 0}, "virtual/watchdog/watchdog0", "../../../../class/watchdog"},
      {{245, 0}, "virtual/tty2/tty2", "../../../../class/tty2"},  // a class that is not tty
      {{246, 0}, "virtual/nothing/odd", std::nullopt},
  };
}

TerminalRoots LaySysfs(const TempTree& tree, const std::vector<FakeDevice>& devices) {
  const TerminalRoots roots{(tree.path() / "proc").string(), (tree.path() / "sys").string()};
  const fs::path sys = roots.sys;
  fs::create_directories(sys / "dev" / "char");
  for (const FakeDevice& d : devices) {
    const fs::path at = sys / "devices" / d.at;
    fs::create_directories(at);
    if (d.subsystem) fs::create_symlink(*d.subsystem, at / "subsystem");
    fs::create_symlink("../../devices/" + d.at,
                       sys / "dev" / "char" /
                           (std::to_string(d.device.major) + ":" + std::to_string(d.device.minor)));
  }
  fs::create_directories(sys / "class" / "tty");
  return roots;
}

TEST(KindOfCharacterDevice, AgainstALaidOutSysfs) {
  struct Row {
    const char* name;
    Device device;
    DeviceKind expected;
  };
  const Row rows[] = {
      {"a serial port", {4, 64}, DeviceKind::kTerminal},
      {"a USB serial adapter", {188, 0}, DeviceKind::kTerminal},
      {"a virtual console", {4, 1}, DeviceKind::kTerminal},
      {"/dev/tty", {5, 0}, DeviceKind::kTerminal},
      {"a pseudo-terminal, which sysfs does not list", {136, 3}, DeviceKind::kTerminal},
      {"the last pseudo-terminal major", {143, 1048575}, DeviceKind::kTerminal},
      {"/dev/null", {1, 3}, DeviceKind::kNotTerminal},
      {"/dev/zero", {1, 5}, DeviceKind::kNotTerminal},
      {"/dev/watchdog", {10, 130}, DeviceKind::kNotTerminal},
      {"/dev/watchdog0", {248, 0}, DeviceKind::kNotTerminal},
      {"a class named like tty", {245, 0}, DeviceKind::kNotTerminal},
      {"a device of no class", {246, 0}, DeviceKind::kNotTerminal},
      {"a number sysfs does not list", {144, 0}, DeviceKind::kNotTerminal},
      {"a number beside the pseudo-terminals", {135, 0}, DeviceKind::kNotTerminal},
  };
  TempTree tree;
  const TerminalRoots roots = LaySysfs(tree, Devices());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const DeviceKindCheck check =
        KindOfCharacterDevice(makedev(row.device.major, row.device.minor), roots);
    EXPECT_EQ(check.kind, row.expected)
        << "got " << Name(check.kind) << " (" << check.unknownBecause << ")";
    EXPECT_EQ(check.unknownBecause, "");
  }
}

// Where sysfs cannot tell, no device but a pseudo-terminal is known to be a
// terminal, and the reason names what could not be read.
TEST(KindOfCharacterDevice, UnreadableSysfsIsNoAnswer) {
  struct Row {
    const char* name;
    std::function<TerminalRoots(const TempTree&)> lay;
    const char* because;
  };
  const Row rows[] = {
      {"no sysfs mounted: an empty /sys",
       [](const TempTree& tree) {
         fs::create_directories(tree.path() / "sys");
         return TerminalRoots{"", (tree.path() / "sys").string()};
       },
       "the kernel's device list is unreadable: "},
      {"no /sys at all",
       [](const TempTree& tree) {
         return TerminalRoots{"", (tree.path() / "sys").string()};
       },
       "/sys/dev/char: missing"},
      {"a device list that is no directory",
       [](const TempTree& tree) {
         Write(tree.path() / "sys" / "dev" / "char", "");
         return TerminalRoots{"", (tree.path() / "sys").string()};
       },
       "/sys/dev/char: not a directory"},
      {"a class that is no link",
       [](const TempTree& tree) {
         TerminalRoots roots = LaySysfs(tree, {{{4, 64}, "platform/serial8250/tty/ttyS0", {}}});
         Write(fs::path(roots.sys) / "devices/platform/serial8250/tty/ttyS0/subsystem", "tty\n");
         return roots;
       },
       "/sys/dev/char/4:64/subsystem: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempTree tree;
    const TerminalRoots roots = row.lay(tree);
    const DeviceKindCheck serial = KindOfCharacterDevice(makedev(4, 64), roots);
    EXPECT_EQ(serial.kind, DeviceKind::kUnknown) << Name(serial.kind);
    EXPECT_NE(serial.unknownBecause.find(row.because), std::string::npos) << serial.unknownBecause;
    EXPECT_EQ(KindOfCharacterDevice(makedev(136, 0), roots).kind, DeviceKind::kTerminal);
  }
}

// On this machine's own sysfs.
TEST(KindOfCharacterDevice, ThisHostsDevices) {
  if (!fs::is_directory("/sys/dev/char")) GTEST_SKIP() << "no sysfs here";
  test::PseudoTerminalPair pty;
  struct Row {
    std::string name;
    DeviceKind expected;
  };
  const Row rows[] = {
      {pty.slaveName(), DeviceKind::kTerminal},   {"/dev/tty", DeviceKind::kTerminal},
      {"/dev/null", DeviceKind::kNotTerminal},    {"/dev/zero", DeviceKind::kNotTerminal},
      {"/dev/urandom", DeviceKind::kNotTerminal},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    struct stat info {};
    ASSERT_EQ(::stat(row.name.c_str(), &info), 0);
    const DeviceKindCheck check = KindOfCharacterDevice(info.st_rdev);
    EXPECT_EQ(check.kind, row.expected) << Name(check.kind) << " (" << check.unknownBecause << ")";
  }
}

}  // namespace
}  // namespace kestravo::platform::posix
