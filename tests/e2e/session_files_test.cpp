// Where a run finds its files (PCEXPRESS, node digit, names in any case),
// and what it leaves in the two session files.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace kestravo::e2e {
namespace {

using fixture::Bytes;
using fixture::TypeCount;

// Failure messages name a case by its name.
template <typename Case>
requires requires(const Case& c) { c.name; }
KESTRAVO_PRINT_CASE_BY_NAME(Case)

const std::vector<TypeCount> kSomeUsers{{1, 2}, {3, 5}, {7, 1}, {0, 2}};

fixture::BbsHome SomeHome(fixture::HomeFileNames names = {}) {
  fixture::BbsHome bbs;
  bbs.users = fixture::UsersOfTypes(kSomeUsers);
  bbs.names = std::move(names);
  return bbs;
}

// Cuts both session files of a written home short (see kShortDropFileSize).
void CutSessionFiles(const std::filesystem::path& dir, const fixture::HomeFileNames& names) {
  fixture::ResizeFile(dir / names.dropFile, kShortDropFileSize);
  fixture::ResizeFile(dir / names.config, kShortConfigSize);
}

Bytes Tail(std::uint8_t seed, std::size_t size) {
  Bytes tail(size);
  for (std::size_t i = 0; i < size; ++i) tail[i] = fixture::FillerByte(seed, i);
  return tail;
}

using SessionFileTest = E2eTest;

// Every byte outside MinutesLeft comes back as it was, and the bytes behind
// the first record of each file are neither read nor written.
TEST_F(SessionFileTest, WriteBackKeepsEveryOtherByteAndTheTail) {
  WriteHome(SomeHome());
  Bytes drop = fixture::BuildDropFile(fixture::DropFileFields{});
  Bytes config = fixture::BuildSystemConfig(fixture::SystemConfigFields{});
  const Bytes dropTail = Tail(0x71, 300);
  const Bytes configTail = Tail(0x29, 700);
  drop.insert(drop.end(), dropTail.begin(), dropTail.end());
  config.insert(config.end(), configTail.begin(), configTail.end());
  fixture::WriteFileBytes(home() / "PCEDOOR.DA0", drop);
  fixture::WriteFileBytes(home() / "EXPRESS.CF0", config);
  // Dated back, so that the write-back shows even where it changes no byte.
  const auto dayBefore = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  std::filesystem::last_write_time(home() / "PCEDOOR.DA0", dayBefore);
  std::filesystem::last_write_time(home() / "EXPRESS.CF0", dayBefore);

  const RunResult run = Run();

  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(DropFileWrittenBack(fixture::ReadFileBytes(home() / "PCEDOOR.DA0"), drop, run));
  EXPECT_TRUE(ConfigWrittenBack(fixture::ReadFileBytes(home() / "EXPRESS.CF0"), config));
  EXPECT_GT(std::filesystem::last_write_time(home() / "PCEDOOR.DA0"), dayBefore);
  EXPECT_GT(std::filesystem::last_write_time(home() / "EXPRESS.CF0"), dayBefore);
}

struct ShortFileCase {
  const char* name;
  std::size_t dropSize;
  std::optional<std::size_t> configSize;  // nullopt: no configuration at all
};

class ShortSessionFileTest : public E2eTest, public testing::WithParamInterface<ShortFileCase> {};

// A short file fills the start of its record, the rest is zero, and the
// write-back leaves a whole record. A 1000-byte drop file ends before
// MinutesLeft, which so starts at 0.
TEST_P(ShortSessionFileTest, GrowsToOneRecord) {
  const ShortFileCase& c = GetParam();
  fixture::BbsHome bbs = SomeHome();
  const fixture::SystemConfigFields configFields = *bbs.config;
  if (!c.configSize) bbs.config.reset();
  WriteHome(bbs);
  fixture::ResizeFile(home() / "PCEDOOR.DA0", c.dropSize);
  if (c.configSize) fixture::ResizeFile(home() / "EXPRESS.CF0", *c.configSize);
  const Bytes drop = fixture::ReadFileBytes(home() / "PCEDOOR.DA0");
  const std::optional<Bytes> config =
      c.configSize ? std::optional(fixture::ReadFileBytes(home() / "EXPRESS.CF0")) : std::nullopt;

  const RunResult run = Run();

  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(DropFileWrittenBack(fixture::ReadFileBytes(home() / "PCEDOOR.DA0"), drop, run));
  if (config) {
    EXPECT_TRUE(ConfigWrittenBack(fixture::ReadFileBytes(home() / "EXPRESS.CF0"), *config));
  } else {
    EXPECT_FALSE(std::filesystem::exists(home() / "EXPRESS.CF0"));
  }
  // Without a configuration every type name is blank.
  fixture::SystemConfigFields shown = configFields;
  if (!c.configSize) shown.ComputerTypeNames.assign(11, "");
  EXPECT_TRUE(BulletinsShow(work(), TallyOf(shown, kSomeUsers)));
}

const ShortFileCase kShortFileCases[] = {
    {"DropFileOf1000BytesWithoutConfiguration", 1000, std::nullopt},
    {"BothFilesCutShort", kShortDropFileSize, kShortConfigSize},
};

INSTANTIATE_TEST_SUITE_P(ShortFiles, ShortSessionFileTest, testing::ValuesIn(kShortFileCases),
                         CaseName());

// Another program holds the drop file through all attempts: the run goes
// on without it and leaves it alone.
TEST_F(SessionFileTest, DropFileHeldByAnotherProgramIsLeftAlone) {
  WriteHome(SomeHome());
  CutSessionFiles(home(), {});
  const Bytes drop = fixture::ReadFileBytes(home() / "PCEDOOR.DA0");
  const Bytes config = fixture::ReadFileBytes(home() / "EXPRESS.CF0");

  RunResult run;
  {
    const FileLock held(home() / "PCEDOOR.DA0", LockKind::kExclusive);
    run = Run();
  }

  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(SameBytes("drop file", fixture::ReadFileBytes(home() / "PCEDOOR.DA0"), drop));
  EXPECT_TRUE(ConfigWrittenBack(fixture::ReadFileBytes(home() / "EXPRESS.CF0"), config));
  EXPECT_TRUE(BulletinsShow(work(), TallyOf(fixture::SystemConfigFields{}, kSomeUsers)));
}

// How PCEXPRESS names the home: unset or empty means the working directory.
enum class Pcexpress { kUnset, kEmpty, kHome };

struct HomeCase {
  const char* name;
  Pcexpress pcexpress;
  const char* suffix;  // appended to the home's path
};

class HomeDirectoryTest : public E2eTest, public testing::WithParamInterface<HomeCase> {};

TEST_P(HomeDirectoryTest, SessionFilesAndUsersComeFromTheHome) {
  const HomeCase& c = GetParam();
  const bool inHome = c.pcexpress == Pcexpress::kHome;
  const std::filesystem::path bbsDir = inHome ? home() : work();
  const fixture::BbsHome bbs = SomeHome();
  fixture::WriteBbsHome(bbsDir, bbs);
  CutSessionFiles(bbsDir, bbs.names);
  const Bytes drop = fixture::ReadFileBytes(bbsDir / "PCEDOOR.DA0");
  const Bytes config = fixture::ReadFileBytes(bbsDir / "EXPRESS.CF0");

  std::optional<std::string> value;
  if (c.pcexpress == Pcexpress::kEmpty) value = "";
  if (inHome) value = home().string() + c.suffix;
  const RunResult run = RunKestravo({{}, value, work()});

  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(BulletinsShow(work(), TallyOf(*bbs.config, kSomeUsers)));
  EXPECT_TRUE(DropFileWrittenBack(fixture::ReadFileBytes(bbsDir / "PCEDOOR.DA0"), drop, run));
  EXPECT_TRUE(ConfigWrittenBack(fixture::ReadFileBytes(bbsDir / "EXPRESS.CF0"), config));
  if (inHome) {
    EXPECT_FALSE(std::filesystem::exists(home() / "KESTRAVO.ASC"));
    EXPECT_FALSE(std::filesystem::exists(home() / "KESTRAVO.ANS"));
  }
}

const HomeCase kHomeCases[] = {
    {"PcexpressUnset", Pcexpress::kUnset, ""},
    {"PcexpressEmpty", Pcexpress::kEmpty, ""},
    {"PcexpressWithoutTrailingSlash", Pcexpress::kHome, ""},
    {"PcexpressWithTrailingSlash", Pcexpress::kHome, "/"},
};

INSTANTIATE_TEST_SUITE_P(Pcexpress, HomeDirectoryTest, testing::ValuesIn(kHomeCases), CaseName());

// A home whose files a host tool wrote in lower case serves as well, and the
// write-back goes to those same files.
TEST_F(SessionFileTest, LowerCaseNamesAreFound) {
  const fixture::BbsHome bbs = SomeHome(fixture::HomeFileNames::LowerCase(0));
  WriteHome(bbs);
  CutSessionFiles(home(), bbs.names);
  const Bytes drop = fixture::ReadFileBytes(home() / "pcedoor.da0");
  const Bytes config = fixture::ReadFileBytes(home() / "express.cf0");

  const RunResult run = Run();

  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(BulletinsShow(work(), TallyOf(*bbs.config, kSomeUsers)));
  EXPECT_TRUE(DropFileWrittenBack(fixture::ReadFileBytes(home() / "pcedoor.da0"), drop, run));
  EXPECT_TRUE(ConfigWrittenBack(fixture::ReadFileBytes(home() / "express.cf0"), config));
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(home())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"users.dat", "pcedoor.da0", "express.cf0"}));
}

