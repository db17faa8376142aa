// The BBS home directory and the two session files of the node: the drop
// file PCEDOOR.DA<node> (the caller and the session) and the configuration
// EXPRESS.CF<node> (the board). Both are read once at start-up and written
// back once at the end of the run, always over their first record only.
//
// Each start-up step takes what it needs and returns what it found; the
// door (door/door.cpp) puts the findings into the session by name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/session.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/host.h"

namespace kestravo {

inline constexpr std::string_view kDropFileStem = "PCEDOOR.DA";
inline constexpr std::string_view kConfigStem = "EXPRESS.CF";

// HomeDir from the environment's PCEXPRESS: empty when unset or empty,
// otherwise the value with the host's directory separator appended unless
// it already ends in one. Never cut.
std::string FindHomeDir(platform::Process& process);

// HomeDir, the stem, the node digit.
std::string SessionFileName(const std::string& homeDir, std::string_view stem, int node);

// The DOS open mode of a session file's opens: read/write access under the
// given sharing.
std::uint8_t SessionFileOpenMode(std::uint8_t sharing);

// Opens a session file found under a DOS open mode, making up to 21
// attempts one right after the other; the last failure when all failed.
Result<std::unique_ptr<platform::RecordFile>> OpenSessionFile(platform::FoundFile& file,
                                                              std::uint8_t mode);

// Why a session file was not opened, in words for the sysop's diagnostic
// line: the host's reason ("held by another program through 21 attempts"
// for a sharing conflict), or the DOS error number where the host gave none.
std::string WhySessionFileFailed(const Failure& failure);

// What the start-up read of one session file found. The record itself is
// read where the session keeps it (the read's `into`): a configuration is
// 15 KB, and a second copy of it on the stack would cost the run a page
// fault for each of its pages.
struct SessionFileRead {
  std::string name;  // the name looked up (the one read when `read`)
  bool exists = false;  // the name was an existing file, so an open was tried
  bool read = false;    // opened and its record read into `into`
  std::string whyLeftOut;  // something is there but was not read: why; else empty
  std::size_t bytes = 0;   // when read: how many bytes of the record the file held
  // When nothing is there: the names that match but for case, none of which
  // was taken for it (two or more), else empty.
  std::vector<std::string> caseMatches{};
  std::shared_ptr<platform::FoundFile> file;  // the file found, when `exists`
};

// Each read fills `into` from the file, or leaves it all zero when the file
// was not read (nothing of a read that failed part way).
SessionFileRead ReadDropFile(platform::FileSystem& files, const std::string& homeDir, int node,
                             DropFile& into);
SessionFileRead ReadSystemConfig(platform::FileSystem& files, const std::string& homeDir,
                                 int node, SystemConfig& into);

// The first offsets the start-up reads nothing from: a session file shorter
// than this leaves some of what the start-up takes from it zero (the drop
// file's PortDriverType, the configuration's last type name slot).
inline constexpr std::size_t kDropFileFieldsEnd = 1385;
inline constexpr std::size_t kConfigFieldsEnd = 1408;

// What a session file cut short before those ends leaves zero, in the
// sysop's words ("the port, the driver and local logon"), or empty when it
// holds every field. The drop file's words name what decides the caller's
// connection; the configuration's, its type names and all that follows.
std::string DropFieldsReadAsZero(std::size_t bytes);
std::string ConfigFieldsReadAsZero(std::size_t bytes);

// The session takes what the reads found, by name: a drop file read into
// session.Drop gives its name, the caller's ANSI and local flags and the
// session clock started at `now`; a configuration read into session.Config
// gives its name. A file not read leaves the rest of the session as it was.
void TakeDropFile(Session& session, const SessionFileRead& drop, platform::TimeOfDay now);
void TakeSystemConfig(Session& session, const SessionFileRead& config);

// The open mode left in force by the start-up reads, for the program's later
// opens of record files (USERS.DAT): deny-write when either session file
// existed, so that its open was tried; else `before`.
std::uint8_t FileOpenModeAfterReads(std::uint8_t before, bool dropFileExists,
                                    bool configExists);

// The clock of a session whose drop file was read at time `now`.
SessionClock StartSessionClock(const DropFile& drop, platform::TimeOfDay now);

// Minutes left at time `now`: the minutes at start less the minutes since the
// drop file was read, the elapsed time taken modulo a day so that any wrap
// past midnight counts; a signed 16-bit value, negative when overstayed.
std::int16_t SessionMinutesLeft(const SessionClock& clock, platform::TimeOfDay now);

// Writes the records that were read back over the first record of their
// files, under deny-all sharing. A failed write or close throws
// RunTimeError; a file that cannot be opened in 21 attempts (or no longer
// is the file read at the start) is skipped, with a diagnostic line that
// says why.
void WriteBackSessionFiles(platform::Host& host, Session& session);

}  // namespace kestravo
