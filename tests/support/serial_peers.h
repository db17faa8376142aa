// Test support: the other side of the caller's line, for tests of the host
// serial layer against real peers: a pseudo-terminal linked as <dir>/COM1
// for the UART driver, a socketpair on standard input for the FOSSIL driver.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <string>

#include "platform/serial.h"
#include "tests/support/system_error.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_holder.h"

namespace kestravo::test {

using platform::SerialDriver;

// Puts another descriptor on standard input for the life of the object.
class StandardInputSwap {
 public:
  explicit StandardInputSwap(int fd) : saved_(::dup(0)) {
    if (fd >= 0) {
      ::dup2(fd, 0);
    } else {
      ::close(0);
    }
  }
  ~StandardInputSwap() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }
  StandardInputSwap(const StandardInputSwap&) = delete;
  StandardInputSwap& operator=(const StandardInputSwap&) = delete;

 private:
  int saved_;
};

// The other side of the caller's line, and the door's side as the test
// holds it.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual SerialDriver Driver() const = 0;
  virtual std::string Directory() const = 0;
  // The caller's end.
  virtual int Far() const = 0;
  // The door's end, through a descriptor of the test's own.
  virtual int Near() const = 0;
  // The caller hangs up.
  virtual void HangUp() = 0;
};

// A pseudo-terminal in raw mode, its slave linked as <dir>/COM1.
class PtyPeer final : public Peer {
 public:
  PtyPeer() {
    if (::symlink(pair_.slaveName().c_str(), dir_.File("COM1").c_str()) != 0) {
      ThrowErrno("symlink " + dir_.File("COM1"));
    }
  }

  SerialDriver Driver() const override { return SerialDriver::kUart; }
  std::string Directory() const override { return dir_.path().string() + "/"; }
  int Far() const override { return pair_.master(); }
  int Near() const override { return pair_.slave(); }
  void HangUp() override { pair_.CloseMaster(); }

 private:
  TempDir dir_{"kestravo-serial"};
  PseudoTerminalPair pair_;
};

// A stream socketpair, one end on standard input.
class SocketPeer final : public Peer {
 public:
  SocketPeer() : ends_(MakePair()), swap_(ends_[0]) {
    // The test's own descriptor of the door's end is standard input.
    ::close(ends_[0]);
  }
  ~SocketPeer() override {
    if (ends_[1] >= 0) ::close(ends_[1]);
  }

  SerialDriver Driver() const override { return SerialDriver::kFossil; }
  std::string Directory() const override { return ""; }
  int Far() const override { return ends_[1]; }
  int Near() const override { return 0; }
  void HangUp() override {
    ::close(ends_[1]);
    ends_[1] = -1;
  }

 private:
  static std::array<int, 2> MakePair() {
    std::array<int, 2> ends{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
      throw std::runtime_error("socketpair failed");
    }
    return ends;
  }

  std::array<int, 2> ends_;
  StandardInputSwap swap_;
};

}  // namespace kestravo::test
