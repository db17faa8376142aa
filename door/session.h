// The door session: everything the run knows about its node, its caller and
// its board, held in one place for the whole run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "door/records.h"
#include "platform/files.h"

namespace kestravo {

// The door's flags and saved console state.
struct DoorState {
  bool AnsiEnabled = false;
  bool LocalMode = true;
  bool CarrierCheck = true;
  bool QuietLocal = false;
  bool TimeLimitActive = true;
  bool DropFileRead = false;
  bool ConfigRead = false;
};

// What clears the caller's screen; never changes.
inline constexpr std::string_view kClearSequence = "\x1B[2J";

inline constexpr std::uint8_t kStartFileOpenMode = platform::kOpenReadWrite | platform::kShareCompat;

// The clock time and minutes left at the moment the drop file was read.
struct SessionClock {
  std::uint16_t SessionStartHour = 0;
  std::uint16_t SessionStartMinute = 0;
  std::int16_t MinutesAtStart = 0;
};

struct Session {
  std::string HomeDir;
  int NodeNumber = 0;
  DoorState State;
  // -D clears it. The console was told at the switch itself
  // (Console::SetUnbuffered); the local screen draws into the console's
  // screen memory, where it has one, only while this is true.
  bool DirectScreenWrites = true;
  // The DOS open mode for record files: read/write, compatibility sharing
  // until the start-up reads put it to deny-write (FileOpenModeAfterReads);
  // the tally opens USERS.DAT under it.
  std::uint8_t FileOpenMode = kStartFileOpenMode;
  DropFile Drop;
  SystemConfig Config;
  std::string DropFileName;  // the names under which the records were read
  std::string ConfigName;
  // The files read, for their write-back: that very file, or none.
  std::shared_ptr<platform::FoundFile> DropFileFound;
  std::shared_ptr<platform::FoundFile> ConfigFound;
  SessionClock Clock;
  // The caller's connection as the handle number -H named, for the FOSSIL
  // driver; none: standard input.
  std::optional<std::uint64_t> callerHandle;
};

}  // namespace kestravo
