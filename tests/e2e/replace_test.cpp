// Bulletins replaced whole by the real binary: a reader that reads them
// without pause while runs rewrite them sees only whole bulletins; symbolic
// links stay links and their targets keep their permission bits; a file of
// several names is written in place; no run leaves a scratch file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/fault_harness.h"

namespace kestravo::e2e {
namespace {

namespace fs = std::filesystem;
using fixture::TypeCount;

template <typename Case>
requires requires(const Case& c) { c.name; }
KESTRAVO_PRINT_CASE_BY_NAME(Case)

// The names in `dir` that are a run's scratch files (hidden names that begin
// with a bulletin's name).
std::vector<std::string> ScratchFilesIn(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".KESTRAVO.")) found.push_back(name);
  }
  return found;
}

// The permission bits of a file (through links).
fs::perms Mode(const fs::path& path) { return fs::status(path).permissions(); }

// The umask the runs inherit from this process.
mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

const std::vector<TypeCount> kUsersA{{1, 3}, {5, 1}};
const std::vector<TypeCount> kUsersB{{3, 2}, {7, 6}, {10, 1}};

class ReplaceTest : public E2eTest {
 protected:
  ReplaceTest() { WriteUsers(kUsersA); }

  void WriteUsers(const std::vector<TypeCount>& users) {
    fixture::BbsHome bbs;
    bbs.users = fixture::UsersOfTypes(users);
    WriteHome(bbs);
  }
  std::string Plain(const std::vector<TypeCount>& users) const {
    return ExpectedPlainBulletin(TallyOf(fixture::SystemConfigFields{}, users));
  }
  std::string Ansi(const std::vector<TypeCount>& users) const {
    return ExpectedAnsiBulletin(TallyOf(fixture::SystemConfigFields{}, users));
  }
  BoundedRun RunHere() { return RunBounded({{}, home().string(), work()}); }

  QuietKeyboard quiet_;
};

// What one reader saw: how many whole reads, and the first read that was
// neither of the two bulletins it may be.
struct Sightings {
  long reads = 0;
  std::optional<std::string> stranger;
};

// Reads `path` whole, again and again, until `stop`; every read must be `a`
// or `b`. A name that is missing or cannot be read counts as a stranger too.
void Watch(const fs::path& path, const std::string& a, const std::string& b,
           const std::atomic<bool>& stop, Sightings& seen) {
  while (!stop.load()) {
    std::string bytes;
    try {
      bytes = ReadText(path);
    } catch (const std::exception& e) {
      seen.stranger = std::string("unreadable: ") + e.what();
      return;
    }
    if (bytes != a && bytes != b) {
      seen.stranger = bytes;
      return;
    }
    ++seen.reads;
  }
}

// Runs over two user files in turn rewrite both bulletins while two readers
// read them without pause: each read is the one bulletin or the other,
// never empty, never a part of one.
TEST_F(ReplaceTest, AReaderSeesTheEarlierOrTheNewBulletinNeverAThird) {
  ASSERT_TRUE(EndedByItself(RunHere()));
  ASSERT_EQ(ReadText(work() / "KESTRAVO.ASC"), Plain(kUsersA));
  // Without the keyboard light flash a run takes milliseconds; with it,
  // 360 ms, and fewer runs make the same point.
  const int runs = quiet_.quiet() ? 60 : 8;

  std::atomic<bool> stop{false};
  Sightings plain, ansi;
  std::thread plainReader(Watch, work() / "KESTRAVO.ASC", Plain(kUsersA), Plain(kUsersB),
                          std::cref(stop), std::ref(plain));
  std::thread ansiReader(Watch, work() / "KESTRAVO.ANS", Ansi(kUsersA), Ansi(kUsersB),
                         std::cref(stop), std::ref(ansi));
  int completed = 0;
  for (int i = 1; i <= runs && !plain.stranger && !ansi.stranger; ++i) {
    WriteUsers(i % 2 == 1 ? kUsersB : kUsersA);
    const BoundedRun run = RunHere();
    EXPECT_TRUE(EndedByItself(run));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ++completed;
  }
  stop = true;
  plainReader.join();
  ansiReader.join();

  EXPECT_EQ(plain.stranger, std::nullopt) << "KESTRAVO.ASC read as a third content";
  EXPECT_EQ(ansi.stranger, std::nullopt) << "KESTRAVO.ANS read as a third content";
  EXPECT_EQ(completed, runs);
  EXPECT_GT(plain.reads, 0);
  EXPECT_GT(ansi.reads, 0);
  const bool lastB = runs % 2 == 1;
  EXPECT_TRUE(SameBytes("KESTRAVO.ASC", ReadText(work() / "KESTRAVO.ASC"),
                        Plain(lastB ? kUsersB : kUsersA)));
  EXPECT_TRUE(SameBytes("KESTRAVO.ANS", ReadText(work() / "KESTRAVO.ANS"),
                        Ansi(lastB ? kUsersB : kUsersA)));
  EXPECT_THAT(ScratchFilesIn(work()), testing::IsEmpty());
  RecordProperty("PlainReads", static_cast<int>(plain.reads));
  RecordProperty("AnsiReads", static_cast<int>(ansi.reads));
}