struct NodeSwitchCase {
  const char* name;
  const char* argument;
};

class NodeSwitchTest : public E2eTest, public testing::WithParamInterface<NodeSwitchCase> {};

// The node digit ends both session file names; the files of node 0 beside
// them are not touched.
TEST_P(NodeSwitchTest, NodeSevenUsesItsOwnSessionFiles) {
  fixture::BbsHome node0 = SomeHome();
  node0.users.reset();
  WriteHome(node0);
  CutSessionFiles(home(), node0.names);  // a run that touched them would grow them
  fixture::BbsHome node7 = SomeHome(fixture::HomeFileNames::ForNode(7));
  node7.dropFile->BbsNode = 7;
  node7.dropFile->fillerSeed = 0x17;
  node7.config->fillerSeed = 0x27;
  node7.config->ComputerTypeNames = {"NODE7 ONE",  "NODE7 TWO", "NODE7 THREE", "NODE7 FOUR",
                                     "NODE7 FIVE", "NODE7 SIX", "NODE7 SEVEN", "NODE7 EIGHT",
                                     "NODE7 NINE", "NODE7 TEN", "NODE7 ELEVEN"};
  WriteHome(node7);
  CutSessionFiles(home(), node7.names);
  const Bytes drop0 = fixture::ReadFileBytes(home() / "PCEDOOR.DA0");
  const Bytes config0 = fixture::ReadFileBytes(home() / "EXPRESS.CF0");
  const Bytes drop7 = fixture::ReadFileBytes(home() / "PCEDOOR.DA7");
  const Bytes config7 = fixture::ReadFileBytes(home() / "EXPRESS.CF7");

  const RunResult run = Run({GetParam().argument});

  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(BulletinsShow(work(), TallyOf(*node7.config, kSomeUsers)));
  EXPECT_TRUE(DropFileWrittenBack(fixture::ReadFileBytes(home() / "PCEDOOR.DA7"), drop7, run));
  EXPECT_TRUE(ConfigWrittenBack(fixture::ReadFileBytes(home() / "EXPRESS.CF7"), config7));
  EXPECT_TRUE(SameBytes("PCEDOOR.DA0", fixture::ReadFileBytes(home() / "PCEDOOR.DA0"), drop0));
  EXPECT_TRUE(SameBytes("EXPRESS.CF0", fixture::ReadFileBytes(home() / "EXPRESS.CF0"), config0));
}

