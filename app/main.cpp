// kestravo: counts the users of each computer type in the BBS user file and
// writes the two bulletins that show the table to the board's callers.
#include <string>
#include <vector>

#include "app/run.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  kestravo::platform::GuardStandardStreams();
  auto files = kestravo::platform::MakeHostFileSystem();
  auto console = kestravo::platform::MakeHostConsole();
  auto clock = kestravo::platform::MakeHostClock();
  auto keyboard = kestravo::platform::MakeHostKeyboardLights();
  auto process = kestravo::platform::MakeHostProcess();
  auto serial = kestravo::platform::MakeHostSerialLayer(*clock);
  auto signals = kestravo::platform::MakeHostSignals();
  kestravo::platform::Host host{*files, *console, *clock, *keyboard, *process, *serial, *signals};
  return kestravo::RunProgram(host, std::vector<std::string>(argv + 1, argv + argc));
}
