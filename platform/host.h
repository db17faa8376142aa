// The host facilities the program runs on, handed down from main().
//
// app/ and door/ reach the operating system only through these interfaces;
// main() builds the host implementations, tests build doubles.
#pragma once

namespace kestravo::platform {

class FileSystem;
class Console;
class Clock;
class KeyboardLights;
class Process;
class SerialLayer;
class Signals;

struct Host {
  FileSystem& files;
  Console& console;
  Clock& clock;
  KeyboardLights& keyboard;
  Process& process;
  SerialLayer& serial;
  Signals& signals;
};

}  // namespace kestravo::platform
