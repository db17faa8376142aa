// Doubles for the small host facilities: a clock set by hand, a keyboard
// whose locks are a variable, a process with a made-up environment, and
// signals raised by the test.
#pragma once

#include <cstdint>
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
  std::int64_t elapsed = 0;  // Milliseconds(); every Sleep adds its length

  platform::TimeOfDay Now() override { return now; }
  platform::CalendarDate Today() override { return today; }
  void Sleep(int milliseconds) override {
    sleeps.push_back(milliseconds);
    if (milliseconds > 0) elapsed += milliseconds;
  }
  std::int64_t Milliseconds() override { return elapsed; }
};

class FakeKeyboard : public platform::KeyboardLights {
 public:
  std::optional<platform::LockState> locks;  // nothing: no console keyboard
  std::vector<platform::LockState> writes;
  // How many tries at the flash lock find it busy before one takes it;
  // negative: another run never gives it back.
  int busyTries = 0;
  bool held = false;
  // Every call in order: "lock" (taken), "busy", "unlock", "read", "write".
  std::vector<std::string> calls;

  platform::FlashLock TryLock() override {
    if (!locks) return platform::FlashLock::kNoKeyboard;
    if (busyTries != 0) {
      if (busyTries > 0) --busyTries;
      calls.emplace_back("busy");
      return platform::FlashLock::kBusy;
    }
    held = true;
    calls.emplace_back("lock");
    return platform::FlashLock::kTaken;
  }
  void Unlock() override {
    held = false;
    calls.emplace_back("unlock");
  }
  std::optional<platform::LockState> Read() override {
    calls.emplace_back("read");
    return locks;
  }
  void Write(const platform::LockState& state) override {
    calls.emplace_back("write");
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
  platform::StopRequest stop = platform::StopRequest::kNone;

  void Install() override { installed = true; }
  bool HangupSeen() override { return hangup; }
  platform::StopRequest StopRequested() override { return stop; }
};

}  // namespace kestravo::test
