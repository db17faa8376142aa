// The session files: arbitrary drop file and configuration bytes of any
// length, read at start-up and written back at the end.
//
// Input:
//   byte 0    bit 0 a drop file is there, bit 1 a configuration is there,
//             bit 2 -T (the minutes left are written back unchanged),
//             bit 3 the files are stored under lower-case names,
//             bit 4 the home is "/bbs/" (else the current directory)
//   byte 1    the node number (taken modulo 10)
//   bytes 2-5 the clock at the read (hour, minute) and at the write-back,
//             taken modulo 24 and 60
//   bytes 6-7 n, little-endian: the drop file is the next n bytes (n cut to
//             what is left), the configuration everything after them
//
// Checked: a file that is there is read, its first record (zero-filled when
// short) is what the program holds and the drop file's flags come from it;
// every typed field read back stays inside its record and its room; after
// the write-back each file holds exactly its old bytes grown with zeros to
// at least one record, with only MinutesLeft (1317, 2 bytes) changed to the
// minutes left computed here, or left as read under -T; bytes behind the
// first record are untouched; no file stays locked; no other file appears.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "door/records.h"
#include "door/session.h"
#include "door/session_files.h"
#include "fuzz/fuzz_input.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "tests/doubles/fake_host.h"
#include "tests/doubles/fake_serial.h"
#include "tests/doubles/memory_files.h"
#include "tests/doubles/recording_console.h"

namespace {

using kestravo::fuzz::Fail;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kDropSize = 1704;
constexpr std::size_t kConfigSize = 15211;
constexpr std::size_t kMinutesLeftAt = 1317;

// The clock at the read, then at every later look.
class TwoTimeClock : public kestravo::platform::Clock {
 public:
  TwoTimeClock(kestravo::platform::TimeOfDay first, kestravo::platform::TimeOfDay later)
      : first_(first), later_(later) {}
  kestravo::platform::TimeOfDay Now() override { return looks_++ == 0 ? first_ : later_; }
  kestravo::platform::CalendarDate Today() override { return {1995, 6, 1}; }
  void Sleep(int) override {}
  std::int64_t Milliseconds() override { return 0; }

