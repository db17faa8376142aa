// The walk of a name from directory descriptors, on trees laid out for each
// case: which links it follows (root's, or their target's owner's), which
// it refuses (another account's link to root's file or to a third
// account's), chains, dangling links and loops, and a directory swapped
// for another between two steps. Links owned by other accounts can only be
// made by root, so the cases run as root.

#include "platform/posix/path_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace kestravo::platform::posix {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kRoot = 0;
constexpr uid_t kAlice = 61001;  // accounts with no names here
constexpr uid_t kBob = 61002;

enum class Kind { kDirectory, kFile, kLink, kHardLink };

// One thing of a laid-out tree: a path under the tree, what it is, whose it
// is, and for a link its text ("@" stands for the tree); a hard link is
// another name, under the tree, for the entry named by its text (a link
// itself, not what it leads to), and keeps that entry's owner.
struct Entry {
  const char* path;
  Kind kind;
  uid_t owner;
  const char* text = "";
};

struct WalkCase {
  const char* name;
  std::vector<Entry> tree;
  const char* walked;  // the name walked, under the tree
  int error;           // 0: the walk ends
  const char* reached = "";  // where it ends, under the tree (a missing name allowed)
  const char* reason = "";   // for a refusal, the reason in full ("@": the tree)
  Operation operation = Operation::kOpen;
};

KESTRAVO_PRINT_CASE_BY_NAME(WalkCase)

std::string Expand(const std::string& text, const fs::path& tree) {
  std::string expanded;
  for (const char c : text) expanded += c == '@' ? tree.string() : std::string(1, c);
  return expanded;
}

void LayOut(const fs::path& tree, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    const fs::path path = tree / e.path;
    switch (e.kind) {
      case Kind::kDirectory: fs::create_directory(path); break;
      case Kind::kFile: std::ofstream(path) << e.path; break;
      case Kind::kLink: fs::create_symlink(Expand(e.text, tree), path); break;
      case Kind::kHardLink:
        ASSERT_EQ(::link((tree / e.text).c_str(), path.c_str()), 0) << path;
        continue;
    }
    ASSERT_EQ(::lchown(path.c_str(), e.owner, e.owner), 0) << path;
  }
}

class PathWalkTest : public testing::TestWithParam<WalkCase> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "links of other accounts are made by root";
  }
  test::TempDir temp_{"kestravo-walk"};
};

TEST_P(PathWalkTest, FollowsOnlyLinksWhoseOwnerCouldHaveWrittenTheFile) {
  const WalkCase& c = GetParam();
  const fs::path tree = temp_.path();
  LayOut(tree, c.tree);

  auto walked = WalkPath((tree / c.walked).string(), kRoot, c.operation);

  ASSERT_EQ(walked.error(), c.error) << walked.failure().cause().reason;
  if (c.error != 0) {
    const bool refusal = !std::string(c.reason).empty();
    EXPECT_EQ(walked.failure().cause().refused, refusal);
    if (refusal) {
      EXPECT_EQ(walked.failure().cause().reason, Expand(c.reason, tree));
    }
    return;
  }
  const WalkedName& end = walked.value();
  EXPECT_EQ(end.Path(), (tree / c.reached).string());
  // A create never holds the file it is to replace; an open holds what it
  // found.
  EXPECT_EQ(end.file.open(), c.operation == Operation::kOpen && end.found.has_value());
  struct stat there {};
  const bool exists = ::lstat((tree / c.reached).c_str(), &there) == 0;
  ASSERT_EQ(end.found.has_value(), exists);
  if (exists) {
    EXPECT_EQ(end.found->st_ino, there.st_ino);
    EXPECT_FALSE(S_ISLNK(end.found->st_mode));
  }
}

