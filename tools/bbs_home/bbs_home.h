// Test and sample BBS homes, built byte for byte from readable descriptions.
//
// The three files a BBS leaves for kestravo (the user file USERS.DAT, the
// drop file PCEDOOR.DAn and the system configuration EXPRESS.CFn) are put
// together here field by field, with every offset written out where the field
// is stored. This code is kept apart from the program's own record code on
// purpose: the tests compare what the program does with what these
// descriptions say, so a wrong offset in one of them shows up as a mismatch.
//
// Every byte that no listed field covers (and the unused room behind a
// string) holds a filler pattern that depends on the file and the byte's
// position, so a test can see whether such a byte came through a run intact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kestravo::fixture {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kUserRecordSize = 1781;
inline constexpr std::size_t kDropFileSize = 1704;
inline constexpr std::size_t kSystemConfigSize = 15211;

// Offsets that tests read back after a run.
inline constexpr std::size_t kUserComputerTypeOffset = 957;
inline constexpr std::size_t kDropMinutesLeftOffset = 1317;

// One user of USERS.DAT. Only the computer type is read by kestravo; the name
// is there to make sample files look like a BBS's own.
struct UserRecord {
  std::uint16_t computerType = 0;
  std::string name;  // at most 25 characters, stored as a string at offset 0
};

// `count` users of one computer type, for tables of cases.
struct TypeCount {
  std::uint16_t computerType = 0;
  std::uint32_t count = 0;
};

// The users of a list of type counts, in list order (all users of the first
// entry, then the next entry's, ...), without names.
std::vector<UserRecord> UsersOfTypes(std::span<const TypeCount> counts);

// The record of user number `recordNumber` (0 for the first record): filler
// derived from the record number, the name when given, the computer type.
Bytes BuildUserRecord(const UserRecord& user, std::uint32_t recordNumber);

// USERS.DAT: the records back to back.
Bytes BuildUsersFile(std::span<const UserRecord> users);

// Writes USERS.DAT of `count` records without holding it in memory;
// `userAt(n)` describes record n. Throws std::runtime_error on an I/O failure.
void WriteUsersFile(const std::filesystem::path& path, std::uint32_t count,
                    const std::function<UserRecord(std::uint32_t)>& userAt);

// The caller's drop file, one 1704-byte record.
struct DropFileFields {
  std::string UserName = "JANE DOE";             // 0, at most 30
  std::string UserLocation = "SPRINGFIELD, IL";  // 31, at most 46
  std::string UserPhone = "217-555-0134";        // 78, at most 15
  std::string LastCallTime = "21:14";            // 94, at most 8
  std::string LastCallDate = "03-14-94";         // 103, at most 255
  std::uint16_t MessagesPosted = 12;             // 1139
  std::uint16_t MessagesReceived = 31;           // 1141
  std::uint16_t SecurityLevel = 20;              // 1143
  std::uint16_t LastConference = 0;              // 1145
  std::uint16_t CallCount = 57;                  // 1147
  std::uint16_t UploadCount = 4;                 // 1149
  std::uint16_t DownloadCount = 19;              // 1151
  std::uint16_t RatioValue = 5;                  // 1153
  std::uint16_t RatioType = 0;                   // 1155
  std::uint16_t UserComputerType = 3;            // 1159
  std::uint16_t DailyTime = 60;                  // 1161
  std::int32_t DailyDownloadBytes = 1048576;     // 1165
  std::int32_t UploadKilobytes = 812;            // 1173
  std::int32_t DownloadKilobytes = 4410;         // 1177
  std::uint16_t TopUploadCps = 1530;             // 1260
  std::uint16_t TopDownloadCps = 1610;           // 1262
  std::uint8_t ComPort = 1;                      // 1306
  std::int32_t ConnectSpeed = 14400;             // 1307
  std::uint8_t CurrentConference = 0;            // 1315
  std::uint8_t BbsNode = 0;                      // 1316
  std::int16_t MinutesLeft = 45;                 // 1317
  std::uint8_t AnsiCaller = 1;                   // 1319
  std::uint8_t LocalLogon = 1;                   // 1383
  std::uint8_t PortDriverType = 0;               // 1384
  std::uint8_t fillerSeed = 0xD1;                // picks the filler pattern
};

// The BBS's system configuration, one 15211-byte record.
struct SystemConfigFields {
  std::string BoardName = "THE KESTREL'S NEST";  // 501, at most 30
  std::string SysopName = "ROSA ALVAREZ";        // 532, at most 255
  // 1232 + 16 * i, at most 15 each; entry 10 is never shown in a bulletin.
  std::vector<std::string> ComputerTypeNames = {
      "IBM PC/XT",    "IBM PC/AT 286", "386/486 PC", "Amiga",    "Atari ST",   "Macintosh",
      "Commodore 64", "Apple II",      "Archimedes", "Unix Box", "NeXTstation"};
  std::string ColourSequence1 = "\x1B[0;32m";  // 1920, at most 10
  std::string ColourSequence2 = "\x1B[0;33m";  // 1931
  std::string ColourSequence3 = "\x1B[1;36m";  // 1942
  std::string ColourSequence4 = "\x1B[1;37m";  // 1953
  std::string ColourSequence5 = "\x1B[0;35m";  // 3662
  std::string ColourSequence6 = "\x1B[1;31m";  // 3673
  std::uint8_t PortIrqOverride = 0;            // 5053
  std::uint16_t PortBaseOverride = 0;          // 5054
  std::string BbsLocation = "DULUTH, MN";      // 5271, at most 255
  std::uint8_t fillerSeed = 0x3C;              // picks the filler pattern
};

// Throw std::invalid_argument when a string does not fit its field or a
// table has more than 11 type names.
Bytes BuildDropFile(const DropFileFields& fields);
Bytes BuildSystemConfig(const SystemConfigFields& fields);

// The filler byte at `offset` of a file built with `seed`.
std::uint8_t FillerByte(std::uint8_t seed, std::size_t offset);

// The names a home's files are written under.
struct HomeFileNames {
  std::string users = "USERS.DAT";
  std::string dropFile = "PCEDOOR.DA0";
  std::string config = "EXPRESS.CF0";

  static HomeFileNames ForNode(int node);  // upper case, as a BBS writes them
  static HomeFileNames LowerCase(int node);
};

// A whole BBS home. A file left empty (nullopt) is not written.
struct BbsHome {
  std::optional<std::vector<UserRecord>> users = std::vector<UserRecord>{};
  std::optional<DropFileFields> dropFile = DropFileFields{};
  std::optional<SystemConfigFields> config = SystemConfigFields{};
  HomeFileNames names;
};

// Writes the files of `home` into `dir`, which must exist.
void WriteBbsHome(const std::filesystem::path& dir, const BbsHome& home);

// Whole-file helpers; all throw std::runtime_error on an I/O failure.
Bytes ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// Cuts the file to `size` bytes, or extends it with `pad` bytes.
void ResizeFile(const std::filesystem::path& path, std::size_t size, std::uint8_t pad = 0);

// Little-endian fields read back from bytes or from a file; throw
// std::out_of_range when the field lies beyond the end.
std::uint16_t ReadU16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::int16_t ReadI16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint16_t ReadU16At(const std::filesystem::path& path, std::size_t offset);
// Stores a little-endian 16-bit value at offset (the bytes must reach it).
void PutU16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value);

}  // namespace kestravo::fixture
