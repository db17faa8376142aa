// The in-memory file store keeps the host file layer's contracts: the same
// cases run against both.
#include "tests/doubles/memory_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>

#include "platform/dos_error.h"
#include "platform/files.h"
#include "tests/support/scratch_names.h"
#include "tests/support/temp_dir.h"
#include "tools/bbs_home/bbs_home.h"

namespace kestravo::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes Of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The host's file layer over a temporary directory.
class HostStore {
 public:
  HostStore() = default;
  HostStore(const HostStore&) = delete;
  HostStore& operator=(const HostStore&) = delete;

  platform::FileSystem& files() { return *files_; }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Make(const std::string& name, const Bytes& bytes) {
    fixture::WriteFileBytes(dir_ / name, bytes);
  }
  void MakeDirectory(const std::string& name) { fs::create_directory(dir_ / name); }
  // Another file given the name (renamed over it).
  void Swap(const std::string& name, const Bytes& bytes) {
    // Written under another name and renamed over, so that the name holds a different file.
    // Writing into the existing one would leave the file that Find saw in place.
    fixture::WriteFileBytes(dir_ / (name + ".new"), bytes);
    fs::rename(dir_ / (name + ".new"), dir_ / name);
  }
  Bytes Contents(const std::string& name) const { return fixture::ReadFileBytes(dir_ / name); }
  bool Exists(const std::string& name) const { return fs::exists(dir_ / name); }
  // The names in the store's directory.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    // The iterator gives entries in no set order. Sorting makes the list comparable with the
    // memory store's, which comes ordered from its map. Directories are listed here but not there,
    // so tests that compare Names make none.
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  const test::TempDir temp_{"kestravo-contract"};
  // Initialised from temp_, so it must stay declared after it.
  const fs::path& dir_ = temp_.path();
  std::unique_ptr<platform::FileSystem> files_ = platform::MakeHostFileSystem();
};

// The in-memory store, in a directory of its own.
class MemoryStore {
 public:
  // The directory must exist before the first file: without it a name in an empty store would give
  // 3, where the host store gives 2.
  MemoryStore() { files_.AddDirectory("/store"); }
  platform::FileSystem& files() { return files_; }
  std::string Path(const std::string& name) const { return "/store/" + name; }
  void Make(const std::string& name, const Bytes& bytes) { files_.AddFile(Path(name), bytes); }
  void MakeDirectory(const std::string& name) { files_.AddDirectory(Path(name)); }
  // AddFile puts a new node under the name, the counterpart of the host store's rename.
  void Swap(const std::string& name, const Bytes& bytes) { files_.AddFile(Path(name), bytes); }
  // value() throws when there is no such file, which fails the test.
  Bytes Contents(const std::string& name) const { return files_.FileBytes(Path(name)).value(); }
  // Sees files only, whereas the host store's Exists is also true for a directory.
  bool Exists(const std::string& name) const { return files_.FileBytes(Path(name)).has_value(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const std::string& name : files_.FileNames()) {
      // "/store/" is 7 characters long, so a slash found from position 7 on means the file lies in
      // a subdirectory and is not an entry of the store's own directory.
      if (name.starts_with("/store/") && name.find('/', 7) == std::string::npos) {
        names.push_back(name.substr(7));
      }
    }
    return names;
  }

 private:
  MemoryFileSystem files_;
};

// GoogleTest makes a new fixture for each test, so each starts with an empty store of its type.
template <typename Store>
class FileContract : public ::testing::Test {
 protected:
  Store store_;
};
using Stores = ::testing::Types<HostStore, MemoryStore>;
// Each TYPED_TEST below runs once with HostStore and once with MemoryStore. A new case may use
// only what both offer, and its expectations must hold for both.
TYPED_TEST_SUITE(FileContract, Stores);