const WalkCase kWalkCases[] = {
    {"PlainName", {{"f", Kind::kFile, kAlice}}, "f", 0, "f"},
    // A link of several names: whoever made the other name need not be its
    // owner, so it is followed by none of its names.
    {"HardLinkedRootsLinkIsNotFollowed",
     {{"f", Kind::kFile, kRoot}, {"L", Kind::kLink, kRoot, "f"}, {"H", Kind::kHardLink, kRoot, "L"}},
     "H",
     dos::kAccessDenied,
     "",
     "hard-linked symbolic link owned by root (uid 0): not followed"},
    {"HardLinkedLinksOtherNameIsNotFollowedEither",
     {{"f", Kind::kFile, kRoot}, {"L", Kind::kLink, kRoot, "f"}, {"H", Kind::kHardLink, kRoot, "L"}},
     "L",
     dos::kAccessDenied,
     "",
     "hard-linked symbolic link owned by root (uid 0): not followed",
     Operation::kCreate},
    {"HardLinkedLinkOnTheWayIsNotFollowed",
     {{"d", Kind::kDirectory, kRoot},
      {"d/f", Kind::kFile, kRoot},
      {"D", Kind::kLink, kRoot, "d"},
      {"E", Kind::kHardLink, kRoot, "D"}},
     "E/f",
     dos::kAccessDenied,
     "",
     "hard-linked symbolic link @/E owned by root (uid 0): not followed"},
    {"PlainNameInAnothersDirectory",
     {{"d", Kind::kDirectory, kAlice}, {"d/f", Kind::kFile, kRoot}},
     "d/f",
     0,
     "d/f"},
    {"RootsLinkToAnyonesFile",
     {{"f", Kind::kFile, kAlice}, {"L", Kind::kLink, kRoot, "f"}},
     "L",
     0,
     "f"},
    {"OwnersLinkToTheOwnersFile",
     {{"f", Kind::kFile, kAlice}, {"L", Kind::kLink, kAlice, "f"}},
     "L",
     0,
     "f"},
    {"AnothersLinkToRootsFile",
     {{"f", Kind::kFile, kRoot}, {"L", Kind::kLink, kAlice, "@/f"}},
     "L",
     dos::kAccessDenied,
     "",
     "symbolic link owned by uid 61001 leads to @/f owned by root (uid 0)"},
    {"AnothersLinkToAThirdAccountsFile",
     {{"f", Kind::kFile, kBob}, {"L", Kind::kLink, kAlice, "f"}},
     "L",
     dos::kAccessDenied,
     "",
     "symbolic link owned by uid 61001 leads to @/f owned by uid 61002"},
    {"AnothersLinkToTheirOwnDirectory",
     {{"d", Kind::kDirectory, kAlice}, {"d/f", Kind::kFile, kRoot}, {"L", Kind::kLink, kAlice, "d"}},
     "L/f",
     0,
     "d/f"},
    {"AnothersLinkToRootsDirectory",
     {{"d", Kind::kDirectory, kRoot}, {"d/f", Kind::kFile, kRoot}, {"L", Kind::kLink, kAlice, "d"}},
     "L/f",
     dos::kAccessDenied,
     "",
     "symbolic link @/L owned by uid 61001 leads to @/d owned by root (uid 0)"},
    {"RootsLinkOnToAnothersLinkToRootsFile",
     {{"f", Kind::kFile, kRoot},
      {"d", Kind::kDirectory, kAlice},
      {"d/L2", Kind::kLink, kAlice, "../f"},
      {"L1", Kind::kLink, kRoot, "d/L2"}},
     "L1",
     dos::kAccessDenied,
     "",
     "symbolic link @/d/L2 owned by uid 61001 leads to @/f owned by root (uid 0)"},
    {"AnothersLinkOnToRootsLinkToRootsFile",
     {{"f", Kind::kFile, kRoot}, {"L2", Kind::kLink, kRoot, "f"}, {"L1", Kind::kLink, kAlice, "L2"}},
     "L1",
     dos::kAccessDenied,
     "",
     "symbolic link owned by uid 61001 leads to @/f owned by root (uid 0)"},
    {"ChainOfTheOwnersLinks",
     {{"d", Kind::kDirectory, kAlice},
      {"d/f", Kind::kFile, kAlice},
      {"d/L2", Kind::kLink, kAlice, "f"},
      {"L1", Kind::kLink, kAlice, "d/L2"}},
     "L1",
     0,
     "d/f"},
    {"RelativeLinkUpAndDown",
     {{"d", Kind::kDirectory, kRoot}, {"e", Kind::kDirectory, kRoot}, {"e/f", Kind::kFile, kRoot},
      {"d/L", Kind::kLink, kRoot, "../e/./f"}},
     "d/L",
     0,
     "e/f"},
    {"RootsDanglingLinkLeadsToTheNameToMake",
     {{"L", Kind::kLink, kRoot, "new"}},
     "L",
     0,
     "new",
     "",
     Operation::kCreate},
    {"AnothersDanglingLinkIsRefusedForACreate",
     {{"L", Kind::kLink, kAlice, "new"}},
     "L",
     dos::kAccessDenied,
     "",
     "symbolic link owned by uid 61001 leads to @/new owned by root (uid 0)",
     Operation::kCreate},
    {"AnothersDanglingLinkIsAMissingFileForAnOpen",
     {{"L", Kind::kLink, kAlice, "new"}},
     "L",
     0,
     "new"},
    {"MissingDirectoryForACreate", {}, "gone/f", dos::kPathNotFound, "", "", Operation::kCreate},
    {"LinkIntoAMissingDirectoryIsAMissingFile",
     {{"L", Kind::kLink, kRoot, "gone/f"}},
     "L",
     dos::kFileNotFound},
    {"LoopOfLinks",
     {{"L1", Kind::kLink, kRoot, "L2"}, {"L2", Kind::kLink, kRoot, "L1"}},
     "L1",
     dos::kPathNotFound},
    {"MissingDirectory", {}, "gone/f", dos::kPathNotFound},
    {"FileOnTheWay", {{"f", Kind::kFile, kRoot}}, "f/g", dos::kPathNotFound},
    {"DirectoryAtTheEndIsReached", {{"d", Kind::kDirectory, kRoot}}, "d", 0, "d"},
    {"ACreateLooksAtTheFileThroughRootsLink",
     {{"f", Kind::kFile, kAlice}, {"L", Kind::kLink, kRoot, "f"}},
     "L",
     0,
     "f",
     "",
     Operation::kCreate},
    {"ACreateThroughAnothersLinkToRootsFileIsRefused",
     {{"f", Kind::kFile, kRoot}, {"L", Kind::kLink, kAlice, "f"}},
     "L",
     dos::kAccessDenied,
     "",
     "symbolic link owned by uid 61001 leads to @/f owned by root (uid 0)",
     Operation::kCreate},
};

