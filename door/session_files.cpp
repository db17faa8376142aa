#include "door/session_files.h"

#include <utility>

#include "door/run_end.h"
#include "platform/directory.h"
#include "platform/process.h"

namespace kestravo {
namespace {

constexpr int kOpenAttempts = 21;

// Reads one record from the start of a session file. A file shorter than a
// record fills its start and leaves the rest zero. A read the host refuses
// outright leaves the record unread: writing a record that was never read
// back over the file at exit would destroy the sysop's data.
template <typename Record>
bool ReadSessionRecord(platform::Host& host, Session& session, std::string_view stem,
                       Record& record, std::string& nameRead) {
  const std::string name = host.files.ResolveName(SessionFileName(session, stem));
  if (!host.files.IsExistingFile(name)) return false;
  auto file = OpenSessionFile(host.files, session, name, platform::kShareDenyWrite);
  if (!file) return false;
  Record fresh;
  auto read = file->Read(fresh.Bytes());
  (void)file->Close();
  if (!read.ok()) return false;
  record = fresh;
  nameRead = name;
  return true;
}

template <typename Record>
void WriteRecord(platform::RecordFile& file, const std::string& name, const Record& record) {
  OrRunTimeError(file.Write(record.Bytes()), "write", name);
  OrRunTimeError(file.Close(), "close", name);
}

}  // namespace

std::string HomeDirFromValue(std::string_view value) { return platform::DirectoryPrefix(value); }

void FindHomeDir(platform::Process& process, Session& session) {
  session.HomeDir = HomeDirFromValue(process.Environment("PCEXPRESS").value_or(""));
}

std::string SessionFileName(const Session& session, std::string_view stem) {
  std::string name = session.HomeDir;
  name += stem;
  name += static_cast<char>('0' + session.NodeNumber);
  return name;
}

std::unique_ptr<platform::RecordFile> OpenSessionFile(platform::FileSystem& files, Session& session,
                                                      const std::string& name,
                                                      std::uint8_t sharing) {
  session.FileOpenMode = static_cast<std::uint8_t>(platform::kOpenReadWrite | sharing);
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    auto opened = files.Open(name, session.FileOpenMode);
    if (opened.ok()) return std::move(opened).value();
  }
  return nullptr;
}

void ReadDropFile(platform::Host& host, Session& session) {
  if (!ReadSessionRecord(host, session, kDropFileStem, session.Drop, session.DropFileName)) {
    return;
  }
  session.State.AnsiEnabled = session.Drop.AnsiCaller();
  session.State.LocalMode = session.Drop.LocalLogon();
  session.Clock.MinutesAtStart = session.Drop.MinutesLeft();
  session.State.TimeLimitActive = true;
  const platform::TimeOfDay now = host.clock.Now();
  session.Clock.SessionStartHour = static_cast<std::uint16_t>(now.hour);
  session.Clock.SessionStartMinute = static_cast<std::uint16_t>(now.minute);
  session.State.DropFileRead = true;
}

void ReadSystemConfig(platform::Host& host, Session& session) {
  if (ReadSessionRecord(host, session, kConfigStem, session.Config, session.ConfigName)) {
    session.State.ConfigRead = true;
  }
}

std::int16_t SessionMinutesLeft(const SessionClock& clock, platform::TimeOfDay now) {
  constexpr int kMinutesPerDay = 24 * 60;
  const int start = clock.SessionStartHour * 60 + clock.SessionStartMinute;
  const int elapsed =
      ((now.hour * 60 + now.minute - start) % kMinutesPerDay + kMinutesPerDay) % kMinutesPerDay;
  const int left = clock.MinutesAtStart - elapsed;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(left & 0xFFFF));
}

void WriteBackSessionFiles(platform::Host& host, Session& session) {
  if (session.State.DropFileRead) {
    auto file = OpenSessionFile(host.files, session, session.DropFileName, platform::kShareDenyAll);
    // The record in memory is brought up to date whether or not the file
    // could be opened.
    if (session.State.TimeLimitActive) {
      session.Drop.SetMinutesLeft(SessionMinutesLeft(session.Clock, host.clock.Now()));
    }
    if (file) WriteRecord(*file, session.DropFileName, session.Drop);
  }
  if (session.State.ConfigRead) {
    auto file = OpenSessionFile(host.files, session, session.ConfigName, platform::kShareDenyAll);
    if (file) WriteRecord(*file, session.ConfigName, session.Config);
  }
}

}  // namespace kestravo
