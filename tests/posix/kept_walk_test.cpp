// The host file layer's one walk for a session file: ResolveName's walk
// serves the IsExistingFile (or the Open) that follows, IsExistingFile's the
// Open, and a later Open of the same path looks at
// the name once and opens it when it is still the file read at the start.
// Whatever changed in between is decided as a walk of its own would decide
// it: a file put in the name's place is the file opened, another account's
// link put there is refused, a file gone is missing, and the write-back of
// a name that now means another file is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace kestravo::platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kAlice = 61001;  // an account with no name here

class KeptWalk : public ::testing::Test {
 public:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Make(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Reads the whole of what Open(path) opens, at most 64 bytes.
  std::string ReadThroughOpen(const std::string& path, std::uint8_t mode, int* error) {
    auto opened = files_->Open(path, mode);
    *error = opened.error();
    if (!opened.ok()) return {};
    std::vector<std::uint8_t> bytes(64);
    auto read = opened.value()->Read(bytes);
    (void)opened.value()->Close();
    if (!read.ok()) return {};
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(read.value())};
  }

 protected:
  const test::TempDir temp_{"kestravo-kept"};
  const fs::path dir_ = temp_.path();
  std::unique_ptr<FileSystem> files_ = MakeHostFileSystem();
};

// What happens to the name between IsExistingFile and Open, and what the
// Open then gives: the same as an Open with no IsExistingFile before it.
struct Between {
  const char* name;
  void (*change)(KeptWalk& test);
};

// How the program looks at a name before it opens it: a session file is
// resolved and looked for, the user file only resolved.
struct Look {
  const char* name;
  bool (*look)(FileSystem& files, const std::string& path);
};

const Look kLooks[] = {
    {"IsExistingFile", [](FileSystem& f, const std::string& p) { return f.IsExistingFile(p); }},
    {"ResolveName and IsExistingFile",
     [](FileSystem& f, const std::string& p) {
       return f.ResolveName(p) == p && f.IsExistingFile(p);
     }},
    {"ResolveName", [](FileSystem& f, const std::string& p) { return f.ResolveName(p) == p; }},
};

TEST_F(KeptWalk, OpenAfterALookGivesWhatAFreshOpenGives) {
  const auto swapFile = [](KeptWalk& t) {
    t.Make("NEW", "the file put in its place");
    fs::rename(t.Path("NEW"), t.Path("PCEDOOR.DA0"));
  };
  const auto remove = [](KeptWalk& t) { fs::remove(t.Path("PCEDOOR.DA0")); };
  const auto ownLink = [](KeptWalk& t) {
    t.Make("OTHER", "the file the link leads to");
    fs::remove(t.Path("PCEDOOR.DA0"));
    fs::create_symlink(t.Path("OTHER"), t.Path("PCEDOOR.DA0"));
  };
  const auto directory = [](KeptWalk& t) {
    fs::remove(t.Path("PCEDOOR.DA0"));
    fs::create_directory(t.Path("PCEDOOR.DA0"));
  };
  const auto fifo = [](KeptWalk& t) {
    fs::remove(t.Path("PCEDOOR.DA0"));
    ASSERT_EQ(::mkfifo(t.Path("PCEDOOR.DA0").c_str(), 0600), 0);
  };
  const Between cases[] = {
      {"nothing", [](KeptWalk&) {}}, {"another file renamed over it", swapFile},
      {"removed", remove},           {"a link of this account", ownLink},
      {"a directory", directory},    {"a FIFO", fifo},
  };
  for (const Look& look : kLooks) {
    for (const Between& c : cases) {
      SCOPED_TRACE(std::string(look.name) + ", then " + c.name);
      for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
      Make("PCEDOOR.DA0", "the drop file found");
      ASSERT_TRUE(look.look(*files_, Path("PCEDOOR.DA0")));
      c.change(*this);
      int keptError = 0;
      const std::string kept = ReadThroughOpen(Path("PCEDOOR.DA0"), kOpenReadWrite, &keptError);

      // The same change seen by a file layer that never looked before.
      for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
      Make("PCEDOOR.DA0", "the drop file found");
      c.change(*this);
      files_ = MakeHostFileSystem();
      int freshError = 0;
      const std::string fresh = ReadThroughOpen(Path("PCEDOOR.DA0"), kOpenReadWrite, &freshError);
      files_ = MakeHostFileSystem();

      EXPECT_EQ(keptError, freshError);
      EXPECT_EQ(kept, fresh);
    }
  }
}

