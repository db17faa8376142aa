/*
 * Reads a node's two session files into records held in memory and writes those records back over
 * the files when the run ends. Both reads share one template, which looks a name up, opens the
 * file with repeated attempts and reports the outcome in a SessionFileRead. The Take functions
 * move that outcome into the Session and set the flags that WriteBackSessionFiles later goes by. A
 * record must therefore be read, then taken, before it can be written back.
 */
#include "door/session_files.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "door/run_end.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "platform/dos_error.h"
#include "platform/failure_text.h"
#include "platform/process.h"

namespace kestravo {
namespace {

// Counts the first try as well, so a failing open is repeated 20 times; the diagnostic text quotes
// the same constant.
constexpr int kOpenAttempts = 21;

// Reads one record from the start of a session file into `into`. A file
// shorter than a record fills its start and leaves the rest zero. A read the
// host refuses outright leaves the record unread: writing a record that was
// never read back over the file at exit would destroy the sysop's data.
template <typename Record>
SessionFileRead ReadSessionRecord(platform::FileSystem& files, const std::string& homeDir,
                                  std::string_view stem, int node, Record& into) {
  // Zeroed in place: `into = Record()` could build the 15 KB zero record on
  // the stack first and copy it.
  const auto clear = [&into] { std::ranges::fill(into.Bytes(), std::uint8_t{0}); };
  // Cleared before the lookup, so that each early return below leaves zeros and a short read
  // leaves zeros after its last byte.
  clear();
  SessionFileRead found;
  platform::Found look = files.Find(SessionFileName(homeDir, stem, node));
  found.name = std::move(look.name);
  found.exists = look.file != nullptr;
  if (!found.exists) {
    // Absent is no news; anything else under the name is.
    if (!look.missing()) {
      found.whyLeftOut = WhySessionFileFailed(look.why);
    } else if (auto matches = platform::NamesDifferingOnlyInCase(found.name); matches.size() >= 2) {
      found.caseMatches = std::move(matches);
    }
    return found;
  }
  // Kept even if the open or the read then fails: `exists` with `read` false tells such a file
  // from an absent one.
  found.file = std::move(look.file);
  auto opened = OpenSessionFile(*found.file, SessionFileOpenMode(platform::kShareDenyWrite));
  if (!opened.ok()) {
    found.whyLeftOut = WhySessionFileFailed(opened.failure());
    return found;
  }
  auto file = std::move(opened).value();
  auto read = file->Read(into.Bytes());
  (void)file->Close();
  if (!read.ok()) {
    clear();  // nothing of a read that failed part way
    found.whyLeftOut = WhySessionFileFailed(read.failure());
    return found;
  }
  // Set only after a successful read, however few bytes it gave; the Take functions ignore a
  // result without it.
  found.read = true;
  found.bytes = read.value();
  return found;
}

template <typename Record>
void WriteRecord(platform::RecordFile& file, const std::string& name, const Record& record) {
  // Write and close are both checked, because a host may report a failed write only at the close.
  OrRunTimeError(file.Write(record.Bytes()), "write", name);
  OrRunTimeError(file.Close(), "close", name);
}

}  // namespace

std::string FindHomeDir(platform::Process& process) {
  return platform::DirectoryPrefix(process.Environment("PCEXPRESS").value_or(""));
}

std::string SessionFileName(const std::string& homeDir, std::string_view stem, int node) {
  std::string name(stem);
  // Adds exactly one character, so node must be 0 to 9: 3 gives "PCEDOOR.DA3", while 10 would give
  // a ':' instead of a digit.
  name += static_cast<char>('0' + node);
  return platform::InDirectory(homeDir, name);
}

std::uint8_t SessionFileOpenMode(std::uint8_t sharing) {
  return static_cast<std::uint8_t>(platform::kOpenReadWrite | sharing);
}

Result<std::unique_ptr<platform::RecordFile>> OpenSessionFile(platform::FoundFile& file,
                                                              std::uint8_t mode) {
  auto opened = file.Open(mode);
  // Starts at 2 because the open above was attempt 1. Whatever the failure, the next attempt
  // follows without a pause.
  for (int attempt = 2; attempt <= kOpenAttempts && !opened.ok(); ++attempt) {
    opened = file.Open(mode);
  }
  return opened;
}

std::string WhySessionFileFailed(const Failure& failure) {
  const HostCause& cause = failure.cause();
  // Tested first, so a sharing conflict is reported with its attempt count even when the host also
  // gave a reason.
  if (cause.heldElsewhere) {
    return "held by another program through " + std::to_string(kOpenAttempts) + " attempts";
  }
  if (!cause.reason.empty()) return cause.reason;
  return "DOS error " + std::to_string(failure.error());
}

SessionFileRead ReadDropFile(platform::FileSystem& files, const std::string& homeDir, int node,
                             DropFile& into) {
  return ReadSessionRecord(files, homeDir, kDropFileStem, node, into);
}

SessionFileRead ReadSystemConfig(platform::FileSystem& files, const std::string& homeDir,
                                 int node, SystemConfig& into) {
  return ReadSessionRecord(files, homeDir, kConfigStem, node, into);
}

std::string DropFieldsReadAsZero(std::size_t bytes) {
  std::vector<std::string> zero;
  // Offsets count from 0, so a file of exactly kComPort bytes ends just before that field; hence
  // <= and not <.
  if (bytes <= DropFile::kComPort) zero.emplace_back("the port");
  if (bytes <= DropFile::kPortDriverType) zero.emplace_back("the driver");
  if (bytes <= DropFile::kLocalLogon) zero.emplace_back("local logon");
  if (zero.empty()) return {};
  return platform::ListInWords(zero) + (zero.size() == 1 ? " reads as zero" : " read as zero");
}

std::string ConfigFieldsReadAsZero(std::size_t bytes) {
  constexpr std::size_t kSlot = 16;
  if (bytes >= kConfigFieldsEnd) return {};
  if (bytes <= SystemConfig::kComputerTypeNames) {
    return "the type names and all that follows read as zero";
  }
  // Slots are counted from 1 in the line.
  const std::size_t first = (bytes - SystemConfig::kComputerTypeNames) / kSlot + 1;
  const std::string last = std::to_string(SystemConfig::kComputerTypeSlots);
  return (first == SystemConfig::kComputerTypeSlots
              ? "type name slot " + last
              : "type name slots " + std::to_string(first) + " to " + last) +
         " and all that follows read as zero";
}

void TakeDropFile(Session& session, const SessionFileRead& drop, platform::TimeOfDay now) {
  if (!drop.read) return;
  session.DropFileName = drop.name;
  session.DropFileFound = drop.file;
  // These come from session.Drop, which ReadDropFile must already have filled; `drop` carries only
  // the findings. The late switches have to be applied after this, or these assignments would undo
  // them.
  session.State.AnsiEnabled = session.Drop.AnsiCaller();
  session.State.LocalMode = session.Drop.LocalLogon();
  session.Clock = StartSessionClock(session.Drop, now);
  session.State.TimeLimitActive = true;
  // Lets the write-back run, which dereferences DropFileFound; the two are set together here.
  session.State.DropFileRead = true;
}

void TakeSystemConfig(Session& session, const SessionFileRead& config) {
  if (!config.read) return;
  session.ConfigName = config.name;
  session.ConfigFound = config.file;
  session.State.ConfigRead = true;
}

std::uint8_t FileOpenModeAfterReads(std::uint8_t before, bool dropFileExists,
                                    bool configExists) {
  // Each read sets the mode before its open and leaves it set.
  if (dropFileExists || configExists) return SessionFileOpenMode(platform::kShareDenyWrite);
  return before;
}

SessionClock StartSessionClock(const DropFile& drop, platform::TimeOfDay now) {
  SessionClock clock;
  // A copy of the minutes, since the write-back changes the record's own figure while later
  // calculations still count from the start.
  clock.MinutesAtStart = drop.MinutesLeft();
  clock.SessionStartHour = static_cast<std::uint16_t>(now.hour);
  clock.SessionStartMinute = static_cast<std::uint16_t>(now.minute);
  return clock;
}

std::int16_t SessionMinutesLeft(const SessionClock& clock, platform::TimeOfDay now) {
  constexpr int kMinutesPerDay = 24 * 60;
  const int start = clock.SessionStartHour * 60 + clock.SessionStartMinute;
  // In C++ the remainder of a negative number is negative, so a day is added and the remainder
  // taken again. From 23:50 to 00:10 is 10 - 1430 = -1420, which becomes 20 minutes.
  const int elapsed =
      ((now.hour * 60 + now.minute - start) % kMinutesPerDay + kMinutesPerDay) % kMinutesPerDay;
  const int left = clock.MinutesAtStart - elapsed;
  // Keeps the low 16 bits and reads them as signed: 15 minutes at the start less 20 elapsed is -5,
  // masked to 65531 and turned back into -5.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(left & 0xFFFF));
}

void WriteBackSessionFiles(platform::Host& host, Session& session) {
  const std::uint8_t mode = SessionFileOpenMode(platform::kShareDenyAll);
  const auto notWrittenBack = [&](const std::string& name, const Failure& failure) {
    host.console.Diagnose(platform::AbsolutePath(name) +
                          ": not written back: " + WhySessionFileFailed(failure));
  };
  if (session.State.DropFileRead) {
    auto file = OpenSessionFile(*session.DropFileFound, mode);
    // The record in memory is brought up to date whether or not the file
    // could be opened.
    if (session.State.TimeLimitActive) {
      // Worked out after the open attempts, so the time they took is counted. Without a time limit
      // the record keeps the minutes it already has.
      session.Drop.SetMinutesLeft(SessionMinutesLeft(session.Clock, host.clock.Now()));
    }
    if (file.ok()) {
      // A failure in here throws and leaves the function before the configuration's turn, whereas
      // a failed open is only diagnosed and the configuration still follows.
      WriteRecord(*file.value(), session.DropFileName, session.Drop);
    } else {
      notWrittenBack(session.DropFileName, file.failure());
    }
  }
  // Depends on its own flag alone, so the configuration is written back even when no drop file was
  // read.
  if (session.State.ConfigRead) {
    auto file = OpenSessionFile(*session.ConfigFound, mode);
    if (file.ok()) {
      WriteRecord(*file.value(), session.ConfigName, session.Config);
    } else {
      notWrittenBack(session.ConfigName, file.failure());
    }
  }
}

}  // namespace kestravo
