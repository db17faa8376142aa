// Doubles for the small host facilities: a clock set by hand, a keyboard
// whose locks are a variable, a process with a made-up environment, and
// signals raised by the test.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace kestravo::test {

class FakeClock : public platform::Clock {
 public:
  platform::TimeOfDay now{12, 0};
  platform::CalendarDate today{1995, 6, 1};
  std::vector<int> sleeps;  // every Sleep, in milliseconds

  platform::TimeOfDay Now() override { return now; }
  platform::CalendarDate Today() override { return today; }
  void Sleep(int milliseconds) override { sleeps.push_back(milliseconds); }
};

class FakeKeyboard : public platform::KeyboardLights {
 public:
  std::optional<platform::LockState> locks;  // nothing: no console keyboard
  std::vector<platform::LockState> writes;

  std::optional<platform::LockState> Read() override { return locks; }
  void Write(const platform::LockState& state) override {
    locks = state;
    writes.push_back(state);
  }
};

class FakeProcess : public platform::Process {
 public:
  std::map<std::string, std::string> environment;
  std::string executable = "/usr/local/bin/kestravo";

  std::optional<std::string> Environment(const std::string& name) override {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  }
  std::string ExecutablePath() override { return executable; }
};

class FakeSignals : public platform::Signals {
 public:
  bool installed = false;
  bool hangup = false;
  int stop = 0;

  void Install() override { installed = true; }
  bool HangupSeen() override { return hangup; }
  int StopRequested() override { return stop; }
};

}  // namespace kestravo::test
