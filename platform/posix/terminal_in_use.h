// Whether a device is a terminal at all, and whether a terminal device is
// already someone else's terminal.
//
// Opening a character device is not always harmless: the driver's open
// runs, and some act on it (opening /dev/watchdog arms the watchdog, which
// reboots the machine unless it is told how to stop). So the UART driver
// opens only a character device its number shows to be a terminal's, told
// without opening it: a Unix98 pseudo-terminal's slave (majors 136 to 143,
// which sysfs does not list), or a device sysfs puts in the tty class
// (/sys/dev/char/<major>:<minor>/subsystem leads to .../class/tty).
//
// The UART driver opens whatever device COMn names, and that name can go
// stale: a link left by a pseudo-terminal bridge that died points at a
// number the kernel has since given to a new terminal, and /dev/ttyS0, the
// fallback for COM1, is often the machine's system console. Writing a clear
// screen into either would reach a stranger's screen. So before any byte is
// written or any setting changed, the opened device is checked:
//
//   - the door's own controlling terminal is accepted (a BBS started on the
//     line by a getty hands the door that line);
//   - an active kernel console is refused;
//   - the controlling terminal of any process outside the door's own session
//     (a getty's line, a sysop's shell) is refused;
//   - anything else (a serial line nobody has as a terminal, a pseudo-terminal
//     a bridge holds open) is free.
//
// Terminals are compared by device number. /proc/<pid>/stat gives every
// process's session and controlling terminal; /sys/class/tty/console/active
// names the kernel consoles. The two roots are parameters so that tests can
// lay out trees of their own.
//
// The scan can only clear a device when /proc is the whole process table.
// It is not when the door runs in a PID namespace other than the host's (a
// container, `unshare -p`): the terminals of every process outside it are
// out of sight. Nor when /proc lacks the door's own process or its parent,
// which any /proc that lists every process holds (hidepid, a /proc copied
// or laid over). Then no device is known to be free.
#pragma once

#include <sys/types.h>

#include <string>

namespace kestravo::platform::posix {

enum class TerminalUse {
  kFree,         // nobody else's terminal: the door may use it
  kOwnTerminal,  // the door's own controlling terminal: the door may use it
  kInUse,        // a terminal of a process outside the door's session
  kConsole,      // an active kernel console
  kUnknown,      // the processes could not be looked at: not known to be free
};

struct TerminalRoots {
  std::string proc = "/proc";
  std::string sys = "/sys";
};

// The process that asks: its session, its own process id and its parent's.
struct Viewer {
  pid_t session = 0;
  pid_t self = 0;
  pid_t parent = 0;
};

enum class DeviceKind {
  kTerminal,     // a pseudo-terminal's slave or a device of the tty class
  kNotTerminal,  // any other device, or a number sysfs does not list
  kUnknown,      // sysfs could not be read: not known to be a terminal
};

struct DeviceKindCheck {
  DeviceKind kind = DeviceKind::kUnknown;
  // For kUnknown, what could not be read, in plain words.
  std::string unknownBecause;
};

// What the character device `device` (an st_rdev) is, from its number alone
// and without opening it.
DeviceKindCheck KindOfCharacterDevice(dev_t device, const TerminalRoots& roots = {});

// The door itself: getsid(0), getpid(), getppid().
Viewer ThisProcess();

struct TerminalCheck {
  TerminalUse use = TerminalUse::kUnknown;
  // For kUnknown, what could not be looked at, in plain words.
  std::string unknownBecause;
};

// How the terminal device `device` (an st_rdev) is used, seen from viewer.
TerminalCheck ClassifyTerminal(dev_t device, const Viewer& viewer,
                               const TerminalRoots& roots = {});

// True for kFree and kOwnTerminal.
bool MayUseTerminal(TerminalUse use);

// Why the door may not use a terminal so classified, in plain words: "a
// terminal in use by another session", "the system console", or what could
// not be looked at; empty for a terminal it may use.
std::string TerminalRefusal(const TerminalCheck& check);

}  // namespace kestravo::platform::posix