// A bulletin slot that is a symbolic link: the links stay as they were, and
// the file at the end of them gets the new bulletin, with that file's
// permission bits (a new file: 0666 less the umask); the scratch file was
// made beside that file and is gone.
struct LinkCase {
  const char* name;
  bool chain;         // the slot links to a link in another directory, that one to the file
  bool targetExists;  // else the link dangles: the run makes its file
};

class LinkTest : public ReplaceTest, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkTest, TheLinkStaysAndItsFileGetsTheBulletin) {
  const LinkCase& c = GetParam();
  const fs::path store = home() / "store";
  const fs::path other = home() / "other";
  fs::create_directory(store);
  fs::create_directory(other);
  const fs::path target = store / "plain.asc";
  // Each link's text, relative to its own directory where it is relative.
  std::vector<std::pair<fs::path, fs::path>> links;  // where, text
  if (c.chain) {
    links.emplace_back(work() / "KESTRAVO.ASC", other / "link");
    links.emplace_back(other / "link", "../store/plain.asc");
  } else {
    links.emplace_back(work() / "KESTRAVO.ASC", fs::relative(target, work()));
  }
  for (const auto& [where, text] : links) fs::create_symlink(text, where);
  const auto earlierMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  if (c.targetExists) {
    WriteText(target, "an earlier bulletin\r\n");
    fs::permissions(target, earlierMode);
  }

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  for (const auto& [where, text] : links) {
    ASSERT_TRUE(fs::is_symlink(where)) << where;
    EXPECT_EQ(fs::read_symlink(where), text);
  }
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
  EXPECT_TRUE(SameBytes("the link's file", ReadText(target), Plain(kUsersA)));
  EXPECT_EQ(Mode(target),
            c.targetExists ? earlierMode : static_cast<fs::perms>(0666 & ~CurrentUmask()));
  for (const fs::path& dir : {work(), store, other}) {
    EXPECT_THAT(ScratchFilesIn(dir), testing::IsEmpty()) << dir;
  }
}

const LinkCase kLinkCases[] = {
    {"LinkToAnotherDirectory", false, true},
    {"ChainOfLinksEachRelativeToItself", true, true},
    {"DanglingLinkMakesItsFile", false, false},
};

INSTANTIATE_TEST_SUITE_P(Links, LinkTest, testing::ValuesIn(kLinkCases), CaseName());

// The permission bits of an earlier bulletin stay those of the new one.
TEST_F(ReplaceTest, EarlierPermissionBitsAreKept) {
  WriteText(work() / "KESTRAVO.ASC", "earlier\r\n");
  WriteText(work() / "KESTRAVO.ANS", "earlier\r\n");
  const auto plainMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
  const auto ansiMode = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(work() / "KESTRAVO.ASC", plainMode);
  fs::permissions(work() / "KESTRAVO.ANS", ansiMode);

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(SameBytes("KESTRAVO.ASC", ReadText(work() / "KESTRAVO.ASC"), Plain(kUsersA)));
  EXPECT_TRUE(SameBytes("KESTRAVO.ANS", ReadText(work() / "KESTRAVO.ANS"), Ansi(kUsersA)));
  EXPECT_EQ(Mode(work() / "KESTRAVO.ASC"), plainMode);
  EXPECT_EQ(Mode(work() / "KESTRAVO.ANS"), ansiMode);
  EXPECT_THAT(ScratchFilesIn(work()), testing::IsEmpty());
}

// A bulletin with a second name is written in place: both names keep
// naming one file, which holds the new bulletin.
TEST_F(ReplaceTest, ABulletinWithAnotherNameIsWrittenInPlace) {
  WriteText(work() / "KESTRAVO.ASC", "earlier\r\n");
  fs::create_hard_link(work() / "KESTRAVO.ASC", home() / "BULLET1");

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::equivalent(work() / "KESTRAVO.ASC", home() / "BULLET1"));
  EXPECT_TRUE(SameBytes("the second name", ReadText(home() / "BULLET1"), Plain(kUsersA)));
  EXPECT_THAT(ScratchFilesIn(work()), testing::IsEmpty());
}

}  // namespace
}  // namespace kestravo::e2e
