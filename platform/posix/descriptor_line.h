// What the POSIX serial lines share: one open descriptor under each.
//
//   - the terminal line (serial_uart.cpp) for the UART driver: a serial
//     device or a pseudo-terminal, found as HomeDir + "COMn" or /dev/ttyS(n-1);
//   - the socket line (serial_fossil.cpp) for the FOSSIL driver: the caller's
//     connection that the BBS hands over as standard input.
//
// Waiting for room is poll() on the descriptor: POLLOUT for room; POLLHUP,
// POLLERR, and on a socket POLLRDHUP, for a line that is gone. A signal (a
// hangup, an interrupt) ends a wait at once, so that the door looks at it
// now, even one that arrived just before the wait began (signal_wait.h). Every system call here goes through the helpers of system_calls.h.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>

#include "platform/serial_line.h"

namespace kestravo::platform::posix {

// What a write without waiting came to, from its result: taken, refused for
// now (the queue is full; for a socket also when the kernel has no buffer
// space) or gone.
WriteResult WriteOutcomeOf(ssize_t result, bool noBufferSpaceIsFull);

// True while bytes wait in the kernel's output queue of fd (TIOCOUTQ: on a
// socket, what the peer has not taken yet); false for a line that cannot
// say (hung up), which will send nothing more.
bool OutputQueuedOn(int fd);

// Waits up to milliseconds for fd to take a byte or to show that the other
// side has gone (POLLHUP, POLLERR, POLLNVAL and hangupEvents). A signal ends
// the wait as kInterrupted, except for a look (0 ms), which is repeated.
LineWait WaitWritableOn(int fd, short hangupEvents, int milliseconds);

// The device path the UART driver opens for a port index (0 for COM1).
std::string TerminalDevicePath(const std::string& directory, int portIndex);

// How long a UART with these settings may still be sending once its output
// queue reads empty: a few character times at its speed, in microseconds
// (rounded up); 0 at B0.
long SettleMicroseconds(const termios& settings);

}  // namespace kestravo::platform::posix
