// The session records, the session clock and the session file names.
#include <gtest/gtest.h>

#include "door/records.h"
#include "door/session_files.h"
#include "platform/directory.h"

namespace kestravo {
namespace {

TEST(SessionClock, MinutesLeftAcrossMidnight) {
  struct Case {
    int startHour, startMinute, minutesAtStart, nowHour, nowMinute, expected;
  };
  const Case cases[] = {
      {23, 50, 30, 0, 10, 10},  {10, 59, 60, 11, 0, 59},
      {22, 30, 60, 0, 10, -40},                               // every wrap past midnight counts
      {12, 0, 45, 12, 0, 45},   {8, 0, 10, 9, 0, -50},        // an overstay goes negative
      {0, 0, 5, 23, 59, -1434}, {0, 0, -32768, 0, 1, 32767},  // 16-bit arithmetic
  };
  for (const Case& c : cases) {
    const SessionClock clock{static_cast<std::uint16_t>(c.startHour),
                             static_cast<std::uint16_t>(c.startMinute),
                             static_cast<std::int16_t>(c.minutesAtStart)};
    EXPECT_EQ(SessionMinutesLeft(clock, {c.nowHour, c.nowMinute}), c.expected)
        << c.startHour << ":" << c.startMinute << " -> " << c.nowHour << ":" << c.nowMinute;
  }
}

// What a session file cut short leaves zero, at every edge of the fields
// the start-up takes: the drop file's connection fields, the
// configuration's type name slots.
TEST(CutSessionFile, NamesWhatReadsAsZero) {
  struct Case {
    bool drop;
    std::size_t bytes;
    const char* words;
  };
  const Case cases[] = {
      {true, 0, "the port, the driver and local logon read as zero"},
      {true, 1306, "the port, the driver and local logon read as zero"},
      {true, 1307, "the driver and local logon read as zero"},
      {true, 1383, "the driver and local logon read as zero"},
      {true, 1384, "the driver reads as zero"},
      {true, 1385, ""},
      {true, DropFile::kSize, ""},
      {false, 0, "the type names and all that follows read as zero"},
      {false, 1232, "the type names and all that follows read as zero"},
      {false, 1233, "type name slots 1 to 11 and all that follows read as zero"},
      {false, 1248, "type name slots 2 to 11 and all that follows read as zero"},
      {false, 1391, "type name slots 10 to 11 and all that follows read as zero"},
      {false, 1392, "type name slot 11 and all that follows read as zero"},
      {false, 1407, "type name slot 11 and all that follows read as zero"},
      {false, 1408, ""},
      {false, SystemConfig::kSize, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.drop ? DropFieldsReadAsZero(c.bytes) : ConfigFieldsReadAsZero(c.bytes), c.words)
        << (c.drop ? "drop file of " : "configuration of ") << c.bytes << " bytes";
  }
}

// The separator the host appends to a home that ends in none.
#if defined(_WIN32)
constexpr const char* kHostSeparator = "\\";
#else
constexpr const char* kHostSeparator = "/";
#endif

TEST(SessionFiles, NamesFromHomeAndNode) {
  EXPECT_EQ(platform::DirectoryPrefix(""), "");
  EXPECT_EQ(platform::DirectoryPrefix("/srv/bbs"), std::string("/srv/bbs") + kHostSeparator);
  EXPECT_EQ(platform::DirectoryPrefix("/srv/bbs/"), "/srv/bbs/");
  const std::string longHome(300, 'x');
  EXPECT_EQ(platform::DirectoryPrefix(longHome), longHome + kHostSeparator);  // never cut

  EXPECT_EQ(SessionFileName("/srv/bbs/", kDropFileStem, 0), "/srv/bbs/PCEDOOR.DA0");
  EXPECT_EQ(SessionFileName("/srv/bbs/", kConfigStem, 7), "/srv/bbs/EXPRESS.CF7");
  EXPECT_EQ(SessionFileName("", kDropFileStem, 7), "PCEDOOR.DA7");
}

TEST(Records, AccessorsReadTheirOffsetsLittleEndian) {
  DropFile drop;
  auto bytes = drop.Bytes();
  bytes[1317] = 0x2C;  // MinutesLeft = -212 (0xFF2C)
  bytes[1318] = 0xFF;
  bytes[1306] = 2;  // ComPort
  bytes[1319] = 7;  // AnsiCaller: any non-zero byte is true
  bytes[1383] = 0;  // LocalLogon
  bytes[1384] = 3;  // PortDriverType
  bytes[0] = 40;    // a UserName length above its 30-character room
  for (int i = 1; i <= 40; ++i) bytes[static_cast<std::size_t>(i)] = 'a';
  EXPECT_EQ(drop.MinutesLeft(), -212);
  EXPECT_EQ(drop.ComPort(), 2);
  EXPECT_TRUE(drop.AnsiCaller());
  EXPECT_FALSE(drop.LocalLogon());
  EXPECT_EQ(drop.PortDriverType(), 3);
  EXPECT_EQ(drop.UserName(), std::string(30, 'a'));

  SystemConfig config;
  config.SetStr(SystemConfig::kComputerTypeNames + 16 * 3, 15, "Amiga");
  config.Bytes()[5054] = 0xE8;
  config.Bytes()[5055] = 0x02;
  config.Bytes()[5053] = 5;
  EXPECT_EQ(config.ComputerTypeName(3), "Amiga");
  EXPECT_EQ(config.PortBaseOverride(), 0x2E8);
  EXPECT_EQ(config.PortIrqOverride(), 5);
  // An unbounded string at the end of the record stops at the record's end.
  config.Bytes()[15210] = 200;
  EXPECT_EQ(config.Str(15210, 255), "");
}

TEST(Records, SettingAFieldLeavesEveryOtherByteAlone) {
  DropFile drop;
  auto bytes = drop.Bytes();
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  DropFile before = drop;
  drop.SetMinutesLeft(-5);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 1317 || i == 1318) continue;
    ASSERT_EQ(drop.Bytes()[i], before.Bytes()[i]) << "offset " << i;
  }
  EXPECT_EQ(drop.MinutesLeft(), -5);

  SystemConfig config;
  config.SetColourSequence(6, "\x1B[0;1;36");
  EXPECT_EQ(config.ColourSequence(6), "\x1B[0;1;36");
  EXPECT_EQ(config.Bytes()[3673], 8);
  config.SetColourSequence(1, "0123456789ABC");  // cut to its 10 characters
  EXPECT_EQ(config.ColourSequence(1), "0123456789");
  EXPECT_EQ(config.Bytes()[1931], 0);  // the next field untouched
}

}  // namespace
}  // namespace kestravo