// Another account's link to root's file put in the name's place after the
// look: the Open walks again and refuses it, as it refuses such a link
// that was there from the start.
TEST_F(KeptWalk, AnothersLinkSwappedInAfterTheLookIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other accounts are made by root";
  test::TempDir rootsDir("kestravo-kept-root");
  const std::string roots = (rootsDir.path() / "shadow").string();
  std::ofstream(roots) << "root's own";
  Make("PCEDOOR.DA0", "the drop file found");
  ASSERT_TRUE(files_->IsExistingFile(Path("PCEDOOR.DA0")));

  fs::remove(Path("PCEDOOR.DA0"));
  fs::create_symlink(roots, Path("PCEDOOR.DA0"));
  ASSERT_EQ(::lchown(Path("PCEDOOR.DA0").c_str(), kAlice, kAlice), 0);
  auto opened = files_->Open(Path("PCEDOOR.DA0"), kOpenReadWrite);

  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), dos::kAccessDenied);
  EXPECT_TRUE(opened.failure().cause().refused);
  EXPECT_EQ(opened.failure().cause().reason,
            "symbolic link owned by uid 61001 leads to " + roots + " owned by root (uid 0)");
  EXPECT_EQ(Contents(roots), "root's own");
}

// The directory that held the file renamed away after the look, another
// put under its name: the Open reaches the file the look found, in the
// directory the look held, as if the rename had come just after it.
TEST_F(KeptWalk, ADirectoryMovedAfterTheLookLeavesTheFileFound) {
  fs::create_directory(Path("home"));
  Make("home/PCEDOOR.DA0", "the drop file found");
  ASSERT_TRUE(files_->IsExistingFile(Path("home/PCEDOOR.DA0")));

  fs::rename(Path("home"), Path("home.moved"));
  fs::create_directory(Path("home"));
  Make("home/PCEDOOR.DA0", "another directory's file");
  int error = 0;
  EXPECT_EQ(ReadThroughOpen(Path("home/PCEDOOR.DA0"), kOpenReadWrite, &error),
            "the drop file found");
  EXPECT_EQ(error, 0);
}

// A name that is there only through another account's link to root's
// file: ResolveName keeps it as it stands, and IsExistingFile and the Open
// after it refuse it as they would with no ResolveName before.
TEST_F(KeptWalk, ResolvingANameThroughARefusedLinkChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other accounts are made by root";
  test::TempDir rootsDir("kestravo-kept-root");
  const std::string roots = (rootsDir.path() / "USERS.DAT").string();
  std::ofstream(roots) << "root's own";
  fs::create_symlink(roots, Path("USERS.DAT"));
  ASSERT_EQ(::lchown(Path("USERS.DAT").c_str(), kAlice, kAlice), 0);

  EXPECT_EQ(files_->ResolveName(Path("USERS.DAT")), Path("USERS.DAT"));
  EXPECT_FALSE(files_->IsExistingFile(Path("USERS.DAT")));
  const Failure why = files_->WhyNoExistingFile(Path("USERS.DAT"));
  EXPECT_TRUE(why.cause().refused);
  EXPECT_EQ(files_->ResolveName(Path("USERS.DAT")), Path("USERS.DAT"));
  auto opened = files_->Open(Path("USERS.DAT"), kOpenRead);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.failure().cause().reason, why.cause().reason);
  EXPECT_EQ(why.cause().reason,
            "symbolic link owned by uid 61001 leads to " + roots + " owned by root (uid 0)");
}

// A name resolved to another case: the look after it walks that name.
TEST_F(KeptWalk, ANameResolvedToAnotherCaseIsWalkedAsResolved) {
  Make("users.dat", "lower case");
  const std::string resolved = files_->ResolveName(Path("USERS.DAT"));
  ASSERT_EQ(resolved, Path("users.dat"));
  EXPECT_FALSE(files_->IsExistingFile(Path("USERS.DAT")));
  EXPECT_TRUE(files_->IsExistingFile(resolved));
  int error = 0;
  EXPECT_EQ(ReadThroughOpen(resolved, kOpenRead, &error), "lower case");
  EXPECT_EQ(error, 0);
}

// IsExistingFile asked twice: the second answer is of the name as it is
// then.
TEST_F(KeptWalk, IsExistingFileAskedAgainLooksAgain) {
  Make("PCEDOOR.DA0", "x");
  ASSERT_EQ(files_->ResolveName(Path("PCEDOOR.DA0")), Path("PCEDOOR.DA0"));
  ASSERT_TRUE(files_->IsExistingFile(Path("PCEDOOR.DA0")));
  fs::remove(Path("PCEDOOR.DA0"));
  EXPECT_FALSE(files_->IsExistingFile(Path("PCEDOOR.DA0")));
  Make("PCEDOOR.DA0", "back");
  EXPECT_TRUE(files_->IsExistingFile(Path("PCEDOOR.DA0")));
}

