// Waiting on descriptors without losing a signal.
//
// The signals the program records (signals.cpp: a hangup, an interrupt, a
// termination) are held from Signals::Install on, so that one can arrive
// only where the program is ready for it: in these waits, which let them in
// for the length of the wait alone (ppoll() with the mask), and at the
// record's own looks, which let in any that are pending. A signal that
// arrives just after the door looked at the record, before it starts to
// wait, so ends the wait at once instead of after the wait's whole slice.
#pragma once

#include <poll.h>

namespace kestravo::platform::posix {

// poll() for at most milliseconds (a negative number: no limit), with the
// held signals let in while it waits; -1 when one of them (or any other)
// arrived, as poll() returns with EINTR. Before Install it is poll().
int PollLettingSignalsIn(pollfd* fds, nfds_t count, int milliseconds);

// True once a stop request (SIGINT, SIGTERM) or a hangup has been recorded;
// held ones that are pending are let in first.
bool StopOrHangupRecorded();

}  // namespace kestravo::platform::posix
