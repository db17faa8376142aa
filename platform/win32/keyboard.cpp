// Keyboard lights on Windows: the lock keys of the interactive desktop.
//
// The lock states are read with GetKeyState and changed with SendInput (a
// press and a release of the lock key), which is how a program toggles a
// lock key on Windows. That reaches the keyboard of the desktop the user
// sees, so it is done only when the program has a console window that is
// visible there; a program started without one (a service, a scheduled job
// without a logged-on user, a BBS that hides its doors) has no lights to
// drive: Read returns nothing and the flash does not wait.
//
// The flash lock is a named mutex of the session, taken without waiting.
#include "platform/keyboard.h"

#include "platform/win32/win32_calls.h"

namespace kestravo::platform {
namespace {

bool HasVisibleConsoleWindow() {
  const HWND window = ::GetConsoleWindow();
  return window != nullptr && ::IsWindowVisible(window) != 0;
}

bool LockOn(int key) { return (::GetKeyState(key) & 1) != 0; }

void ToggleKey(WORD key) {
  INPUT inputs[2] = {};
  inputs[0].type = INPUT_KEYBOARD;
  inputs[0].ki.wVk = key;
  inputs[1].type = INPUT_KEYBOARD;
  inputs[1].ki.wVk = key;
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ::SendInput(2, inputs, sizeof(INPUT));
}

class HostKeyboardLights final : public KeyboardLights {
 public:
  FlashLock TryLock() override {
    if (!HasVisibleConsoleWindow()) return FlashLock::kNoKeyboard;
    if (held_) return FlashLock::kTaken;
    if (!mutex_.open()) mutex_ = win32::Handle(::CreateMutexW(nullptr, FALSE, L"kestravo-flash"));
    if (!mutex_.open()) return FlashLock::kBusy;
    const DWORD waited = ::WaitForSingleObject(mutex_.get(), 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return FlashLock::kBusy;
    held_ = true;
    return FlashLock::kTaken;
  }

  void Unlock() override {
    if (!held_) return;
    ::ReleaseMutex(mutex_.get());
    held_ = false;
  }

  std::optional<LockState> Read() override {
    if (!HasVisibleConsoleWindow()) return std::nullopt;
    return LockState{LockOn(VK_SCROLL), LockOn(VK_CAPITAL), LockOn(VK_NUMLOCK)};
  }

  void Write(const LockState& state) override {
    if (!HasVisibleConsoleWindow()) return;
    if (LockOn(VK_SCROLL) != state.scroll) ToggleKey(VK_SCROLL);
    if (LockOn(VK_CAPITAL) != state.caps) ToggleKey(VK_CAPITAL);
    if (LockOn(VK_NUMLOCK) != state.num) ToggleKey(VK_NUMLOCK);
  }

 private:
  win32::Handle mutex_{nullptr};
  bool held_ = false;
};

}  // namespace

std::unique_ptr<KeyboardLights> MakeHostKeyboardLights() {
  return std::make_unique<HostKeyboardLights>();
}

}  // namespace kestravo::platform
