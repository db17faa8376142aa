// A pseudo-terminal that is somebody's terminal in use: a child process in a
// session of its own that has the slave as its controlling terminal, as a
// shell in a new terminal window would, and waits until the test ends it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace kestravo::test {

// A pseudo-terminal pair, the slave in raw mode. Neither side is anybody's
// controlling terminal until someone makes it one.
class PseudoTerminalPair {
 public:
  PseudoTerminalPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname_r failed");
    slaveName_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("cannot open " + slaveName_);
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
  }
  ~PseudoTerminalPair() {
    CloseMaster();
    ::close(slave_);
  }
  PseudoTerminalPair(const PseudoTerminalPair&) = delete;
  PseudoTerminalPair& operator=(const PseudoTerminalPair&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& slaveName() const { return slaveName_; }
  // The other side goes away: the slave's holder sees a hangup.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
};

// Makes `slaveName` the controlling terminal of a child in a new session,
// and keeps the child waiting until the object goes.
class ControllingTerminalHolder {
 public:
  explicit ControllingTerminalHolder(const std::string& slaveName) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on.
      ::close(ready[0]);
      if (::setsid() < 0) ::_exit(1);
      const int fd = ::open(slaveName.c_str(), O_RDWR);
      if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(2);
      const char ok = 'y';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(3);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    ssize_t n = 0;
    do {
      n = ::read(ready[0], &answer, 1);
    } while (n < 0 && errno == EINTR);
    ::close(ready[0]);
    if (n != 1) {
      Stop();
      throw std::runtime_error("the child could not take " + slaveName + " as its terminal");
    }
  }
  ~ControllingTerminalHolder() { Stop(); }
  ControllingTerminalHolder(const ControllingTerminalHolder&) = delete;
  ControllingTerminalHolder& operator=(const ControllingTerminalHolder&) = delete;

  pid_t pid() const { return pid_; }

 private:
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
};

}  // namespace kestravo::test
