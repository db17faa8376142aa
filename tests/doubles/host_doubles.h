// Every host facility as a double, bundled into a platform::Host: files in
// memory, a recording console, a clock set by hand, a keyboard, a process
// environment, a scripted serial layer and signals the test raises.
#pragma once

#include "platform/host.h"
#include "tests/doubles/fake_host.h"
#include "tests/doubles/fake_serial.h"
#include "tests/doubles/memory_files.h"
#include "tests/doubles/recording_console.h"

namespace kestravo::test {

struct HostDoubles {
  MemoryFileSystem files;
  RecordingConsole console;
  FakeClock clock;
  FakeKeyboard keyboard;
  FakeProcess process;
  FakeSerial serial;
  FakeSignals signals;
  platform::Host host{files, console, clock, keyboard, process, serial, signals};
};

}  // namespace kestravo::test
