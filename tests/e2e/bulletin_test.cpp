// The two bulletins of a complete run, compared byte for byte with the
// rendering of tests/support/expected_bulletins.cpp, for tables of user files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/harness.h"

namespace kestravo::e2e {
namespace {

using fixture::TypeCount;

// Failure messages name a case by its name.
template <typename Case>
requires requires(const Case& c) { c.name; }
KESTRAVO_PRINT_CASE_BY_NAME(Case)

// Columns 47 to 70 of one plain table row (count text, blanks, percentage),
// written with "." for a blank so that the widths can be read off.
struct KeyCells {
  int row;
  std::string_view dotted;
};

template <std::size_t N>
constexpr std::string_view Cells(const char (&dotted)[N]) {
  static_assert(N == 25, "columns 47 to 70 are 24 characters");
  return {dotted, N - 1};
}

struct TallyCase {
  const char* name;
  std::vector<TypeCount> users;  // written in this order
  std::vector<KeyCells> cells;
};

std::string Undotted(std::string_view dotted) {
  std::string text(dotted);
  for (char& c : text) c = c == '.' ? ' ' : c;
  return text;
}

class TallyTest : public E2eTest, public testing::WithParamInterface<TallyCase> {};

TEST_P(TallyTest, BothBulletinsShowTheTally) {
  const TallyCase& c = GetParam();
  fixture::BbsHome bbs;
  bbs.users = fixture::UsersOfTypes(c.users);
  WriteHome(bbs);

  const RunResult run = Run();

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const ExpectedTally tally = TallyOf(*bbs.config, c.users);
  // The rendering itself is checked against the literal cells of the case.
  for (const KeyCells& key : c.cells) {
    EXPECT_EQ(PlainRow(tally, key.row).substr(46, 24), Undotted(key.dotted)) << "row " << key.row;
  }
  EXPECT_TRUE(BulletinsShow(work(), tally));
}

const TallyCase kTallyCases[] = {
    {"OneUserOfType3",
     {{3, 1}},
     {{3, Cells("1....................100")}, {1, Cells("0......................0")}}},
    {"ThreeTypesOneUserEach",
     {{1, 1}, {5, 1}, {10, 1}},
     {{1, Cells("1.....................33")}, {10, Cells("1.....................33")}}},
    {"TwelvePointFivePercentRoundsUp",
     {{4, 7}, {2, 1}},
     {{2, Cells("1.....................13")}, {4, Cells("7.....................88")}}},
    {"HalfPercentShowsOne",
     {{1, 1}, {2, 199}},
     {{1, Cells("1......................1")}, {2, Cells("199..................100")}}},
    {"FourTenthsPercentShowsZero",
     {{1, 2}, {2, 498}},
     {{1, Cells("2......................0")}, {2, Cells("498..................100")}}},
    {"NineHundredNinetyNineUsers",
     {{6, 999}, {7, 1}},
     {{6, Cells("999..................100")}, {7, Cells("1......................0")}}},
    {"FourDigitCountShownWhole", {{8, 1234}}, {{8, Cells("1234.................100")}}},
    {"CountBeyondSixteenBits",
     {{1, 32768}, {2, 1}},
     {{1, Cells("32768................100")}, {2, Cells("1......................0")}}},
    // Types are whole 16-bit words: 0103h and 0A00h are not types 3 and 10.
    {"OutOfRangeTypesCountNowhere",
     {{0, 3}, {11, 2}, {0xFFFF, 1}, {0x0103, 2}, {0x0A00, 1}, {4, 1}, {9, 3}},
     {{4, Cells("1.....................25")},
      {9, Cells("3.....................75")},
      {3, Cells("0......................0")},
      {10, Cells("0......................0")}}},
    {"EmptyUsersFileGivesZeroEverywhere", {}, {{1, Cells("0......................0")}}},
    {"NoCountedTypeGivesZeroEverywhere",
     {{0, 5}, {11, 1}},
     {{1, Cells("0......................0")}, {10, Cells("0......................0")}}},
};

INSTANTIATE_TEST_SUITE_P(Tallies, TallyTest, testing::ValuesIn(kTallyCases), CaseName());

using BulletinTest = E2eTest;

// Names come padded or whole from their 16-byte slots: an empty one, one of
// exactly 15 characters, and one whose length byte claims 20 (15 are used);
// the eleventh is never shown, and the configuration keeps them as read.
TEST_F(BulletinTest, TypeNamesAsStoredInTheConfiguration) {
  fixture::BbsHome bbs;
  bbs.users = fixture::UsersOfTypes(std::vector<TypeCount>{{1, 1}, {2, 2}, {3, 1}, {11, 4}});
  bbs.config->ComputerTypeNames = {"",           "FIFTEEN CHARS!!", "LENGTH SAYS 20", "Amiga",
                                   "Atari ST",   "Macintosh",       "Commodore 64",   "Apple II",
                                   "Archimedes", "TENTH",           "ELEVENTH"};
  const std::vector<TypeCount> counts{{1, 1}, {2, 2}, {3, 1}};
  ExpectedTally tally = TallyOf(*bbs.config, counts);
  fixture::Bytes config = fixture::BuildSystemConfig(*bbs.config);
  // Slot 2 (offset 1232 + 32): its length byte says 20, so its 15
  // characters are all read, the filler after "LENGTH SAYS 20" included.
  config[1232 + 32] = 20;
  tally.names[2] = std::string(config.begin() + 1232 + 33, config.begin() + 1232 + 48);
  bbs.config.reset();
  WriteHome(bbs);
  fixture::WriteFileBytes(home() / "EXPRESS.CF0", config);

  const RunResult run = Run();

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(BulletinsShow(work(), tally));
  EXPECT_TRUE(ConfigWrittenBack(fixture::ReadFileBytes(home() / "EXPRESS.CF0"), config));
}

TEST_F(BulletinTest, EachRunReplacesBothBulletinsWhole) {
  // Longer files of an earlier program must not leave a tail behind.
  WriteText(work() / "KESTRAVO.ASC", std::string(5000, 'X'));
  WriteText(work() / "KESTRAVO.ANS", std::string(5000, 'Y'));
  fixture::BbsHome bbs;
  const std::vector<TypeCount> first{{3, 1}};
  bbs.users = fixture::UsersOfTypes(first);
  WriteHome(bbs);
  ASSERT_EQ(Run().exitCode, 0);
  ASSERT_TRUE(BulletinsShow(work(), TallyOf(*bbs.config, first)));

  const std::vector<TypeCount> second{{1, 2}, {2, 2}, {10, 4}};
  fixture::WriteFileBytes(home() / "USERS.DAT",
                          fixture::BuildUsersFile(fixture::UsersOfTypes(second)));
  const RunResult run = Run();

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(BulletinsShow(work(), TallyOf(*bbs.config, second)));
}

// A run that finds the counts as the last run left them leaves both files
// as they are, times apart; one that counts anew replaces them.
TEST_F(BulletinTest, UnchangedBulletinsOnlyTakeTheTimeOfTheRun) {
  fixture::BbsHome bbs;
  const std::vector<TypeCount> users{{2, 3}, {7, 1}};
  bbs.users = fixture::UsersOfTypes(users);
  WriteHome(bbs);
  ASSERT_EQ(Run().exitCode, 0);
  const char* const names[] = {"KESTRAVO.ASC", "KESTRAVO.ANS"};
  struct stat first[2] {};
  fixture::Bytes bytes[2];
  const struct timespec longAgo[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  for (int i = 0; i < 2; ++i) {
    const std::string path = (work() / names[i]).string();
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), longAgo, 0), 0);
    ASSERT_EQ(::stat(path.c_str(), &first[i]), 0);
    bytes[i] = fixture::ReadFileBytes(work() / names[i]);
  }

  RunResult run = Run();

  EXPECT_EQ(run.exitCode, 0) << run.err;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    struct stat now {};
    ASSERT_EQ(::stat((work() / names[i]).c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, first[i].st_ino);
    EXPECT_GT(now.st_mtim.tv_sec, longAgo[1].tv_sec);
    EXPECT_EQ(fixture::ReadFileBytes(work() / names[i]), bytes[i]);
  }

  const std::vector<TypeCount> more{{2, 4}, {7, 1}};
  fixture::WriteFileBytes(home() / "USERS.DAT",
                          fixture::BuildUsersFile(fixture::UsersOfTypes(more)));
  run = Run();

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(BulletinsShow(work(), TallyOf(*bbs.config, more)));
  for (int i = 0; i < 2; ++i) {
    struct stat now {};
    ASSERT_EQ(::stat((work() / names[i]).c_str(), &now), 0);
    EXPECT_NE(now.st_ino, first[i].st_ino) << names[i];
  }
}

}  // namespace
}  // namespace kestravo::e2e
