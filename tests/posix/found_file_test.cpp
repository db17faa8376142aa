// The host's found files: a look (Find) holds the file it found, in the
// directory it reached, and every open of it reaches that file or none.
// What changed between the look and an open is decided by what the look
// found: a file renamed over the name, a link or a directory put there, a
// file removed are all refused, and left as they are; a directory renamed
// away after the look leaves the file found where it is. The write-back of
// a name that now means another file is refused, and so is another
// account's hard link made meanwhile.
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

class FoundFiles : public ::testing::Test {
 public:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Make(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Reads the whole of what the found file's Open opens, at most 64 bytes.
  static std::string ReadThroughOpen(FoundFile& found, std::uint8_t mode, int* error,
                                     std::string* reason = nullptr) {
    auto opened = found.Open(mode);
    *error = opened.error();
    if (reason != nullptr) *reason = opened.ok() ? "" : opened.failure().cause().reason;
    if (!opened.ok()) return {};
    std::vector<std::uint8_t> bytes(64);
    auto read = opened.value()->Read(bytes);
    (void)opened.value()->Close();
    if (!read.ok()) return {};
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(read.value())};
  }

 protected:
  const test::TempDir temp_{"kestravo-found"};
  const fs::path dir_ = temp_.path();
  std::unique_ptr<FileSystem> files_ = MakeHostFileSystem();
};

// What happens to the name between the look and the open, and what the
// open then gives: the file found, untouched by the change, is refused,
// and so is anything else put under its name.
struct Between {
  const char* name;
  void (*change)(FoundFiles& test);
  int error;  // of the open after it
  const char* reason;
};

TEST_F(FoundFiles, AnOpenAfterAChangeReachesTheFileFoundOrNone) {
  const auto swapFile = [](FoundFiles& t) {
    t.Make("NEW", "the file put in its place");
    fs::rename(t.Path("NEW"), t.Path("PCEDOOR.DA0"));
  };
  const auto remove = [](FoundFiles& t) { fs::remove(t.Path("PCEDOOR.DA0")); };
  const auto ownLink = [](FoundFiles& t) {
    t.Make("OTHER", "the file the link leads to");
    fs::remove(t.Path("PCEDOOR.DA0"));
    fs::create_symlink(t.Path("OTHER"), t.Path("PCEDOOR.DA0"));
  };
  const auto directory = [](FoundFiles& t) {
    fs::remove(t.Path("PCEDOOR.DA0"));
    fs::create_directory(t.Path("PCEDOOR.DA0"));
  };
  const auto fifo = [](FoundFiles& t) {
    fs::remove(t.Path("PCEDOOR.DA0"));
    ASSERT_EQ(::mkfifo(t.Path("PCEDOOR.DA0").c_str(), 0600), 0);
  };
  const Between cases[] = {
      {"nothing", [](FoundFiles&) {}, 0, ""},
      {"another file renamed over it", swapFile, dos::kAccessDenied, "changed while it was opened"},
      {"removed", remove, dos::kAccessDenied, "changed while it was opened"},
      {"a link of this account", ownLink, dos::kAccessDenied, "changed while it was opened"},
      {"a directory", directory, dos::kAccessDenied, "changed while it was opened"},
      {"a FIFO", fifo, dos::kAccessDenied, "changed while it was opened"},
  };
  for (const Between& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    Make("PCEDOOR.DA0", "the drop file found");
    Found found = files_->Find(Path("PCEDOOR.DA0"));
    ASSERT_NE(found.file, nullptr);
    c.change(*this);
    int error = 0;
    std::string reason;
    const std::string read = ReadThroughOpen(*found.file, kOpenReadWrite, &error, &reason);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(read, c.error == 0 ? "the drop file found" : "");
  }
}