TYPED_TEST(FileContract, RecordFilesReadAndWriteInPlace) {
  // The fixture is a template, so its members are found only through this->.
  auto& s = this->store_;
  s.Make("F", Of("0123456789"));
  auto file = std::move(s.files().Open(s.Path("F"), platform::kOpenReadWrite)).value();
  std::array<std::uint8_t, 4> buffer{};
  // Reading and writing share one position: these 4 bytes move it to 4, where the write below
  // starts. That write's 8 bytes then make the file 12 long.
  EXPECT_EQ(file->Read(buffer).value(), 4u);
  EXPECT_TRUE(file->Write(Of("abcdefgh")).ok());  // over 4..9 and beyond the end
  EXPECT_EQ(file->Read(buffer).value(), 0u);      // at the end
  EXPECT_TRUE(file->Close().ok());
  EXPECT_EQ(file->Close().error(), dos::kFileNotOpen);
  EXPECT_EQ(s.Contents("F"), Of("0123abcdefgh"));

  auto again = std::move(s.files().Open(s.Path("F"), platform::kOpenRead)).value();
  std::array<std::uint8_t, 8> big{};
  EXPECT_EQ(again->Read(big).value(), 8u);
  // Of the 12 bytes the first read took 8, which leaves 4. The end itself is a successful read of
  // 0 bytes.
  EXPECT_EQ(again->Read(big).value(), 4u);  // fewer only at the end
  EXPECT_EQ(again->Read(big).value(), 0u);
}

TYPED_TEST(FileContract, MissingFilesDirectoriesAndNames) {
  auto& s = this->store_;
  s.Make("FILE", Of("x"));
  s.MakeDirectory("DIR");
  auto& files = s.files();
  EXPECT_NE(files.Find(s.Path("FILE")).file, nullptr);
  const platform::Found directory = files.Find(s.Path("DIR"));
  EXPECT_EQ(directory.file, nullptr);
  // A null file alone does not mean that nothing is there. missing() tells a free name from one
  // held by something that cannot be opened as a file.
  EXPECT_FALSE(directory.missing());
  EXPECT_EQ(directory.why.error(), dos::kAccessDenied);
  EXPECT_EQ(directory.why.cause().reason, "not a regular file");
  const platform::Found missing = files.Find(s.Path("MISSING"));
  EXPECT_EQ(missing.file, nullptr);
  EXPECT_TRUE(missing.missing());
  EXPECT_EQ(missing.why.error(), dos::kFileNotFound);
  EXPECT_EQ(files.Find(s.Path("NODIR/F")).why.error(), dos::kPathNotFound);
  EXPECT_EQ(files.Open(s.Path("MISSING"), platform::kOpenReadWrite).error(), dos::kFileNotFound);
  EXPECT_EQ(files.Open(s.Path("NODIR/F"), platform::kOpenReadWrite).error(), dos::kPathNotFound);
  // FILE exists but is no directory, so the path to it is what fails: 3, not 2.
  EXPECT_EQ(files.Open(s.Path("FILE/F"), platform::kOpenRead).error(), dos::kPathNotFound);
  EXPECT_EQ(files.Open(s.Path("DIR"), platform::kOpenRead).error(), dos::kAccessDenied);
  EXPECT_EQ(files.Open(s.Path("DIR"), platform::kOpenReadWrite).error(), dos::kAccessDenied);
  // Replace refuses at once, before any text has been written to it.
  EXPECT_EQ(files.Replace(s.Path("NODIR/F")).error(), dos::kPathNotFound);
  EXPECT_EQ(files.Replace(s.Path("DIR")).error(), dos::kAccessDenied);
}

TYPED_TEST(FileContract, NamesFallBackToTheOneCaseInsensitiveMatch) {
  auto& s = this->store_;
  auto& files = s.files();
  s.Make("users.dat", Of("u"));
  const platform::Found users = files.Find(s.Path("USERS.DAT"));
  EXPECT_EQ(users.name, s.Path("users.dat"));
  EXPECT_NE(users.file, nullptr);
  // These two names need a temporary directory on a case-sensitive file system; elsewhere the
  // second would overwrite the first.
  s.Make("EXPRESS.CF0", Of("a"));
  s.Make("express.cf0", Of("b"));
  // An exact name is taken even though two entries match without regard to case.
  EXPECT_EQ(files.Find(s.Path("EXPRESS.CF0")).name, s.Path("EXPRESS.CF0"));
  const platform::Found two = files.Find(s.Path("Express.Cf0"));  // two: neither
  EXPECT_EQ(two.name, s.Path("Express.Cf0"));
  EXPECT_TRUE(two.missing());
  EXPECT_EQ(files.Find(s.Path("NONE")).name, s.Path("NONE"));
  // The directory part gets no such help here: with "nodir" missing there are no entries to match,
  // and the path comes back as given.
  EXPECT_EQ(files.Find(s.Path("nodir/USERS.DAT")).name, s.Path("nodir/USERS.DAT"));
}

