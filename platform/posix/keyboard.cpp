// Keyboard lights on a Linux virtual console, through KDGKBLED/KDSKBLED.
//
// These ioctls read and set the lock flags themselves (not just the LEDs),
// the low three bits: Scroll Lock 1, Num Lock 2, Caps Lock 4; the high
// nibble holds the default flags and is passed back unchanged. The console
// is the program's own terminal when that is a virtual console, else the
// active one (/dev/tty0) where the program may open it.
#include <fcntl.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/kd.h>
#include <sys/ioctl.h>
#endif

#include "platform/keyboard.h"

namespace kestravo::platform {
namespace {

#if defined(__linux__)
bool ReadFlags(int fd, unsigned char& flags) {
  char raw = 0;
  if (::ioctl(fd, KDGKBLED, &raw) != 0) return false;
  flags = static_cast<unsigned char>(raw);
  return true;
}

class ConsoleKeyboardLights final : public KeyboardLights {
 public:
  ConsoleKeyboardLights() {
    unsigned char flags = 0;
    for (const int fd : {0, 1, 2}) {
      if (::isatty(fd) && ReadFlags(fd, flags)) {
        fd_ = fd;
        return;
      }
    }
    const int fd = ::open("/dev/tty0", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && ReadFlags(fd, flags)) {
      fd_ = fd;
      owned_ = true;
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  ~ConsoleKeyboardLights() override {
    if (owned_) ::close(fd_);
  }
  ConsoleKeyboardLights(const ConsoleKeyboardLights&) = delete;
  ConsoleKeyboardLights& operator=(const ConsoleKeyboardLights&) = delete;

  std::optional<LockState> Read() override {
    unsigned char flags = 0;
    if (fd_ < 0 || !ReadFlags(fd_, flags)) return std::nullopt;
    high_ = flags & 0xF0;
    return LockState{(flags & K_SCROLLLOCK) != 0, (flags & K_CAPSLOCK) != 0,
                     (flags & K_NUMLOCK) != 0};
  }

  void Write(const LockState& state) override {
    if (fd_ < 0) return;
    unsigned long flags = high_;
    if (state.scroll) flags |= K_SCROLLLOCK;
    if (state.caps) flags |= K_CAPSLOCK;
    if (state.num) flags |= K_NUMLOCK;
    (void)::ioctl(fd_, KDSKBLED, flags);
  }

 private:
  int fd_ = -1;
  bool owned_ = false;
  unsigned long high_ = 0;
};
#else
class ConsoleKeyboardLights final : public KeyboardLights {
 public:
  std::optional<LockState> Read() override { return std::nullopt; }
  void Write(const LockState&) override {}
};
#endif

}  // namespace

std::unique_ptr<KeyboardLights> MakeHostKeyboardLights() {
  return std::make_unique<ConsoleKeyboardLights>();
}

}  // namespace kestravo::platform