// Another account's link to root's file put in the name's place after the
// look: the Open walks again and refuses it, as it refuses such a link
// that was there from the start.
TEST_F(FoundFiles, AnothersLinkSwappedInAfterTheLookIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other accounts are made by root";
  test::TempDir rootsDir("kestravo-found-root");
  const std::string roots = (rootsDir.path() / "shadow").string();
  std::ofstream(roots) << "root's own";
  Make("PCEDOOR.DA0", "the drop file found");
  Found found = files_->Find(Path("PCEDOOR.DA0"));
  ASSERT_NE(found.file, nullptr);

  fs::remove(Path("PCEDOOR.DA0"));
  fs::create_symlink(roots, Path("PCEDOOR.DA0"));
  ASSERT_EQ(::lchown(Path("PCEDOOR.DA0").c_str(), kAlice, kAlice), 0);
  auto opened = found.file->Open(kOpenReadWrite);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.failure().cause().reason, "changed while it was opened");
  auto fresh = files_->Open(Path("PCEDOOR.DA0"), kOpenReadWrite);
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.error(), dos::kAccessDenied);
  EXPECT_TRUE(fresh.failure().cause().refused);
  EXPECT_EQ(fresh.failure().cause().reason,
            "symbolic link owned by uid 61001 leads to " + roots + " owned by root (uid 0)");
  EXPECT_EQ(Contents(roots), "root's own");
}

// The directory that held the file renamed away after the look, another
// put under its name: the Open reaches the file the look found, in the
// directory the look held, as if the rename had come just after it.
TEST_F(FoundFiles, ADirectoryMovedAfterTheLookLeavesTheFileFound) {
  fs::create_directory(Path("home"));
  Make("home/PCEDOOR.DA0", "the drop file found");
  Found found = files_->Find(Path("home/PCEDOOR.DA0"));
  ASSERT_NE(found.file, nullptr);

  fs::rename(Path("home"), Path("home.moved"));
  fs::create_directory(Path("home"));
  Make("home/PCEDOOR.DA0", "another directory's file");
  int error = 0;
  EXPECT_EQ(ReadThroughOpen(*found.file, kOpenReadWrite, &error), "the drop file found");
  EXPECT_EQ(error, 0);
}

// A name that is there only through another account's link to root's
// file: the look keeps it as it stands and says why it found no file;
// an open of it says the same.
TEST_F(FoundFiles, ANameThroughARefusedLinkIsFoundAsItStands) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other accounts are made by root";
  test::TempDir rootsDir("kestravo-found-root");
  const std::string roots = (rootsDir.path() / "USERS.DAT").string();
  std::ofstream(roots) << "root's own";
  fs::create_symlink(roots, Path("USERS.DAT"));
  ASSERT_EQ(::lchown(Path("USERS.DAT").c_str(), kAlice, kAlice), 0);

  const Found found = files_->Find(Path("USERS.DAT"));
  EXPECT_EQ(found.name, Path("USERS.DAT"));
  EXPECT_EQ(found.file, nullptr);
  EXPECT_FALSE(found.missing());
  EXPECT_TRUE(found.why.cause().refused);
  EXPECT_EQ(found.why.cause().reason,
            "symbolic link owned by uid 61001 leads to " + roots + " owned by root (uid 0)");
  auto opened = files_->Open(Path("USERS.DAT"), kOpenRead);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.failure().cause().reason, found.why.cause().reason);
}

// A name found in another case: the file under that name is the one
// found, and opened.
TEST_F(FoundFiles, ANameFoundInAnotherCaseIsTheFileOpened) {
  Make("users.dat", "lower case");
  Found found = files_->Find(Path("USERS.DAT"));
  ASSERT_EQ(found.name, Path("users.dat"));
  ASSERT_NE(found.file, nullptr);
  int error = 0;
  EXPECT_EQ(ReadThroughOpen(*found.file, kOpenRead, &error), "lower case");
  EXPECT_EQ(error, 0);
}