// A found file is the file that was under the name: every open of it
// reaches that file while the name holds it, none once the name holds
// another (which stays as it is), and the store keeps no look of its own
// between calls: a second Find sees the name as it is then.
TYPED_TEST(FileContract, AFoundFileIsOpenedOnlyWhileItsNameHoldsIt) {
  auto& s = this->store_;
  auto& files = s.files();
  s.Make("PCEDOOR.DA0", Of("read at the start"));
  platform::Found found = files.Find(s.Path("PCEDOOR.DA0"));
  ASSERT_NE(found.file, nullptr);
  std::array<std::uint8_t, 64> bytes{};
  // One found file can be opened again and again. Both modes are tried because a check made for
  // only one of them would let the other through.
  for (const std::uint8_t mode : {platform::kOpenRead, platform::kOpenReadWrite}) {
    auto opened = found.file->Open(mode);
    ASSERT_TRUE(opened.ok()) << opened.failure().cause().reason;
    // "read at the start" is 17 characters, well below the 64 of the buffer, so one read takes the
    // whole file.
    EXPECT_EQ(opened.value()->Read(bytes).value(), 17u);
    EXPECT_TRUE(opened.value()->Close().ok());
  }

  // The found file is kept across the swap; its name now leads to a different file.
  s.Swap("PCEDOOR.DA0", Of("put in its place"));
  for (const std::uint8_t mode : {platform::kOpenRead, platform::kOpenReadWrite}) {
    auto again = found.file->Open(mode);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), dos::kAccessDenied);
    EXPECT_TRUE(again.failure().cause().refused);
    EXPECT_EQ(again.failure().cause().reason, "no longer the file read at the start");
  }
  // The refused read/write open has not touched the file that took the name.
  EXPECT_EQ(s.Contents("PCEDOOR.DA0"), Of("put in its place"));

  platform::Found now = files.Find(s.Path("PCEDOOR.DA0"));
  ASSERT_NE(now.file, nullptr);
  auto opened = now.file->Open(platform::kOpenRead);
  ASSERT_TRUE(opened.ok());
  // 16 is the length of "put in its place"; the earlier file would have given 17.
  EXPECT_EQ(opened.value()->Read(bytes).value(), 16u);
}

// A found file's opens each take the sharing their mode asks for, as
// opens by name do.
TYPED_TEST(FileContract, AFoundFilesOpensTakeTheirSharing) {
  auto& s = this->store_;
  s.Make("S", Of("shared"));
  platform::Found found = s.files().Find(s.Path("S"));
  ASSERT_NE(found.file, nullptr);
  // The | works on ints, so the result is cast back to the type Open takes.
  const auto denyAll =
      static_cast<std::uint8_t>(platform::kOpenReadWrite | platform::kShareDenyAll);
  auto holder = found.file->Open(denyAll);
  ASSERT_TRUE(holder.ok());
  // The lock conflicts even between two opens of the same found file in one process: it belongs to
  // the open file, not to the process or the name.
  EXPECT_EQ(found.file->Open(denyAll).error(), dos::kAccessDenied);
  EXPECT_EQ(s.files().Open(s.Path("S"), platform::kOpenRead | platform::kShareDenyWrite).error(),
            dos::kAccessDenied);
  ASSERT_TRUE(holder.value()->Close().ok());
  // The file opened here is a temporary and is destroyed at the end of the statement, which
  // releases its lock.
  EXPECT_TRUE(found.file->Open(denyAll).ok());
}

