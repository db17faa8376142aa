// The BBS home directory and the two session files of the node: the drop
// file PCEDOOR.DA<node> (the caller and the session) and the configuration
// EXPRESS.CF<node> (the board). Both are read once at start-up and written
// back once at the end of the run, always over their first record only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "door/session.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/host.h"

namespace kestravo {

inline constexpr std::string_view kDropFileStem = "PCEDOOR.DA";
inline constexpr std::string_view kConfigStem = "EXPRESS.CF";

// HomeDir from a PCEXPRESS value: empty stays empty, otherwise the host's
// directory separator is appended unless the value already ends in one.
// Never cut.
std::string HomeDirFromValue(std::string_view value);

// Sets session.HomeDir from the environment.
void FindHomeDir(platform::Process& process, Session& session);

// HomeDir, the stem, the node digit.
std::string SessionFileName(const Session& session, std::string_view stem);

// Opens a session file with read/write access under the given sharing mode,
// making up to 21 attempts one right after the other; null when all failed.
// Leaves session.FileOpenMode at the mode used.
std::unique_ptr<platform::RecordFile> OpenSessionFile(platform::FileSystem& files, Session& session,
                                                      const std::string& name,
                                                      std::uint8_t sharing);

void ReadDropFile(platform::Host& host, Session& session);
void ReadSystemConfig(platform::Host& host, Session& session);

// Minutes left at time `now`: the minutes at start less the minutes since the
// drop file was read, the elapsed time taken modulo a day so that any wrap
// past midnight counts; a signed 16-bit value, negative when overstayed.
std::int16_t SessionMinutesLeft(const SessionClock& clock, platform::TimeOfDay now);

// Writes the records that were read back over the first record of their
// files. A failed write or close throws RunTimeError; a file that cannot be
// opened in 21 attempts is skipped without a word.
void WriteBackSessionFiles(platform::Host& host, Session& session);

}  // namespace kestravo
