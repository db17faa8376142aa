// The keyboard lights: the lock states of the machine's console keyboard.
//
// On a host the console keyboard is the program's own terminal when that is a
// virtual console, else the active virtual console where the program may open
// it. Where none can be reached (a container, no permission) there are no
// lights, Read returns nothing and the flash does nothing.
#pragma once

#include <memory>
#include <optional>

namespace kestravo::platform {

struct LockState {
  bool scroll = false;
  bool caps = false;
  bool num = false;
};

class KeyboardLights {
 public:
  virtual ~KeyboardLights() = default;
  // The current lock states, or nothing when there is no console keyboard.
  virtual std::optional<LockState> Read() = 0;
  // Sets the lock states (and so the lights).
  virtual void Write(const LockState& state) = 0;
};

std::unique_ptr<KeyboardLights> MakeHostKeyboardLights();

}  // namespace kestravo::platform