TYPED_TEST(FileContract, SharingLocksConflictUntilTheClose) {
  auto& s = this->store_;
  auto& files = s.files();
  s.Make("S", Of("s"));
  const auto denyWrite =
      static_cast<std::uint8_t>(platform::kOpenReadWrite | platform::kShareDenyWrite);
  const auto denyAll =
      static_cast<std::uint8_t>(platform::kOpenReadWrite | platform::kShareDenyAll);
  auto reader = std::move(files.Open(s.Path("S"), denyWrite)).value();
  {
    // The block ends the second lock, so the refusal below is due to the first reader alone.
    auto second = files.Open(s.Path("S"), denyWrite);
    EXPECT_TRUE(second.ok());  // readers share
  }
  EXPECT_EQ(files.Open(s.Path("S"), denyAll).error(), dos::kAccessDenied);
  EXPECT_TRUE(files.Open(s.Path("S"), platform::kOpenReadWrite).ok());  // compatibility: no lock
  EXPECT_TRUE(reader->Close().ok());
  // Possible only because the reader has closed: an exclusive lock does not go with a shared one.
  auto writer = std::move(files.Open(s.Path("S"), denyAll)).value();
  EXPECT_EQ(files.Open(s.Path("S"), denyWrite).error(), dos::kAccessDenied);
  // Without this the exclusive open below would meet the writer's own lock and be refused.
  writer.reset();  // destroyed unclosed: the lock goes too
  EXPECT_TRUE(files.Open(s.Path("S"), denyAll).ok());
}

// The scratch files in a store's directory.
template <typename Store>
std::vector<std::string> ScratchNames(const Store& s) {
  std::vector<std::string> found;
  for (const std::string& name : s.Names()) {
    if (test::IsScratchFileName(name)) found.push_back(name);
  }
  return found;
}

TYPED_TEST(FileContract, ReplaceKeepsTheEarlierFileUntilTheClose) {
  auto& s = this->store_;
  s.Make("B", Of("the earlier bulletin"));
  // A reader that opened the earlier file goes on reading it.
  auto reader = std::move(s.files().Open(s.Path("B"), platform::kOpenRead)).value();
  auto text = std::move(s.files().Replace(s.Path("B"))).value();
  EXPECT_TRUE(text->Write("new\r\n").ok());
  EXPECT_TRUE(text->Write("text\r\n").ok());
  // Until the close the text is in a buffer or in the scratch file, and a look at the target finds
  // the earlier bytes.
  EXPECT_EQ(s.Contents("B"), Of("the earlier bulletin"));
  // Exactly one scratch file is there while the write is under way. The ASSERT guards the front()
  // below, which is undefined on an empty vector.
  const std::vector<std::string> scratch = ScratchNames(s);
  ASSERT_EQ(scratch.size(), 1u);
  EXPECT_THAT(scratch.front(), ::testing::StartsWith(".B."));
  // The close is the step that puts the new text under the name, so its result has to be checked
  // to know that the replacement happened.
  EXPECT_TRUE(text->Close().ok());
  EXPECT_EQ(text->Close().error(), dos::kFileNotOpen);
  EXPECT_EQ(s.Contents("B"), Of("new\r\ntext\r\n"));
  // The scratch file has become B, so no second name remains.
  EXPECT_EQ(s.Names(), std::vector<std::string>{"B"});
  std::array<std::uint8_t, 32> buffer{};
  // The reader's first read comes only after the replacement, so its bytes cannot have been
  // fetched earlier: they come from the file it opened.
  const std::size_t n = reader->Read(buffer).value();
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)),
            Of("the earlier bulletin"));
}

TYPED_TEST(FileContract, ReplaceDestroyedUnclosedLeavesTheEarlierFileAndNoScratch) {
  auto& s = this->store_;
  s.Make("B", Of("earlier"));
  {
    auto text = std::move(s.files().Replace(s.Path("B"))).value();
    EXPECT_TRUE(text->Write(std::string(5000, 'x')).ok());  // past the buffer: in the scratch file
  }
  // Leaving the block destroyed the text unclosed. That gives the replacement up: the scratch file
  // goes and the name keeps its file.
  EXPECT_EQ(s.Contents("B"), Of("earlier"));
  EXPECT_EQ(s.Names(), std::vector<std::string>{"B"});
}