const NodeSwitchCase kNodeSwitchCases[] = {{"DashUpperCase", "-N7"}, {"SlashLowerCase", "/n7"}};

INSTANTIATE_TEST_SUITE_P(Spellings, NodeSwitchTest, testing::ValuesIn(kNodeSwitchCases),
                         CaseName());

// What a run says on standard error about its configuration: nothing when
// the session files were read and written back; otherwise one line naming
// the configuration's full path and the blank type names in the bulletins.
struct ConfigNoticeCase {
  const char* name;
  bool node0Files;         // the home holds node 0's drop file and configuration
  const char* argument;    // the run's switch, or null
  const char* configName;  // the configuration looked for, or null when read
  const char* dropName;    // the drop file looked for with it
  const char* node;        // their node
};

class ConfigNoticeTest : public E2eTest, public testing::WithParamInterface<ConfigNoticeCase> {};

TEST_P(ConfigNoticeTest, NamedOnStandardErrorOnly) {
  const ConfigNoticeCase& c = GetParam();
  fixture::BbsHome bbs = SomeHome();
  if (!c.node0Files) {
    bbs.dropFile.reset();
    bbs.config.reset();
  }
  WriteHome(bbs);

  const RunResult run = c.argument != nullptr ? Run({c.argument}) : Run();

  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Neither of the node's files there: the line asks whether the node is
  // the board's.
  const std::string expected =
      c.configName == nullptr
          ? ""
          : "kestravo: " + (home() / c.configName).string() + ": no configuration read (missing; " +
                c.dropName + " is missing too: is " + c.node +
                " this board's node?): the ten type names in both bulletins are blank\n";
  EXPECT_EQ(run.err, expected);
  fixture::SystemConfigFields shown;
  if (c.configName != nullptr) shown.ComputerTypeNames.assign(11, "");
  EXPECT_TRUE(BulletinsShow(work(), TallyOf(shown, kSomeUsers)));
}

const ConfigNoticeCase kConfigNoticeCases[] = {
    {"WholeSessionIsQuiet", true, nullptr, nullptr, nullptr, nullptr},
    {"HomeWithOnlyTheUserFile", false, nullptr, "EXPRESS.CF0", "PCEDOOR.DA0", "0"},
    {"NodeWithoutItsFiles", true, "-N1", "EXPRESS.CF1", "PCEDOOR.DA1", "1"},
};

INSTANTIATE_TEST_SUITE_P(Stderr, ConfigNoticeTest, testing::ValuesIn(kConfigNoticeCases),
                         CaseName());

}  // namespace
}  // namespace kestravo::e2e
