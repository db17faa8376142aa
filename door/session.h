// The door session: everything the run knows about its node, its caller and
// its board, held in one place for the whole run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  std::string ClearSequence = "\x1B[2J";
};

// The clock time and minutes left at the moment the drop file was read.
struct SessionClock {
  std::uint16_t SessionStartHour = 0;
  std::uint16_t SessionStartMinute = 0;
  std::int16_t MinutesAtStart = 0;
};

struct Session {
  std::vector<std::string> Arguments;  // the command line, program name excluded
  std::string HomeDir;
  int NodeNumber = 0;
  DoorState State;
  bool DirectScreenWrites = true;
  // The DOS open mode for record files: read/write, compatibility sharing
  // until the start-up reads the session files.
  std::uint8_t FileOpenMode = platform::kOpenReadWrite | platform::kShareCompat;
  DropFile Drop;
  SystemConfig Config;
  std::string DropFileName;  // the names under which the records were read
  std::string ConfigName;
  SessionClock Clock;
  // The caller's connection as the handle number -H named, for the FOSSIL
  // driver; none: standard input.
  std::optional<std::uint64_t> callerHandle;
};

}  // namespace kestravo