TYPED_TEST(FileContract, ReplaceMakesANewFileAndRefusesWhatCreateRefuses) {
  auto& s = this->store_;
  s.MakeDirectory("DIR");
  auto text = std::move(s.files().Replace(s.Path("NEW"))).value();
  // A new name stays free until the close; someone looking meanwhile sees no half-written file.
  EXPECT_FALSE(s.Exists("NEW"));
  EXPECT_TRUE(text->Write("fresh").ok());
  EXPECT_TRUE(text->Close().ok());
  EXPECT_EQ(s.Contents("NEW"), Of("fresh"));
  EXPECT_EQ(s.files().Replace(s.Path("NODIR/F")).error(), dos::kPathNotFound);
  EXPECT_EQ(s.files().Replace(s.Path("DIR")).error(), dos::kAccessDenied);
  // Neither the finished replacement nor the two refusals left a scratch file behind.
  EXPECT_TRUE(ScratchNames(s).empty());
}

// Two runs' replacing writes of one file at the same time: each has its own
// scratch file, and the file is whichever closed last, whole.
TYPED_TEST(FileContract, TwoReplacingWritesAtOnceNeverMeet) {
  auto& s = this->store_;
  s.Make("B", Of("earlier"));
  auto first = std::move(s.files().Replace(s.Path("B"))).value();
  auto second = std::move(s.files().Replace(s.Path("B"))).value();
  // Both are counted before either is written to: the scratch files exist from Replace on, under
  // different names.
  EXPECT_EQ(ScratchNames(s).size(), 2u);
  EXPECT_TRUE(first->Write("first").ok());
  EXPECT_TRUE(second->Write("second").ok());
  // Closed in the opposite order to the opening, so that the result shows the last close deciding
  // and not the last open.
  EXPECT_TRUE(second->Close().ok());
  EXPECT_EQ(s.Contents("B"), Of("second"));
  EXPECT_TRUE(first->Close().ok());
  // The first writer's text replaces the second's whole. Nothing of "second" is left, although
  // that is the longer word.
  EXPECT_EQ(s.Contents("B"), Of("first"));
  EXPECT_TRUE(ScratchNames(s).empty());
}

TEST(ScratchFileName, HoldsHostProcessAndUniquePartAndIsKnownAgain) {
  struct Case {
    std::string_view base, host;
    long pid;
    std::string_view unique;
    std::string_view name;
  };
  // Base and host may both hold dots, so a scratch name cannot be split from the front; the
  // process number and the unique part stand at fixed places from the end. The unique part is a
  // decimal count in some rows and 16 hexadecimal digits in another.
  const Case cases[] = {
      {"KESTRAVO.ASC", "bbs1", 4711, "0", ".KESTRAVO.ASC.bbs1.4711.0.tmp"},
      {"KESTRAVO.ANS", "node.example.org", 1, "17", ".KESTRAVO.ANS.node.example.org.1.17.tmp"},
      {"B", "h", 99999, "0123456789abcdef", ".B.h.99999.0123456789abcdef.tmp"},
  };
  for (const Case& c : cases) {
    const std::string name = platform::ScratchFileName(c.base, c.host, c.pid, c.unique);
    EXPECT_EQ(name, c.name);
    EXPECT_TRUE(test::IsScratchFileName(name)) << name;
  }
  // Near misses, most of them one step from a real scratch name: no leading dot, no base, a part
  // too few, a process number or unique part that is no number, something after ".tmp", and a 'g'
  // among the hexadecimal digits. Tests look for leftovers with this check, so a file of the
  // program's own must not pass it.
  for (std::string_view other :
       {"KESTRAVO.ASC", ".KESTRAVO.ASC", ".KESTRAVO.ASC.tmp", ".KESTRAVO.ASC.h.12.tmp",
        ".KESTRAVO.ASC.h.x.1.tmp", ".KESTRAVO.ASC.h.12.n.tmp", "KESTRAVO.ASC.h.12.1.tmp",
        ".h.12.1.tmp", ".KESTRAVO.ASC.h.12.1.tmp~", ".KESTRAVO.ASC.h.12.0123456789abcdeg.tmp"}) {
    EXPECT_FALSE(test::IsScratchFileName(other)) << other;
  }
}

}  // namespace
}  // namespace kestravo::test
