// The BBS-home writer. Each builder starts from a record of filler bytes and
// stores the listed fields over it at their offsets, in the order of the
// record; strings are a length byte followed by their characters, and the
// room behind the characters keeps its filler.

#include "tools/bbs_home/bbs_home.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace kestravo::fixture {
namespace {

// Turns readable field values into the bytes of a user file, a drop file and a system
// configuration, and writes them to disk. Filling comes before the Put calls because it overwrites
// the whole record. WriteBbsHome runs the three builders for one directory, while WriteUsersFile
// streams user records to a file through the same FillUserRecord. The functions at the end read
// files and 16-bit fields back, or patch bytes already built. No state is shared between calls,
// and a field store that runs past the end of its record throws.
void PutU8(Bytes& record, std::size_t offset, std::uint8_t value) { record.at(offset) = value; }

// Stores the low `size` bytes of value, lowest first: 957 (0x03BD) with size 2 becomes BD 03. Size
// must not exceed 4, since a shift by 32 or more is undefined for a 32-bit value.
void PutLe(Bytes& record, std::size_t offset, std::uint32_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    record.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

void Put16(Bytes& record, std::size_t offset, std::uint16_t value) {
  PutLe(record, offset, value, 2);
}

// The cast to unsigned keeps the two's complement bits, so -5 becomes 0xFFFB and is stored as FB
// FF.
void PutS16(Bytes& record, std::size_t offset, std::int16_t value) {
  PutLe(record, offset, static_cast<std::uint16_t>(value), 2);
}

void PutS32(Bytes& record, std::size_t offset, std::int32_t value) {
  PutLe(record, offset, static_cast<std::uint32_t>(value), 4);
}

// A length byte and the characters, for a field that holds at most
// maxLength characters.
void PutString(Bytes& record, std::size_t offset, std::string_view text, std::size_t maxLength,
               const char* field) {
  // Checked before any byte is stored, so a rejected string leaves the record as it was. Callers
  // pass a maxLength of 255 or less, which keeps the length within its single byte.
  if (text.size() > maxLength) {
    throw std::invalid_argument(std::string(field) + ": \"" + std::string(text) +
                                "\" is longer than " + std::to_string(maxLength));
  }
  record.at(offset) = static_cast<std::uint8_t>(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    record.at(offset + 1 + i) = static_cast<std::uint8_t>(text[i]);
  }
}

Bytes FilledRecord(std::size_t size, std::uint8_t seed) {
  Bytes record(size);
  for (std::size_t i = 0; i < size; ++i) record[i] = FillerByte(seed, i);
  return record;
}

// Since 13 is odd, 256 consecutive records get 256 different seeds: record 0 gets 0x47, record 1
// gets 0x54, and record 256 is back at 0x47.
std::uint8_t UserSeed(std::uint32_t recordNumber) {
  return static_cast<std::uint8_t>(recordNumber * 13U + 0x47U);
}

// Refills the whole record each time, so a buffer reused for the next user carries nothing over.
// The record must already be kUserRecordSize bytes long, as the fill loop does not check bounds.
void FillUserRecord(Bytes& record, const UserRecord& user, std::uint32_t recordNumber) {
  const std::uint8_t seed = UserSeed(recordNumber);
  for (std::size_t i = 0; i < kUserRecordSize; ++i) record[i] = FillerByte(seed, i);
  // Without a name even the length byte stays filler, not zero: in record 0 it is 0x13, which
  // reads as a length of 19.
  if (!user.name.empty()) PutString(record, 0, user.name, 25, "UserRecord name");
  // The offset must stay equal to kUserComputerTypeOffset, which readers of the result use.
  Put16(record, 957, user.computerType);
}

}  // namespace

std::uint8_t FillerByte(std::uint8_t seed, std::size_t offset) {
  // Runs through all byte values, and shifts its phase every 256 bytes, so
  // that a byte moved or replaced by a neighbour does not go unseen.
  const std::size_t mixed = offset * 167U + (offset >> 8) * 29U + std::size_t{seed} * 89U + 0x5BU;
  // Folds the second byte of the sum into the lowest: seed 0x47 at offset 0 gives 0x190A, and 0x0A
  // ^ 0x19 is 0x13.
  return static_cast<std::uint8_t>(mixed ^ (mixed >> 8));
}

std::vector<UserRecord> UsersOfTypes(std::span<const TypeCount> counts) {
  std::vector<UserRecord> users;
  for (const TypeCount& entry : counts) {
    // Entries {3, 2} and {5, 1} give users of types 3, 3, 5; a count of 0 adds none.
    users.insert(users.end(), entry.count, UserRecord{entry.computerType, {}});
  }
  return users;
}

Bytes BuildUserRecord(const UserRecord& user, std::uint32_t recordNumber) {
  Bytes record(kUserRecordSize);
  FillUserRecord(record, user, recordNumber);
  return record;
}

Bytes BuildUsersFile(std::span<const UserRecord> users) {
  Bytes file;
  file.reserve(users.size() * kUserRecordSize);
  Bytes record(kUserRecordSize);
  std::uint32_t number = 0;
  for (const UserRecord& user : users) {
    // The number is the user's position, as in WriteUsersFile, so both give the same bytes for the
    // same users. Record n starts at n * 1781, which puts the type of user 2 at 4519.
    FillUserRecord(record, user, number++);
    file.insert(file.end(), record.begin(), record.end());
  }
  return file;
}

void WriteUsersFile(const std::filesystem::path& path, std::uint32_t count,
                    const std::function<UserRecord(std::uint32_t)>& userAt) {
  // Truncates an existing file at once, so an exception later on, including one for a name that is
  // too long, leaves a partial file behind. A count of 0 leaves an empty one.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + path.string());
  // Records go out in blocks, so that a file of some hundred megabytes costs
  // one buffer, not its size.
  constexpr std::uint32_t kRecordsPerBlock = 256;
  Bytes block(kRecordsPerBlock * kUserRecordSize);
  Bytes record(kUserRecordSize);
  for (std::uint32_t first = 0; first < count; first += kRecordsPerBlock) {
    // The last block may be short: 300 records go out as 256 and then 44.
    const std::uint32_t n = std::min(kRecordsPerBlock, count - first);
    for (std::uint32_t i = 0; i < n; ++i) {
      FillUserRecord(record, userAt(first + i), first + i);
      std::copy(record.begin(), record.end(),
                block.begin() + static_cast<std::ptrdiff_t>(i * kUserRecordSize));
    }
    // Writes n records, not the whole block, because the rest of the buffer still holds records of
    // the block before.
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(n * kUserRecordSize));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  // Closing flushes what is still buffered, so a full disk may only show up here; the check has to
  // follow it.
  out.close();
  if (!out) throw std::runtime_error("cannot close " + path.string());
}

// A string field takes its maximum plus one byte, so UserName fills 0 to 30 and UserLocation
// starts at 31. Gaps between fields, such as 1157 and 1158, keep their filler.
Bytes BuildDropFile(const DropFileFields& fields) {
  Bytes r = FilledRecord(kDropFileSize, fields.fillerSeed);
  PutString(r, 0, fields.UserName, 30, "UserName");
  PutString(r, 31, fields.UserLocation, 46, "UserLocation");
  PutString(r, 78, fields.UserPhone, 15, "UserPhone");
  PutString(r, 94, fields.LastCallTime, 8, "LastCallTime");
  PutString(r, 103, fields.LastCallDate, 255, "LastCallDate");
  Put16(r, 1139, fields.MessagesPosted);
  Put16(r, 1141, fields.MessagesReceived);
  Put16(r, 1143, fields.SecurityLevel);
  Put16(r, 1145, fields.LastConference);
  Put16(r, 1147, fields.CallCount);
  Put16(r, 1149, fields.UploadCount);
  Put16(r, 1151, fields.DownloadCount);
  Put16(r, 1153, fields.RatioValue);
  Put16(r, 1155, fields.RatioType);
  Put16(r, 1159, fields.UserComputerType);
  Put16(r, 1161, fields.DailyTime);
  PutS32(r, 1165, fields.DailyDownloadBytes);
  PutS32(r, 1173, fields.UploadKilobytes);
  PutS32(r, 1177, fields.DownloadKilobytes);
  Put16(r, 1260, fields.TopUploadCps);
  Put16(r, 1262, fields.TopDownloadCps);
  PutU8(r, 1306, fields.ComPort);
  PutS32(r, 1307, fields.ConnectSpeed);
  PutU8(r, 1315, fields.CurrentConference);
  PutU8(r, 1316, fields.BbsNode);
  // Must stay at kDropMinutesLeftOffset.
  PutS16(r, 1317, fields.MinutesLeft);
  PutU8(r, 1319, fields.AnsiCaller);
  PutU8(r, 1383, fields.LocalLogon);
  PutU8(r, 1384, fields.PortDriverType);
  return r;
}

Bytes BuildSystemConfig(const SystemConfigFields& fields) {
  // A twelfth name would land at 1408, still inside the record, so the bounds check in PutString
  // would not catch it.
  if (fields.ComputerTypeNames.size() > 11) {
    throw std::invalid_argument("ComputerTypeNames: more than 11 names");
  }
  Bytes r = FilledRecord(kSystemConfigSize, fields.fillerSeed);
  PutString(r, 501, fields.BoardName, 30, "BoardName");
  PutString(r, 532, fields.SysopName, 255, "SysopName");
  // Slots the table leaves out keep their filler, length byte included.
  for (std::size_t i = 0; i < fields.ComputerTypeNames.size(); ++i) {
    // Each slot is a length byte plus 15 characters, so entry 10 starts at 1392. An empty name in
    // the table does store a length of 0.
    PutString(r, 1232 + 16 * i, fields.ComputerTypeNames[i], 15, "ComputerTypeNames");
  }
  PutString(r, 1920, fields.ColourSequence1, 10, "ColourSequence1");
  PutString(r, 1931, fields.ColourSequence2, 10, "ColourSequence2");
  PutString(r, 1942, fields.ColourSequence3, 10, "ColourSequence3");
  PutString(r, 1953, fields.ColourSequence4, 10, "ColourSequence4");
  PutString(r, 3662, fields.ColourSequence5, 10, "ColourSequence5");
  PutString(r, 3673, fields.ColourSequence6, 10, "ColourSequence6");
  PutU8(r, 5053, fields.PortIrqOverride);
  Put16(r, 5054, fields.PortBaseOverride);
  PutString(r, 5271, fields.BbsLocation, 255, "BbsLocation");
  return r;
}

// The name has room for one digit, hence the range: node 3 gives PCEDOOR.DA3 and EXPRESS.CF3. The
// user file has the same name for all nodes.
HomeFileNames HomeFileNames::ForNode(int node) {
  if (node < 0 || node > 9) throw std::invalid_argument("node must be 0..9");
  const std::string digit(1, static_cast<char>('0' + node));
  return HomeFileNames{"USERS.DAT", "PCEDOOR.DA" + digit, "EXPRESS.CF" + digit};
}

// On a case-sensitive file system these name different files from those of ForNode.
HomeFileNames HomeFileNames::LowerCase(int node) {
  if (node < 0 || node > 9) throw std::invalid_argument("node must be 0..9");
  const std::string digit(1, static_cast<char>('0' + node));
  return HomeFileNames{"users.dat", "pcedoor.da" + digit, "express.cf" + digit};
}

// A file left out is not deleted if the directory already has one, while an empty user list writes
// a USERS.DAT of zero bytes. Each record is built before its file is opened, so a field that does
// not fit leaves that file untouched, though files written earlier stay.
void WriteBbsHome(const std::filesystem::path& dir, const BbsHome& home) {
  if (home.users) WriteFileBytes(dir / home.names.users, BuildUsersFile(*home.users));
  if (home.dropFile) WriteFileBytes(dir / home.names.dropFile, BuildDropFile(*home.dropFile));
  if (home.config) WriteFileBytes(dir / home.names.config, BuildSystemConfig(*home.config));
}

Bytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  // The stream buffer iterators deliver raw bytes without skipping whitespace. The extra
  // parentheses keep the line from being parsed as a function declaration.
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

void WriteFileBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + path.string());
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed write leaves the stream in its failed state, so the one check after closing covers
  // both writing and flushing.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void ResizeFile(const std::filesystem::path& path, std::size_t size, std::uint8_t pad) {
  // The whole file must be in memory before WriteFileBytes truncates it.
  Bytes bytes = ReadFileBytes(path);
  bytes.resize(size, pad);
  WriteFileBytes(path, bytes);
}

std::uint16_t ReadU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (offset + 2 > bytes.size()) {
    throw std::out_of_range("16-bit field at " + std::to_string(offset) + " beyond " +
                            std::to_string(bytes.size()) + " bytes");
  }
  // Inverse of Put16: BD 03 gives 0x03BD, or 957. The last valid offset is two below the size.
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::int16_t ReadI16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::int16_t>(ReadU16(bytes, offset));
}

// Loads the whole file for each call; for several fields, read it once and use ReadU16.
std::uint16_t ReadU16At(const std::filesystem::path& path, std::size_t offset) {
  return ReadU16(ReadFileBytes(path), offset);
}

void PutU16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  // Checked before the first store, so a throw leaves both bytes unchanged.
  if (offset + 2 > bytes.size()) throw std::out_of_range("16-bit field beyond the end");
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace kestravo::fixture
