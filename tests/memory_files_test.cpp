// The in-memory file store keeps the host file layer's contracts: the same
// cases run against both.
#include "tests/doubles/memory_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include "platform/dos_error.h"
#include "platform/files.h"
#include "tools/bbs_home/bbs_home.h"

namespace kestravo::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Each store offers the same small interface: files() yields the layer under test, Path() maps a
// bare name into the store, and Make(), MakeDirectory() and Contents() let a case set up and
// inspect files. The fixture builds a fresh store for each case, so names such as "F" or "S"
// cannot collide between cases. Failures are compared as DOS error numbers, which must come out
// the same from both stores. Of() turns literal text into the byte vectors that the cases write
// and compare.
Bytes Of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The host's file layer over a temporary directory.
class HostStore {
 public:
  HostStore() {
    // mkdtemp overwrites the X's in place, so this has to be a writable array, not a pointer to a
    // literal.
    char pattern[] = "/tmp/kestravo-contract-XXXXXX";
    // A throw here leaves the object unconstructed, so the destructor never calls remove_all on an
    // empty dir_.
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
  }
  ~HostStore() { fs::remove_all(dir_); }
  // A copy would own the same directory and remove it while the other still used it.
  HostStore(const HostStore&) = delete;
  HostStore& operator=(const HostStore&) = delete;

  platform::FileSystem& files() { return *files_; }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Make(const std::string& name, const Bytes& bytes) {
    fixture::WriteFileBytes(dir_ / name, bytes);
  }
  void MakeDirectory(const std::string& name) { fs::create_directory(dir_ / name); }
  Bytes Contents(const std::string& name) const { return fixture::ReadFileBytes(dir_ / name); }

 private:
  fs::path dir_;
  std::unique_ptr<platform::FileSystem> files_ = platform::MakeHostFileSystem();
};

// The in-memory store, in a directory of its own.
class MemoryStore {
 public:
  // Path() puts names below this directory, and the cases expect kPathNotFound where a parent is
  // missing, so it has to exist first.
  MemoryStore() { files_.AddDirectory("/store"); }
  platform::FileSystem& files() { return files_; }
  std::string Path(const std::string& name) const { return "/store/" + name; }
  void Make(const std::string& name, const Bytes& bytes) { files_.AddFile(Path(name), bytes); }
  void MakeDirectory(const std::string& name) { files_.AddDirectory(Path(name)); }
  // The file must exist by now: value() is taken without a check.
  Bytes Contents(const std::string& name) const { return files_.FileBytes(Path(name)).value(); }

 private:
  MemoryFileSystem files_;
};

template <typename Store>
class FileContract : public ::testing::Test {
 protected:
  Store store_;
};
using Stores = ::testing::Types<HostStore, MemoryStore>;
// Instantiates the cases below once per type in Stores. A further store needs a default
// constructor and the same five members.
TYPED_TEST_SUITE(FileContract, Stores);

TYPED_TEST(FileContract, RecordFilesReadAndWriteInPlace) {
  // The base class depends on the type parameter, so store_ is found only through this->.
  auto& s = this->store_;
  s.Make("F", Of("0123456789"));
  auto file = std::move(s.files().Open(s.Path("F"), platform::kOpenReadWrite)).value();
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_FALSE(file->AtEnd().value());
  EXPECT_EQ(file->Read(buffer).value(), 4u);
  EXPECT_TRUE(file->Write(Of("abcdefgh")).ok());  // over 4..9 and beyond the end
  EXPECT_TRUE(file->AtEnd().value());
  EXPECT_EQ(file->Read(buffer).value(), 0u);
  EXPECT_TRUE(file->Close().ok());
  EXPECT_EQ(file->Close().error(), dos::kFileNotOpen);
  // Reading four bytes leaves the position at 4, so the eight written end at 12: "0123" survives
  // and the file grows by two.
  EXPECT_EQ(s.Contents("F"), Of("0123abcdefgh"));

  auto again = std::move(s.files().Open(s.Path("F"), platform::kOpenRead)).value();
  std::array<std::uint8_t, 8> big{};
  EXPECT_EQ(again->Read(big).value(), 8u);
  EXPECT_EQ(again->Read(big).value(), 4u);  // fewer only at the end
  EXPECT_TRUE(again->AtEnd().value());
}

