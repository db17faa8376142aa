// Whether a terminal device is already someone else's terminal.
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
// Devices are compared by device number. /proc/<pid>/stat gives every
// process's session and controlling terminal; /sys/class/tty/console/active
// names the kernel consoles. The two roots are parameters so that tests can
// lay out trees of their own.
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

// How the terminal device `device` (an st_rdev) is used, seen from the
// process whose session is `session` (getsid(0) for the door itself).
TerminalUse ClassifyTerminal(dev_t device, pid_t session, const TerminalRoots& roots = {});

// True for kFree and kOwnTerminal.
bool MayUseTerminal(TerminalUse use);

}  // namespace kestravo::platform::posix