// Why there is no file, asked after IsExistingFile said so: the answer of
// a look of its own.
TEST_F(KeptWalk, WhyNoExistingFileAnswersAsAFreshLook) {
  Make("FILE", "x");
  fs::create_directory(Path("DIR"));
  ASSERT_EQ(::mkfifo(Path("FIFO").c_str(), 0600), 0);
  for (const std::string name : {"MISSING", "NODIR/FILE", "FILE/BELOW", "DIR", "FIFO"}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(files_->IsExistingFile(Path(name)));
    const Failure kept = files_->WhyNoExistingFile(Path(name));
    const Failure fresh = MakeHostFileSystem()->WhyNoExistingFile(Path(name));
    EXPECT_EQ(kept.error(), fresh.error());
    EXPECT_EQ(kept.cause().reason, fresh.cause().reason);
    EXPECT_EQ(kept.cause().refused, fresh.cause().refused);
  }
  // A look at one name says nothing of another.
  ASSERT_FALSE(files_->IsExistingFile(Path("FIFO")));
  EXPECT_EQ(files_->WhyNoExistingFile(Path("MISSING")).error(), dos::kFileNotFound);
}

// The write-back's Open of a path read at the start: the file itself,
// written; a file put in its place meanwhile refused and left alone.
TEST_F(KeptWalk, TheSecondOpenWritesOnlyTheFileReadAtTheStart) {
  Make("PCEDOOR.DA0", "0123456789");
  int error = 0;
  ASSERT_TRUE(files_->IsExistingFile(Path("PCEDOOR.DA0")));
  ASSERT_EQ(ReadThroughOpen(Path("PCEDOOR.DA0"), kOpenRead | kShareDenyWrite, &error),
            "0123456789");

  {
    auto again = files_->Open(Path("PCEDOOR.DA0"), kOpenReadWrite | kShareDenyAll);
    ASSERT_TRUE(again.ok()) << again.failure().cause().reason;
    // Longer than the file: the room is reserved from the size the open saw.
    const std::string record = "abcdefghijklmnopqrst";
    ASSERT_TRUE(again.value()
                    ->Write({reinterpret_cast<const std::uint8_t*>(record.data()), record.size()})
                    .ok());
    const std::string more = "XYZ";
    ASSERT_TRUE(again.value()
                    ->Write({reinterpret_cast<const std::uint8_t*>(more.data()), more.size()})
                    .ok());
    ASSERT_TRUE(again.value()->Close().ok());
  }
  EXPECT_EQ(Contents(Path("PCEDOOR.DA0")), "abcdefghijklmnopqrstXYZ");

  Make("NEW", "put in its place");
  fs::rename(Path("NEW"), Path("PCEDOOR.DA0"));
  auto swapped = files_->Open(Path("PCEDOOR.DA0"), kOpenReadWrite | kShareDenyAll);
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(swapped.error(), dos::kAccessDenied);
  EXPECT_EQ(swapped.failure().cause().reason, "no longer the file read at the start");
  EXPECT_EQ(Contents(Path("PCEDOOR.DA0")), "put in its place");

  // The file removed: the same refusal.
  fs::remove(Path("PCEDOOR.DA0"));
  auto gone = files_->Open(Path("PCEDOOR.DA0"), kOpenReadWrite | kShareDenyAll);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.failure().cause().reason, "no longer the file read at the start");
}

// A hard link made to a root's file after it was read, in a directory of
// another account: the write-back's Open refuses it, as an Open that
// walked again would.
TEST_F(KeptWalk, TheSecondOpenStillRefusesAnothersHardLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other accounts are made by root";
  fs::create_directory(Path("alices"));
  ASSERT_EQ(::chown(Path("alices").c_str(), kAlice, kAlice), 0);
  Make("alices/PCEDOOR.DA0", "root's drop file");
  int error = 0;
  ASSERT_EQ(ReadThroughOpen(Path("alices/PCEDOOR.DA0"), kOpenRead, &error), "root's drop file");

  ASSERT_EQ(::link(Path("alices/PCEDOOR.DA0").c_str(), Path("second").c_str()), 0);
  auto again = files_->Open(Path("alices/PCEDOOR.DA0"), kOpenReadWrite);

  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.failure().cause().reason, "hard link in a directory owned by uid 61001 to " +
                                                Path("alices/PCEDOOR.DA0") +
                                                " owned by root (uid 0)");
  EXPECT_EQ(Contents(Path("alices/PCEDOOR.DA0")), "root's drop file");
}

}  // namespace
}  // namespace kestravo::platform
