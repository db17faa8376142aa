// The BBS-home writer that the end-to-end tests and the sample generator
// share: each field lands at its offset with its width, nothing overlaps,
// and the filler shows everywhere else.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/bbs_home/bbs_home.h"

namespace kestravo::fixture {
namespace {

// Fields are given as std::string values ("AB"s): GCC 12 at -O3 warns about
// assigning a short literal over a longer default (-Wrestrict) where
// nothing overlaps.
using namespace std::string_literals;

// Where a field's bytes must end up, little-endian.
struct Placed {
  std::size_t offset;
  std::vector<std::uint8_t> bytes;
};

// Checks every placed field, and that all other bytes hold the filler, so a
// field written too wide or at a wrong place cannot pass.
void ExpectLayout(const Bytes& record, std::uint8_t seed, const std::vector<Placed>& fields) {
  std::set<std::size_t> covered;
  for (const Placed& field : fields) {
    for (std::size_t i = 0; i < field.bytes.size(); ++i) {
      EXPECT_EQ(record.at(field.offset + i), field.bytes[i]) << "offset " << field.offset + i;
      covered.insert(field.offset + i);
    }
  }
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (!covered.contains(i)) {
      EXPECT_EQ(record[i], FillerByte(seed, i)) << "offset " << i;
    }
  }
}

TEST(FixtureUserRecord, TypeAtOffset957AndNameAtTheStart) {
  const Bytes record = BuildUserRecord({0x0A03, "AL"}, 41);
  ASSERT_EQ(record.size(), 1781U);
  ExpectLayout(record, static_cast<std::uint8_t>(41 * 13 + 0x47),
               {{0, {2, 'A', 'L'}}, {957, {0x03, 0x0A}}});
  // Records differ in their filler, so a record read twice or skipped shows.
  EXPECT_NE(BuildUserRecord({3, ""}, 0), BuildUserRecord({3, ""}, 1));
  const std::vector<UserRecord> users = UsersOfTypes(std::vector<TypeCount>{{3, 2}, {7, 1}});
  const Bytes file = BuildUsersFile(users);
  ASSERT_EQ(file.size(), 3 * 1781U);
  EXPECT_EQ(ReadU16(file, 957), 3);
  EXPECT_EQ(ReadU16(file, 1781 + 957), 3);
  EXPECT_EQ(ReadU16(file, 2 * 1781 + 957), 7);
}

TEST(FixtureDropFile, FieldsAtTheirOffsets) {
  DropFileFields drop;
  drop.UserName = "AB"s;
  drop.UserLocation = "C"s;
  drop.UserPhone = "D"s;
  drop.LastCallTime = "E"s;
  drop.LastCallDate = "F"s;
  drop.MessagesPosted = 0x0102;
  drop.MessagesReceived = 0x0304;
  drop.SecurityLevel = 0x0506;
  drop.LastConference = 0x0708;
  drop.CallCount = 0x090A;
  drop.UploadCount = 0x0B0C;
  drop.DownloadCount = 0x0D0E;
  drop.RatioValue = 0x0F10;
  drop.RatioType = 0x1112;
  drop.UserComputerType = 0x1314;
  drop.DailyTime = 0x1516;
  drop.DailyDownloadBytes = 0x1718191A;
  drop.UploadKilobytes = -2;
  drop.DownloadKilobytes = 0x21222324;
  drop.TopUploadCps = 0x2526;
  drop.TopDownloadCps = 0x2728;
  drop.ComPort = 0x29;
  drop.ConnectSpeed = 0x2A2B2C2D;
  drop.CurrentConference = 0x2E;
  drop.BbsNode = 0x2F;
  drop.MinutesLeft = -3;
  drop.AnsiCaller = 0x31;
  drop.LocalLogon = 0x32;
  drop.PortDriverType = 0x33;
  const Bytes record = BuildDropFile(drop);
  ASSERT_EQ(record.size(), 1704U);
  ExpectLayout(record, drop.fillerSeed,
               {{0, {2, 'A', 'B'}},
                {31, {1, 'C'}},
                {78, {1, 'D'}},
                {94, {1, 'E'}},
                {103, {1, 'F'}},
                {1139, {0x02, 0x01}},
                {1141, {0x04, 0x03}},
                {1143, {0x06, 0x05}},
                {1145, {0x08, 0x07}},
                {1147, {0x0A, 0x09}},
                {1149, {0x0C, 0x0B}},
                {1151, {0x0E, 0x0D}},
                {1153, {0x10, 0x0F}},
                {1155, {0x12, 0x11}},
                {1159, {0x14, 0x13}},
                {1161, {0x16, 0x15}},
                {1165, {0x1A, 0x19, 0x18, 0x17}},
                {1173, {0xFE, 0xFF, 0xFF, 0xFF}},
                {1177, {0x24, 0x23, 0x22, 0x21}},
                {1260, {0x26, 0x25}},
                {1262, {0x28, 0x27}},
                {1306, {0x29}},
                {1307, {0x2D, 0x2C, 0x2B, 0x2A}},
                {1315, {0x2E}},
                {1316, {0x2F}},
                {1317, {0xFD, 0xFF}},
                {1319, {0x31}},
                {1383, {0x32}},
                {1384, {0x33}}});
  EXPECT_EQ(ReadI16(record, kDropMinutesLeftOffset), -3);
}

TEST(FixtureSystemConfig, FieldsAtTheirOffsets) {
  SystemConfigFields config;
  config.BoardName = "B"s;
  config.SysopName = "S"s;
  config.ComputerTypeNames = {"N0", "", "N2"};  // slots 3 to 10 keep their filler
  config.ColourSequence1 = "1"s;
  config.ColourSequence2 = "2"s;
  config.ColourSequence3 = "3"s;
  config.ColourSequence4 = "4"s;
  config.ColourSequence5 = "5"s;
  config.ColourSequence6 = "6"s;
  config.PortIrqOverride = 0x07;
  config.PortBaseOverride = 0x02F8;
  config.BbsLocation = "L"s;
  const Bytes record = BuildSystemConfig(config);
  ASSERT_EQ(record.size(), 15211U);
  ExpectLayout(record, config.fillerSeed,
               {{501, {1, 'B'}},
                {532, {1, 'S'}},
                {1232, {2, 'N', '0'}},
                {1248, {0}},
                {1264, {2, 'N', '2'}},
                {1920, {1, '1'}},
                {1931, {1, '2'}},
                {1942, {1, '3'}},
                {1953, {1, '4'}},
                {3662, {1, '5'}},
                {3673, {1, '6'}},
                {5053, {0x07}},
                {5054, {0xF8, 0x02}},
                {5271, {1, 'L'}}});
}

TEST(FixtureStrings, TooLongForTheirFieldAreRefused) {
  DropFileFields drop;
  drop.UserName = std::string(31, 'X');
  EXPECT_THROW(BuildDropFile(drop), std::invalid_argument);
  SystemConfigFields config;
  config.ComputerTypeNames[4] = std::string(16, 'X');
  EXPECT_THROW(BuildSystemConfig(config), std::invalid_argument);
  config.ComputerTypeNames.assign(12, "X");
  EXPECT_THROW(BuildSystemConfig(config), std::invalid_argument);
}

}  // namespace
}  // namespace kestravo::fixture
