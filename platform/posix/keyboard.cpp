// Keyboard lights on a Linux virtual console, through KDGKBLED/KDSKBLED.
//
// These ioctls read and set the lock flags themselves (not just the LEDs),
// the low three bits: Scroll Lock 1, Num Lock 2, Caps Lock 4; the high
// nibble holds the default flags and is passed back unchanged. Each virtual
// console keeps flags of its own.
//
// The keyboard is the program's own terminal when that is a virtual console,
// else the virtual console in the foreground when the program starts (found
// through /dev/tty0, where the program may open it). Either way the program
// opens that console's device, /dev/ttyN, for a descriptor of its own, and
// works on it for the whole run: a console switch during the flash then does
// not carry half of it to another console.
//
// The flash lock is an flock() on that descriptor. Every run that reaches
// console N, through its own terminal or through /dev/tty0, opens the same
// device node and so meets the others' locks. The descriptor must be the
// program's own open of the device: an inherited standard stream is shared
// with the shell and every run started from it, and flock() never makes an
// open file conflict with itself. The lock goes with the descriptor, also
// when a run is killed mid-flash.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#if defined(__linux__)
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#endif

#include "platform/keyboard.h"
#include "platform/posix/system_calls.h"

namespace kestravo::platform {
namespace {

#if defined(__linux__)
constexpr unsigned kVirtualConsoleMajor = 4;

bool ReadFlags(int fd, unsigned char& flags) {
  char raw = 0;
  if (::ioctl(fd, KDGKBLED, &raw) != 0) return false;
  flags = static_cast<unsigned char>(raw);
  return true;
}

posix::Descriptor OpenConsole(const std::string& path) {
  auto opened = posix::OpenFile(path, O_WRONLY | O_NOCTTY | O_CLOEXEC, 0, posix::Operation::kOpen);
  return opened.ok() ? std::move(opened).value() : posix::Descriptor();
}

// A descriptor of the program's own on virtual console `number` that answers
// the keyboard ioctls, or none.
posix::Descriptor OpenVirtualConsole(unsigned number) {
  if (number == 0) return {};
  posix::Descriptor fd = OpenConsole("/dev/tty" + std::to_string(number));
  unsigned char flags = 0;
  if (fd.open() && ReadFlags(fd.get(), flags)) return fd;
  return {};
}

// The number of the virtual console that fd is, or 0.
unsigned VirtualConsoleOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return 0;
  if (major(info.st_rdev) != kVirtualConsoleMajor) return 0;
  return static_cast<unsigned>(minor(info.st_rdev));
}

// The console keyboard's descriptor, or none where none can be reached.
posix::Descriptor OpenKeyboard() {
  unsigned char flags = 0;
  for (const int fd : {0, 1, 2}) {
    if (::isatty(fd) && ReadFlags(fd, flags)) return OpenVirtualConsole(VirtualConsoleOf(fd));
  }
  const posix::Descriptor tty0 = OpenConsole("/dev/tty0");
  if (!tty0.open()) return {};
  vt_stat state{};
  if (::ioctl(tty0.get(), VT_GETSTATE, &state) != 0) return {};
  return OpenVirtualConsole(state.v_active);
}

class ConsoleKeyboardLights final : public KeyboardLights {
 public:
  ConsoleKeyboardLights() : fd_(OpenKeyboard()) {}

  FlashLock TryLock() override {
    if (!fd_.open()) return FlashLock::kNoKeyboard;
    const int result =
        posix::RetryOnInterrupt([&] { return ::flock(fd_.get(), LOCK_EX | LOCK_NB); });
    // Any failure but a conflict (no lock memory, say) is a lock not had:
    // the flash is then left out rather than risked.
    return result == 0 ? FlashLock::kTaken : FlashLock::kBusy;
  }

  void Unlock() override {
    if (fd_.open()) (void)::flock(fd_.get(), LOCK_UN);
  }

  std::optional<LockState> Read() override {
    unsigned char flags = 0;
    if (!fd_.open() || !ReadFlags(fd_.get(), flags)) return std::nullopt;
    high_ = flags & 0xF0;
    return LockState{(flags & K_SCROLLLOCK) != 0, (flags & K_CAPSLOCK) != 0,
                     (flags & K_NUMLOCK) != 0};
  }

  void Write(const LockState& state) override {
    if (!fd_.open()) return;
    unsigned long flags = high_;
    if (state.scroll) flags |= K_SCROLLLOCK;
    if (state.caps) flags |= K_CAPSLOCK;
    if (state.num) flags |= K_NUMLOCK;
    (void)::ioctl(fd_.get(), KDSKBLED, flags);
  }

 private:
  const posix::Descriptor fd_;
  unsigned long high_ = 0;
};
#else
class ConsoleKeyboardLights final : public KeyboardLights {
 public:
  FlashLock TryLock() override { return FlashLock::kNoKeyboard; }
  void Unlock() override {}
  std::optional<LockState> Read() override { return std::nullopt; }
  void Write(const LockState&) override {}
};
#endif

}  // namespace

std::unique_ptr<KeyboardLights> MakeHostKeyboardLights() {
  return std::make_unique<ConsoleKeyboardLights>();
}

}  // namespace kestravo::platform
