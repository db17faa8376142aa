// The host's signal record and the waits on the caller's line and on a
// file that takes nothing: a signal that arrives before a wait begins still
// ends it at once, and one that arrives outside any wait shows at the
// record's next look. The record is
// the process's own, once for its life, so each case runs in a child
// process of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/posix/descriptor_line.h"
#include "platform/posix/waiting_write.h"
#include "platform/signals.h"

namespace kestravo::platform {
namespace {

using testing::ExitedWithCode;

// Ends the child with a failure, saying why on standard error.
void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "not so: %s\n", what);
  std::_Exit(1);
}

// A stream socket whose peer never reads, filled until it takes no more.
class FullLine {
 public:
  FullLine() {
    Require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_.data()) == 0, "socketpair");
    const std::array<char, 4096> chunk{};
    while (::send(ends_[0], chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
    Require(posix::WaitWritableOn(ends_[0], 0, 0) == LineWait::kTimeUp, "the line is full");
  }
  ~FullLine() {
    for (const int fd : ends_) ::close(fd);
  }
  FullLine(const FullLine&) = delete;
  FullLine& operator=(const FullLine&) = delete;
  int door() const { return ends_[0]; }

 private:
  std::array<int, 2> ends_{-1, -1};
};

// Longer than any test may take: a wait that runs it out has missed the
// signal.
constexpr int kLongWaitMs = 60'000;

struct Arrival {
  const char* name;
  int signal;
  bool hangup;
  StopRequest stop;
};

const Arrival kArrivals[] = {{"SIGTERM", SIGTERM, false, StopRequest::kTermination},
                             {"SIGINT", SIGINT, false, StopRequest::kInterrupt},
                             {"SIGHUP", SIGHUP, true, StopRequest::kNone}};

void WaitAfterSignal(const Arrival& arrival) {
  const auto signals = MakeHostSignals();
  signals->Install();
  FullLine line;
  Require(signals->StopRequested() == StopRequest::kNone && !signals->HangupSeen(),
          "nothing recorded at first");
  // Between the door's look at the record and its wait.
  Require(::kill(::getpid(), arrival.signal) == 0, "kill");
  Require(posix::WaitWritableOn(line.door(), 0, kLongWaitMs) == LineWait::kInterrupted,
          "the wait ends as interrupted");
  Require(signals->HangupSeen() == arrival.hangup, "the hangup record");
  Require(signals->StopRequested() == arrival.stop, "the stop record");
  std::_Exit(0);
}

TEST(SignalRecordDeathTest, SignalBeforeTheWaitEndsItAtOnce) {
  for (const Arrival& arrival : kArrivals) {
    SCOPED_TRACE(arrival.name);
    EXPECT_EXIT(WaitAfterSignal(arrival), ExitedWithCode(0), "");
  }
}

void LookAfterSignal(const Arrival& arrival) {
  const auto signals = MakeHostSignals();
  signals->Install();
  Require(::kill(::getpid(), arrival.signal) == 0, "kill");
  // No wait in between: the look itself lets the signal in.
  Require(signals->HangupSeen() == arrival.hangup, "the hangup record");
  Require(signals->StopRequested() == arrival.stop, "the stop record");
  std::_Exit(0);
}

TEST(SignalRecordDeathTest, SignalOutsideAnyWaitShowsAtTheNextLook) {
  for (const Arrival& arrival : kArrivals) {
    SCOPED_TRACE(arrival.name);
    EXPECT_EXIT(LookAfterSignal(arrival), ExitedWithCode(0), "");
  }
}

// A write to a pipe whose reader takes nothing waits for room; a stop
// request or a hangup, even one that came before the write began, ends it
// as given up, having written what there was room for.
void WriteToAFullPipeAfterSignal(const Arrival& arrival) {
  const auto signals = MakeHostSignals();
  signals->Install();
  std::array<int, 2> ends{-1, -1};
  Require(::pipe2(ends.data(), O_NONBLOCK | O_CLOEXEC) == 0, "pipe2");
  const std::array<char, 4096> chunk{};
  while (::write(ends[1], chunk.data(), chunk.size()) > 0) {
  }
  Require(::kill(::getpid(), arrival.signal) == 0, "kill");
  const Result<void> written = posix::WriteLettingStopsIn(ends[1], std::string(10'000, 'x'));
  Require(!written.ok() && written.failure().waitGivenUp(), "the write is given up");
  Require(signals->HangupSeen() == arrival.hangup, "the hangup record");
  Require(signals->StopRequested() == arrival.stop, "the stop record");
  std::_Exit(0);
}

TEST(SignalRecordDeathTest, AWriteThatFindsNoRoomEndsAfterASignal) {
  for (const Arrival& arrival : kArrivals) {
    SCOPED_TRACE(arrival.name);
    EXPECT_EXIT(WriteToAFullPipeAfterSignal(arrival), ExitedWithCode(0), "");
  }
}

// A console stream whose reader has gone fails the write; the process goes
// on, and nothing counts as a hangup.
void WriteToClosedPipe() {
  const auto signals = MakeHostSignals();
  signals->Install();
  std::array<int, 2> ends{-1, -1};
  Require(::pipe(ends.data()) == 0, "pipe");
  ::close(ends[0]);
  Require(::write(ends[1], "x", 1) == -1 && errno == EPIPE, "the write fails with EPIPE");
  Require(!signals->HangupSeen(), "no hangup recorded");
  std::_Exit(0);
}

TEST(SignalRecordDeathTest, BrokenPipeIsNoHangup) {
  EXPECT_EXIT(WriteToClosedPipe(), ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestravo::platform