 private:
  kestravo::platform::TimeOfDay first_, later_;
  int looks_ = 0;
};

// The first record of a file as the program must hold it.
Bytes FirstRecord(std::span<const std::uint8_t> file, std::size_t recordSize) {
  Bytes record(recordSize, 0);
  std::copy_n(file.begin(), std::min(file.size(), recordSize), record.begin());
  return record;
}

// The file after the write-back: grown with zeros to one record.
Bytes Grown(std::span<const std::uint8_t> file, std::size_t recordSize) {
  Bytes grown(file.begin(), file.end());
  if (grown.size() < recordSize) grown.resize(recordSize, 0);
  return grown;
}

template <typename Record>
bool Holds(const Record& record, const Bytes& bytes) {
  const auto held = record.Bytes();
  return std::equal(held.begin(), held.end(), bytes.begin(), bytes.end());
}

void CheckFieldsStayInTheirRoom(const kestravo::DropFile& drop,
                                const kestravo::SystemConfig& config) {
  if (drop.UserName().size() > 30 || drop.UserLocation().size() > 46) Fail("drop string room");
  if (config.BoardName().size() > 30) Fail("board name room");
  if (config.SysopName().size() > 255 || config.BbsLocation().size() > 255) Fail("config string");
  for (std::size_t i = 0; i < kestravo::SystemConfig::kComputerTypeSlots; ++i) {
    if (config.ComputerTypeName(i).size() > 15) Fail("type name room");
  }
  for (std::size_t n = 1; n <= 6; ++n) {
    if (config.ColourSequence(n).size() > 10) Fail("colour sequence room");
  }
  (void)drop.SecurityLevel();
  (void)drop.CallCount();
  (void)drop.UserComputerType();
  (void)drop.ComPort();
  (void)drop.BbsNode();
  (void)drop.PortDriverType();
  (void)config.PortIrqOverride();
  (void)config.PortBaseOverride();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestravo::fuzz::FuzzInput input(data, size);
  const std::uint8_t options = input.Byte();
  const bool haveDrop = (options & 1) != 0;
  const bool haveConfig = (options & 2) != 0;
  const bool timeLimitOff = (options & 4) != 0;
  const bool lowerCase = (options & 8) != 0;
  const std::string home = (options & 16) != 0 ? "/bbs/" : "";
  const int node = input.Byte() % 10;
  const kestravo::platform::TimeOfDay start{input.Byte() % 24, input.Byte() % 60};
  const kestravo::platform::TimeOfDay end{input.Byte() % 24, input.Byte() % 60};
  const auto dropBytes = input.Take(input.U16());
  const auto configBytes = input.Rest();

  const std::string digit(1, static_cast<char>('0' + node));
  const std::string dropName = home + (lowerCase ? "pcedoor.da" : "PCEDOOR.DA") + digit;
  const std::string configName = home + (lowerCase ? "express.cf" : "EXPRESS.CF") + digit;
  kestravo::test::MemoryFileSystem files;
  files.AddDirectory("/bbs");
  if (haveDrop) files.AddFile(dropName, dropBytes);
  if (haveConfig) files.AddFile(configName, configBytes);

  kestravo::test::RecordingConsole console;
  TwoTimeClock clock(start, end);
  kestravo::test::FakeKeyboard keyboard;
  kestravo::test::FakeProcess process;
  kestravo::test::FakeSerial serial;
  kestravo::test::FakeSignals signals;
  kestravo::platform::Host host{files, console, clock, keyboard, process, serial, signals};

  kestravo::Session session;
  session.HomeDir = home;
  session.NodeNumber = node;
  kestravo::TakeDropFile(session, kestravo::ReadDropFile(files, home, node, session.Drop),
                         clock.Now());
  kestravo::TakeSystemConfig(session,
                             kestravo::ReadSystemConfig(files, home, node, session.Config));

  const kestravo::DoorState& state = session.State;
  if (state.DropFileRead != haveDrop) Fail("drop file read or not");
  if (state.ConfigRead != haveConfig) Fail("configuration read or not");
  const Bytes dropRecord = FirstRecord(dropBytes, kDropSize);
  const Bytes configRecord = FirstRecord(configBytes, kConfigSize);
  if (haveDrop) {
    if (!Holds(session.Drop, dropRecord)) Fail("drop record not as in the file");
    if (state.AnsiEnabled != (dropRecord[1319] != 0)) Fail("AnsiEnabled");
    if (state.LocalMode != (dropRecord[1383] != 0)) Fail("LocalMode");
    if (!state.TimeLimitActive) Fail("TimeLimitActive");
  }
  if (haveConfig && !Holds(session.Config, configRecord)) Fail("configuration not as in the file");
  CheckFieldsStayInTheirRoom(session.Drop, session.Config);

  if (timeLimitOff) session.State.TimeLimitActive = false;  // as -T does
  kestravo::WriteBackSessionFiles(host, session);

  if (haveDrop) {
    // The minutes left: those at the read less the minutes since, counted
    // forward round the clock, in 16 bits.
    const int atStart = static_cast<std::int16_t>(dropRecord[kMinutesLeftAt] |
                                                  (dropRecord[kMinutesLeftAt + 1] << 8));
    const int elapsed =
        ((end.hour * 60 + end.minute) - (start.hour * 60 + start.minute) + 24 * 60) % (24 * 60);
    const auto left = static_cast<std::uint16_t>(timeLimitOff ? atStart : atStart - elapsed);
    Bytes expected = Grown(dropBytes, kDropSize);
    expected[kMinutesLeftAt] = static_cast<std::uint8_t>(left & 0xFF);
    expected[kMinutesLeftAt + 1] = static_cast<std::uint8_t>(left >> 8);
    if (files.FileBytes(dropName) != expected) Fail("drop file after the write-back");
    if (files.SharedLocks(dropName) != 0 || files.ExclusiveLock(dropName)) Fail("drop locked");
  }
  if (haveConfig) {
    if (files.FileBytes(configName) != Grown(configBytes, kConfigSize)) {
      Fail("configuration after the write-back");
    }
    if (files.SharedLocks(configName) != 0 || files.ExclusiveLock(configName)) {
      Fail("configuration locked");
    }
  }
  // Written back under the names read, never under the upper-case ones.
  if (lowerCase) {
    if (files.FileBytes(home + "PCEDOOR.DA" + digit) ||
        files.FileBytes(home + "EXPRESS.CF" + digit)) {
      Fail("a file written under another name");
    }
  }
  if (!haveDrop && files.FileBytes(dropName)) Fail("a drop file appeared");
  if (!haveConfig && files.FileBytes(configName)) Fail("a configuration appeared");
  return 0;
}