// No look is kept between calls: each Find sees the name as it is then.
TEST_F(FoundFiles, EachLookSeesTheNameAsItIsThen) {
  Make("PCEDOOR.DA0", "x");
  ASSERT_NE(files_->Find(Path("PCEDOOR.DA0")).file, nullptr);
  fs::remove(Path("PCEDOOR.DA0"));
  EXPECT_TRUE(files_->Find(Path("PCEDOOR.DA0")).missing());
  Make("PCEDOOR.DA0", "back");
  EXPECT_NE(files_->Find(Path("PCEDOOR.DA0")).file, nullptr);
}

// Why there is no file: the answer an open of the name gives.
TEST_F(FoundFiles, WhyNothingWasFoundIsWhatAnOpenSays) {
  Make("FILE", "x");
  fs::create_directory(Path("DIR"));
  ASSERT_EQ(::mkfifo(Path("FIFO").c_str(), 0600), 0);
  for (const std::string name : {"MISSING", "NODIR/FILE", "FILE/BELOW", "DIR", "FIFO"}) {
    SCOPED_TRACE(name);
    const Found found = files_->Find(Path(name));
    ASSERT_EQ(found.file, nullptr);
    auto opened = MakeHostFileSystem()->Open(Path(name), kOpenRead);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(found.why.error(), opened.error());
    EXPECT_EQ(found.why.cause().reason, opened.failure().cause().reason);
    EXPECT_EQ(found.why.cause().refused, opened.failure().cause().refused);
  }
}

// The write-back's open of the file read at the start: the file itself,
// written; a file put in its place meanwhile refused and left alone.
TEST_F(FoundFiles, TheSecondOpenWritesOnlyTheFileReadAtTheStart) {
  Make("PCEDOOR.DA0", "0123456789");
  int error = 0;
  Found found = files_->Find(Path("PCEDOOR.DA0"));
  ASSERT_NE(found.file, nullptr);
  ASSERT_EQ(ReadThroughOpen(*found.file, kOpenRead | kShareDenyWrite, &error), "0123456789");

  {
    auto again = found.file->Open(kOpenReadWrite | kShareDenyAll);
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
  auto swapped = found.file->Open(kOpenReadWrite | kShareDenyAll);
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(swapped.error(), dos::kAccessDenied);
  EXPECT_EQ(swapped.failure().cause().reason, "no longer the file read at the start");
  EXPECT_EQ(Contents(Path("PCEDOOR.DA0")), "put in its place");

  // The file removed: the same refusal.
  fs::remove(Path("PCEDOOR.DA0"));
  auto gone = found.file->Open(kOpenReadWrite | kShareDenyAll);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.failure().cause().reason, "no longer the file read at the start");
}

// A hard link made to a root's file after it was read, in a directory of
// another account: the write-back's open refuses it, as an open of a look
// made then would.
TEST_F(FoundFiles, TheSecondOpenStillRefusesAnothersHardLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other accounts are made by root";
  fs::create_directory(Path("alices"));
  ASSERT_EQ(::chown(Path("alices").c_str(), kAlice, kAlice), 0);
  Make("alices/PCEDOOR.DA0", "root's drop file");
  int error = 0;
  Found found = files_->Find(Path("alices/PCEDOOR.DA0"));
  ASSERT_NE(found.file, nullptr);
  ASSERT_EQ(ReadThroughOpen(*found.file, kOpenRead, &error), "root's drop file");

  ASSERT_EQ(::link(Path("alices/PCEDOOR.DA0").c_str(), Path("second").c_str()), 0);
  auto again = found.file->Open(kOpenReadWrite);

  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.failure().cause().reason, "hard link in a directory owned by uid 61001 to " +
                                                Path("alices/PCEDOOR.DA0") +
                                                " owned by root (uid 0)");
  EXPECT_EQ(Contents(Path("alices/PCEDOOR.DA0")), "root's drop file");
}

}  // namespace
}  // namespace kestravo::platform
