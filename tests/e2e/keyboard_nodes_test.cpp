// Eight runs of the real binary at the same moment, as eight nodes would
// start them, and the machine's console keyboard: its lock states end as they
// were before the first flash began. Runs only where this machine's console
// keyboard can be reached (a virtual console and the right to drive it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace kestravo::e2e {
namespace {

constexpr int kNodes = 8;

// The console keyboard as the program finds it when it has no virtual
// console of its own: the foreground console's device, opened here. Holding
// its flash lock keeps the runs' flashes off while the test reads or sets
// the state.
class ConsoleKeyboard {
 public:
  ConsoleKeyboard() {
    const int tty0 = ::open("/dev/tty0", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty0 < 0) return;
    vt_stat state{};
    if (::ioctl(tty0, VT_GETSTATE, &state) == 0 && state.v_active > 0) {
      fd_ = ::open(("/dev/tty" + std::to_string(state.v_active)).c_str(),
                   O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    ::close(tty0);
    char flags = 0;
    if (fd_ >= 0 && ::ioctl(fd_, KDGKBLED, &flags) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~ConsoleKeyboard() {
    if (fd_ >= 0) ::close(fd_);
  }
  ConsoleKeyboard(const ConsoleKeyboard&) = delete;
  ConsoleKeyboard& operator=(const ConsoleKeyboard&) = delete;

  bool reachable() const { return fd_ >= 0; }
  void Lock() const {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  void Unlock() const { ::flock(fd_, LOCK_UN); }
  unsigned char Flags() const {
    char flags = 0;
    ::ioctl(fd_, KDGKBLED, &flags);
    return static_cast<unsigned char>(flags);
  }
  void SetFlags(unsigned char flags) const {
    ::ioctl(fd_, KDSKBLED, static_cast<unsigned long>(flags));
  }

 private:
  int fd_ = -1;
};

TEST(KeyboardNodes, EightRunsAtOnceLeaveTheLocksAsTheyWere) {
  ConsoleKeyboard keyboard;
  if (!keyboard.reachable()) GTEST_SKIP() << "no console keyboard can be reached here";

  // Caps Lock on, Scroll Lock and Num Lock off: a state that a run taking
  // another's flash for the state to restore would not leave.
  constexpr unsigned char kLockBits = K_SCROLLLOCK | K_NUMLOCK | K_CAPSLOCK;
  keyboard.Lock();
  const unsigned char original = keyboard.Flags();
  const unsigned char before = static_cast<unsigned char>((original & ~kLockBits) | K_CAPSLOCK);
  keyboard.SetFlags(before);
  keyboard.Unlock();

  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<pid_t> runs;
  for (int node = 0; node < kNodes; ++node) {
    dirs.push_back(std::make_unique<TempDir>());
    fixture::BbsHome bbs;
    bbs.users = fixture::UsersOfTypes(std::vector<fixture::TypeCount>{{1, 2}});
    fixture::WriteBbsHome(dirs.back()->path(), bbs);
    runs.push_back(StartKestravo({{}, dirs.back()->path().string(), dirs.back()->path()},
                                 dirs.back()->path()));
  }
  for (const pid_t pid : runs) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  keyboard.Lock();
  const unsigned char after = keyboard.Flags();
  keyboard.SetFlags(original);
  keyboard.Unlock();
  EXPECT_EQ(after & kLockBits, before & kLockBits)
      << "locks before " << int{before & kLockBits} << ", after " << int{after & kLockBits};
}

}  // namespace
}  // namespace kestravo::e2e
