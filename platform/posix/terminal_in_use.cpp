// Whether a device is a terminal, from sysfs's list of device numbers; and
// whether a terminal device is already someone else's terminal: the scan of
// /proc and the kernel's console list.
//
// A device number's sysfs entry, /sys/dev/char/<major>:<minor>, is the
// kernel's link to the device, whose "subsystem" link leads to its class
// ("../../../../class/tty"). Only the link's text is read, never a file it
// leads to. Where that cannot be read at all (no sysfs mounted, as in some
// containers) the device is not known to be a terminal and is not opened:
// nothing else tells what a number is before the open, and the open is
// what may act. A number sysfs lists without the tty class, or does not
// list while its list can be read, is no terminal: every tty driver puts
// its devices in that class, save the Unix98 pseudo-terminals' slaves,
// whose majors are fixed.
//
// Device numbers: st_rdev is taken apart with major()/minor(); /proc gives a
// process's controlling terminal (tty_nr, field 7 of /proc/<pid>/stat) in the
// kernel's own 32-bit encoding (minor bits 0-7 and 20-31, major bits 8-19);
// /sys/class/tty/<name>/dev gives "major:minor".
//
// Three device numbers are names for other terminals, resolved first:
// /dev/tty (5:0) is the opener's own controlling terminal (the open fails
// without one); /dev/console (5:1) is the kernel console itself; /dev/tty0
// (4:0) is whichever virtual console is in the foreground, which
// /sys/class/tty/tty0/active names.
//
// The kernel console "tty0" is the foreground virtual console, and Alt-Fn
// can bring any of them to the foreground while the door runs: with tty0
// among the active consoles, every virtual console (4:1 to 4:63) counts as
// a kernel console.
//
// What cannot be looked at: when /proc cannot be listed, is not the whole
// process table, or the console list cannot be read, nothing is known about
// the device and it is not free (kUnknown). /proc tells the door's sessions
// only when it is the door's own PID namespace's (/proc/self names the
// door's own process id). It is the whole table only in the host's PID
// namespace: /proc/self/ns/pid names it, and the kernel gives the initial
// namespace a fixed inode number (4026531836). A kernel
// built without PID namespaces has no such link, and only the one table. It
// must also hold the door's own process and its parent; a parent outside
// the door's namespace has the number 0. (The door's own controlling
// terminal is known to be its own all the same: a terminal belongs to one
// session at most.) Any other single process whose
// stat cannot be read (it has just ended, or /proc hides other users'
// processes) is passed over: its owner's terminal is one that only root
// could open, and root sees every process.
#include "platform/posix/terminal_in_use.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/system_calls.h"

