// The keyboard lights: the lock states of the machine's console keyboard.
//
// Each host says which keyboard that is. Where none can be reached (a
// container, no permission, no console) there are no lights, Read returns
// nothing and the flash does nothing.
//
// Several runs (one per node) may flash the same keyboard at the same moment;
// each would then take another's flash for the state to put back. The flash
// lock keeps their flashes apart: a run takes it before it reads the state
// and gives it back after the last write.
#pragma once

#include <memory>
#include <optional>

namespace kestravo::platform {

struct LockState {
  bool scroll = false;
  bool caps = false;
  bool num = false;
};

enum class FlashLock {
  kTaken,       // this run holds the lock now
  kBusy,        // another run holds it
  kNoKeyboard,  // there is no console keyboard, and so nothing to lock
};

class KeyboardLights {
 public:
  virtual ~KeyboardLights() = default;
  // Tries once, without waiting, to take the flash lock.
  virtual FlashLock TryLock() = 0;
  // Gives the flash lock back; nothing when it is not held.
  virtual void Unlock() = 0;
  // The current lock states, or nothing when there is no console keyboard.
  virtual std::optional<LockState> Read() = 0;
  // Sets the lock states (and so the lights).
  virtual void Write(const LockState& state) = 0;
};

std::unique_ptr<KeyboardLights> MakeHostKeyboardLights();

}  // namespace kestravo::platform
