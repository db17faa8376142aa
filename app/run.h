// The program's run: the door session brought up, the banner, the keyboard
// lights, the tally and the two bulletins, and the exit procedure on every
// way out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/keyboard.h"

namespace kestravo {

class Door;

// The six lines of the console banner, without their line ends.
std::vector<std::string> BannerLines();

// Switches Scroll Lock, Caps Lock and Num Lock on for `milliseconds` each,
// one after the other, and puts each back to the state it had before. Holds
// the keyboard's flash lock throughout, and reads the state to put back only
// once it holds it; waits about a second at most for another run to give the
// lock back, and leaves the flash out when it does not. Does nothing, and
// does not wait, where the host has no console keyboard.
void FlashKeyboardLights(platform::KeyboardLights& keyboard, platform::Clock& clock,
                         std::uint16_t milliseconds);

// The job after the door start-up: both screens cleared, the banner, the
// flash, the tally and the bulletins. Ends by throwing on a failure.
void RunBulletinJob(Door& door);

// The whole run; returns the process's exit code.
int RunProgram(platform::Host& host, const std::vector<std::string>& arguments);

}  // namespace kestravo