namespace kestravo::platform::posix {
namespace {

constexpr unsigned kTtyMajor = 4;     // virtual consoles, and /dev/tty0 at minor 0
constexpr unsigned kTtyAuxMajor = 5;  // /dev/tty (0) and /dev/console (1)
constexpr unsigned kLastVirtualConsole = 63;
// Unix98 pseudo-terminals' slaves (/dev/pts/N).
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;
// /proc/self/ns/pid in the host's own PID namespace.
constexpr std::string_view kInitialPidNamespace = "pid:[4026531836]";

struct DeviceNumber {
  unsigned major = 0;
  unsigned minor = 0;
  bool operator==(const DeviceNumber&) const = default;
};

DeviceNumber FromDev(dev_t device) {
  return {static_cast<unsigned>(major(device)), static_cast<unsigned>(minor(device))};
}

// Decodes /proc's tty_nr.
DeviceNumber FromTtyNr(std::uint32_t ttyNr) {
  return {(ttyNr >> 8) & 0xFFFU, (ttyNr & 0xFFU) | ((ttyNr >> 12) & 0xFFF00U)};
}

bool IsVirtualConsole(const DeviceNumber& device) {
  return device.major == kTtyMajor && device.minor >= 1 && device.minor <= kLastVirtualConsole;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "major:minor" as /sys/class/tty/<name>/dev gives it.
std::optional<DeviceNumber> SysDevice(const TerminalRoots& roots, std::string_view name) {
  const auto text = posix::ReadSmallFile(roots.sys + "/class/tty/" + std::string(name) + "/dev");
  if (!text) return std::nullopt;
  std::string_view line(*text);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  DeviceNumber device;
  if (!ParseNumber(line.substr(0, colon), device.major) ||
      !ParseNumber(line.substr(colon + 1), device.minor)) {
    return std::nullopt;
  }
  return device;
}

// The blank-separated names of a sysfs list file.
std::optional<std::vector<std::string>> SysNames(const std::string& path) {
  const auto text = posix::ReadSmallFile(path);
  if (!text) return std::nullopt;
  std::vector<std::string> names;
  std::istringstream words(*text);
  for (std::string name; words >> name;) names.push_back(name);
  return names;
}

// True, false, or nothing when the console list cannot be read.
std::optional<bool> IsActiveConsole(const TerminalRoots& roots, const DeviceNumber& device) {
  const auto names = SysNames(roots.sys + "/class/tty/console/active");
  if (!names) return std::nullopt;
  for (const std::string& name : *names) {
    if (name == "tty0") {
      if (IsVirtualConsole(device)) return true;
      continue;
    }
    const auto console = SysDevice(roots, name);
    if (console && *console == device) return true;
  }
  return false;
}

struct ProcessTerminal {
  pid_t session = 0;
  DeviceNumber terminal;
  bool hasTerminal = false;
};

// Session and controlling terminal from a /proc/<pid>/stat line:
// "pid (comm) state ppid pgrp session tty_nr ...", where comm may hold
// blanks and parentheses of its own, so the fields are counted from the
// last ")".
std::optional<ProcessTerminal> ParseStat(std::string_view stat) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  std::string_view fields[5];  // state, ppid, pgrp, session, tty_nr
  for (std::string_view& field : fields) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::size_t end = rest.find(' ');
    if (end == std::string_view::npos) return std::nullopt;
    field = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  ProcessTerminal process;
  std::int64_t ttyNr = 0;
  if (!ParseNumber(fields[3], process.session) || !ParseNumber(fields[4], ttyNr)) {
    return std::nullopt;
  }
  process.hasTerminal = ttyNr != 0;
  process.terminal = FromTtyNr(static_cast<std::uint32_t>(ttyNr));
  return process;
}

struct ScanResult {
  bool own = false;    // a process of the session has it as its terminal
  bool other = false;  // a process of another session does
};

// Why /proc is not the viewer's own process table, whose numbers (process
// and session ids) are the ones the viewer has; nothing when it is.
std::optional<std::string> ForeignBecause(const TerminalRoots& roots, const Viewer& viewer) {
  const std::string self = roots.proc + "/self";
  const auto seen = posix::ReadSymbolicLink(self);
  if (!seen) return "the process table is unreadable: " + self + ": " + posix::LastCallInWords();
  if (*seen != std::to_string(viewer.self)) {
    return "the process table is another PID namespace's: " + self + " is " + *seen +
           ", the door is process " + std::to_string(viewer.self);
  }
  return std::nullopt;
}

// Why /proc, the viewer's own, is not the whole process table; nothing when
// it is.
std::optional<std::string> IncompleteBecause(const TerminalRoots& roots, const Viewer& viewer) {
  const std::string link = roots.proc + "/self/ns/pid";
  if (const auto name = posix::ReadSymbolicLink(link)) {
    if (*name != kInitialPidNamespace) {
      return "the process table is incomplete: the door runs in a PID namespace other than "
             "the host's (" +
             link + " is " + *name + ")";
    }
  } else if (!posix::LastCallFailedWith(posix::Cause::kMissing)) {
    return "the process table is unreadable: " + link + ": " + posix::LastCallInWords();
  }
  const struct {
    pid_t pid;
    const char* who;
  } required[] = {{viewer.self, "the door's own process"}, {viewer.parent, "its parent"}};
  for (const auto& process : required) {
    if (process.pid <= 0) {
      return std::string("the process table is incomplete: ") + process.who +
             " is outside the door's PID namespace";
    }
    const std::string stat = roots.proc + "/" + std::to_string(process.pid) + "/stat";
    if (!posix::ReadSmallFile(stat)) {
      return std::string("the process table is incomplete: ") + stat + " (" + process.who +
             ") cannot be read";
    }
  }
  return std::nullopt;
}

struct Scan {
  std::optional<ScanResult> result;
  std::string unknownBecause;  // without a result
};

Scan ScanProcesses(const TerminalRoots& roots, const DeviceNumber& device, const Viewer& viewer) {
  ScanResult result;
  bool sawAny = false;
  const bool listed = posix::ListDirectory(roots.proc, [&](std::string_view name) {
    pid_t pid = 0;
    if (!ParseNumber(name, pid)) return;
    sawAny = true;
    const auto stat = posix::ReadSmallFile(roots.proc + "/" + std::string(name) + "/stat");
    if (!stat) return;
    const auto process = ParseStat(*stat);
    if (!process || !process->hasTerminal || !(process->terminal == device)) return;
    if (process->session == viewer.session) {
      result.own = true;
    } else {
      result.other = true;
    }
  });
  if (!listed) return {std::nullopt, "the process table is unreadable: " + roots.proc};
  // A /proc that lists no process at all is not the process table.
  if (!sawAny) return {std::nullopt, "the process table is empty: " + roots.proc};
  // The session numbers mean the door's sessions only in its own table.
  if (auto foreign = ForeignBecause(roots, viewer)) return {std::nullopt, *foreign};
  // A terminal is the controlling terminal of one session at most: the
  // door's own is its own even where other sessions are out of sight.
  if (result.own) return {result, {}};
  if (auto incomplete = IncompleteBecause(roots, viewer)) return {std::nullopt, *incomplete};
  return {result, {}};
}

// True for a subsystem link's text that leads to the tty class:
// "../../../../class/tty", as many ".." as the device is deep.
bool LeadsToTtyClass(std::string_view text) {
  constexpr std::string_view kUp = "../";
  while (text.substr(0, kUp.size()) == kUp) text.remove_prefix(kUp.size());
  return text == "class/tty";
}

}  // namespace

DeviceKindCheck KindOfCharacterDevice(dev_t device, const TerminalRoots& roots) {
  const DeviceNumber number = FromDev(device);
  if (number.major >= kFirstPtySlaveMajor && number.major <= kLastPtySlaveMajor) {
    return {DeviceKind::kTerminal, {}};
  }
  const std::string list = roots.sys + "/dev/char";
  const std::string subsystem =
      list + "/" + std::to_string(number.major) + ":" + std::to_string(number.minor) + "/subsystem";
  if (const auto text = posix::ReadSymbolicLink(subsystem)) {
    return {LeadsToTtyClass(*text) ? DeviceKind::kTerminal : DeviceKind::kNotTerminal, {}};
  }
  const std::string because = subsystem + ": " + posix::LastCallInWords();
  if (!posix::LastCallFailedWith(posix::Cause::kMissing) &&
      !posix::LastCallFailedWith(posix::Cause::kNotADirectory)) {
    return {DeviceKind::kUnknown, because};
  }
  // Missing: the number's entry, or the device's class link, or the list.
  const std::string unreadable = "the kernel's device list is unreadable: " + list + ": ";
  struct stat listed {};
  if (::stat(list.c_str(), &listed) != 0) {
    return {DeviceKind::kUnknown, unreadable + posix::LastCallInWords()};
  }
  if (!S_ISDIR(listed.st_mode)) return {DeviceKind::kUnknown, unreadable + "not a directory"};
  return {DeviceKind::kNotTerminal, {}};
}

Viewer ThisProcess() { return {::getsid(0), ::getpid(), ::getppid()}; }

TerminalCheck ClassifyTerminal(dev_t device, const Viewer& viewer, const TerminalRoots& roots) {
  DeviceNumber number = FromDev(device);
  if (number == DeviceNumber{kTtyAuxMajor, 0}) return {TerminalUse::kOwnTerminal, {}};
  if (number == DeviceNumber{kTtyAuxMajor, 1}) return {TerminalUse::kConsole, {}};
  if (number == DeviceNumber{kTtyMajor, 0}) {
    const std::string active = roots.sys + "/class/tty/tty0/active";
    const auto names = SysNames(active);
    const auto foreground =
        names && names->size() == 1 ? SysDevice(roots, names->front()) : std::nullopt;
    if (!foreground) {
      return {TerminalUse::kUnknown, "the foreground virtual console is unknown: " + active};
    }
    number = *foreground;
  }

  const Scan scan = ScanProcesses(roots, number, viewer);
  if (!scan.result) return {TerminalUse::kUnknown, scan.unknownBecause};
  if (scan.result->own) return {TerminalUse::kOwnTerminal, {}};
  const auto console = IsActiveConsole(roots, number);
  if (!console) {
    return {TerminalUse::kUnknown,
            "the kernel's console list is unreadable: " + roots.sys + "/class/tty/console/active"};
  }
  if (*console) return {TerminalUse::kConsole, {}};
  return {scan.result->other ? TerminalUse::kInUse : TerminalUse::kFree, {}};
}

bool MayUseTerminal(TerminalUse use) {
  return use == TerminalUse::kFree || use == TerminalUse::kOwnTerminal;
}

std::string TerminalRefusal(const TerminalCheck& check) {
  switch (check.use) {
    case TerminalUse::kFree:
    case TerminalUse::kOwnTerminal: return {};
    case TerminalUse::kInUse: return "a terminal in use by another session";
    case TerminalUse::kConsole: return "the system console";
    case TerminalUse::kUnknown: return check.unknownBecause;
  }
  return check.unknownBecause;
}

}  // namespace kestravo::platform::posix