TYPED_TEST(FileContract, MissingFilesDirectoriesAndNames) {
  auto& s = this->store_;
  s.Make("FILE", Of("x"));
  s.MakeDirectory("DIR");
  auto& files = s.files();
  EXPECT_TRUE(files.IsExistingFile(s.Path("FILE")));
  EXPECT_FALSE(files.IsExistingFile(s.Path("DIR")));
  EXPECT_FALSE(files.IsExistingFile(s.Path("MISSING")));
  // Only the last name is missing here, hence file not found. In the next two the parent is absent
  // or is itself a file, hence path not found.
  EXPECT_EQ(files.Open(s.Path("MISSING"), platform::kOpenReadWrite).error(), dos::kFileNotFound);
  EXPECT_EQ(files.Open(s.Path("NODIR/F"), platform::kOpenReadWrite).error(), dos::kPathNotFound);
  EXPECT_EQ(files.Open(s.Path("FILE/F"), platform::kOpenRead).error(), dos::kPathNotFound);
  // POSIX open() accepts a directory for reading, so the host layer has to refuse this one itself.
  EXPECT_EQ(files.Open(s.Path("DIR"), platform::kOpenRead).error(), dos::kAccessDenied);
  EXPECT_EQ(files.Open(s.Path("DIR"), platform::kOpenReadWrite).error(), dos::kAccessDenied);
  EXPECT_EQ(files.Create(s.Path("NODIR/F")).error(), dos::kPathNotFound);
  EXPECT_EQ(files.Create(s.Path("DIR")).error(), dos::kAccessDenied);
}

TYPED_TEST(FileContract, NamesFallBackToTheOneCaseInsensitiveMatch) {
  auto& s = this->store_;
  auto& files = s.files();
  s.Make("users.dat", Of("u"));
  EXPECT_EQ(files.ResolveName(s.Path("USERS.DAT")), s.Path("users.dat"));
  // The two names differ only in case, so the host case needs a case-sensitive temporary
  // directory; otherwise the second Make would overwrite the first.
  s.Make("EXPRESS.CF0", Of("a"));
  s.Make("express.cf0", Of("b"));
  EXPECT_EQ(files.ResolveName(s.Path("EXPRESS.CF0")), s.Path("EXPRESS.CF0"));
  EXPECT_EQ(files.ResolveName(s.Path("Express.Cf0")), s.Path("Express.Cf0"));  // two: neither
  EXPECT_EQ(files.ResolveName(s.Path("NONE")), s.Path("NONE"));
  EXPECT_EQ(files.ResolveName(s.Path("nodir/USERS.DAT")), s.Path("nodir/USERS.DAT"));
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
    // The inner scope closes this handle before denyAll is tried, so that refusal is owed to
    // reader alone.
    auto second = files.Open(s.Path("S"), denyWrite);
    EXPECT_TRUE(second.ok());  // readers share
  }
  EXPECT_EQ(files.Open(s.Path("S"), denyAll).error(), dos::kAccessDenied);
  EXPECT_TRUE(files.Open(s.Path("S"), platform::kOpenReadWrite).ok());  // compatibility: no lock
  EXPECT_TRUE(reader->Close().ok());
  // Succeeds only because reader was closed and the handles opened in between were temporaries,
  // gone by the end of their statements.
  auto writer = std::move(files.Open(s.Path("S"), denyAll)).value();
  EXPECT_EQ(files.Open(s.Path("S"), denyWrite).error(), dos::kAccessDenied);
  writer.reset();  // destroyed unclosed: the lock goes too
  EXPECT_TRUE(files.Open(s.Path("S"), denyAll).ok());
}

TYPED_TEST(FileContract, TextFilesTruncateAndLandByTheClose) {
  auto& s = this->store_;
  // The old text is 24 bytes and the new one 11, so a Create that failed to truncate would leave a
  // visible tail.
  s.Make("T", Of("an older and longer text"));
  auto text = std::move(s.files().Create(s.Path("T"))).value();
  EXPECT_TRUE(text->Write("new\r\n").ok());
  EXPECT_TRUE(text->Write("text\r\n").ok());
  EXPECT_TRUE(text->Close().ok());
  EXPECT_EQ(text->Close().error(), dos::kFileNotOpen);
  EXPECT_EQ(s.Contents("T"), Of("new\r\ntext\r\n"));

  // T holds 11 bytes at this point, so finding it empty afterwards shows that Create truncated it
  // and that "waiting" never landed.
  auto lost = std::move(s.files().Create(s.Path("T"))).value();
  EXPECT_TRUE(lost->Write("waiting").ok());
  lost.reset();  // destroyed unclosed: the waiting bytes are gone, the truncation stays
  EXPECT_EQ(s.Contents("T"), Bytes{});
}

}  // namespace
}  // namespace kestravo::test
