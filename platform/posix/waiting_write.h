// Writes to a file that another program drains: a FIFO, a terminal, any
// device.
//
// Such a file takes bytes only as fast as its reader takes them, and a
// reader that takes none would hold a blocking write for as long as it
// liked, with the run's signals held (signal_wait.h): no stop request, no
// hangup could end the run, only SIGKILL. So such a file is written
// without blocking (its descriptor is O_NONBLOCK), in pieces of at most
// kWritePiece bytes, and the wait for room is the wait that lets the
// signals in.
//
// Once a stop request or a hangup has arrived, the write goes on for
// kStopGrace from the moment it first saw it, and no longer: a reader that
// is taking the bytes gets them all, one that takes none (or a few at a
// time, to hold the run) sees the write given up, and the run ends with
// the request's code well within 100 ms of its arrival.
//
// A regular file never refuses a write for want of room: for one, this is
// a plain loop of write() calls, as WriteAll.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "platform/result.h"

namespace kestravo::platform::posix {

inline constexpr std::size_t kWritePiece = 4096;  // PIPE_BUF on Linux
inline constexpr std::chrono::milliseconds kStopGrace{60};

// Writes all of bytes to fd, as WriteAll does, waiting for room as above.
// A write given up for a stop request or a hangup fails with
// Failure::waitGivenUp() set.
Result<void> WriteLettingStopsIn(int fd, std::string_view bytes);

}  // namespace kestravo::platform::posix