INSTANTIATE_TEST_SUITE_P(Trees, PathWalkTest, testing::ValuesIn(kWalkCases), test::CaseName());

// A directory on the way swapped for another once the walk has entered
// it: the walk goes on in the directory it entered, and ends at the file
// that was there, never at the one put in its place.
TEST(PathWalk, ADirectorySwappedBetweenStepsIsNotFollowed) {
  test::TempDir temp("kestravo-walk");
  const fs::path tree = temp.path();
  fs::create_directories(tree / "a" / "b");
  std::ofstream(tree / "a" / "b" / "f") << "the file walked to";
  fs::create_directories(tree / "elsewhere" / "b");
  std::ofstream(tree / "elsewhere" / "b" / "f") << "the file swapped in";
  struct stat original {};
  ASSERT_EQ(::stat((tree / "a" / "b" / "f").c_str(), &original), 0);

  int swaps = 0;
  const WalkStep swap = [&](const std::string& directory) {
    if (directory != (tree / "a").string()) return;
    fs::rename(tree / "a", tree / "a.old");
    fs::create_directory_symlink(tree / "elsewhere", tree / "a");
    ++swaps;
  };
  auto walked = WalkPath((tree / "a" / "b" / "f").string(), ::geteuid(), Operation::kOpen, swap);

  ASSERT_EQ(swaps, 1);
  ASSERT_TRUE(walked.ok()) << walked.failure().cause().reason;
  ASSERT_TRUE(walked.value().found.has_value());
  EXPECT_EQ(walked.value().found->st_ino, original.st_ino);
}

}  // namespace
}  // namespace kestravo::platform::posix
