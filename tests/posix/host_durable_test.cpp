// What a power cut must not undo, on the host's own file layer: a failed
// wait for a file's data is a failed write of that file, and a scratch file
// of an earlier boot is a leftover whatever process has its number now.
//
// The failing waits are the kernel's own answer: a child process installs
// a seccomp filter that makes sync_file_range and fdatasync fail with EIO,
// as a disk that cannot write would (tests/support/failing_data_waits.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "platform/files.h"
#include "tests/support/failing_data_waits.h"
#include "tests/support/scratch_host.h"
#include "tests/support/scratch_names.h"
#include "tests/support/temp_dir.h"

namespace kestravo::platform {
namespace {

namespace fs = std::filesystem;

using test::kNoFilter;
using test::WithFailingDataWaits;

class HostDurable : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Make(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Slurp(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Scratch() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (test::IsScratchFileName(name)) names.push_back(name);
    }
    return names;
  }
  // The kernel's boot id, as a scratch file keeps it.
  static std::string BootId() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
  }

  const test::TempDir temp_{"kestravo-durable"};
  const std::string dir_ = temp_.path().string();
};

// The bulletin's scratch file, made anew and given up, by the wait for its
// data failing: 101 from the close, the earlier file as it was, no scratch
// file left. The same for a new bulletin (nothing there before) and for a
// session file written back in place.
TEST_F(HostDurable, AFailedWaitForTheDataIsAFailedWriteOfThatFile) {
  Make("B", "earlier bulletin");
  Make("S", "earlier record");
  const struct {
    const char* name;
    std::function<int()> write;
  } cases[] = {
      {"replacing B",
       [&] {
         auto files = MakeHostFileSystem();
         auto file = std::move(files->Replace(Path("B"))).value();
         if (!file->Write("new bulletin").ok()) return 1;
         return file->Close().error();
       }},
      {"making N",
       [&] {
         auto files = MakeHostFileSystem();
         auto file = std::move(files->Replace(Path("N"))).value();
         if (!file->Write("new bulletin").ok()) return 1;
         return file->Close().error();
       }},
      {"writing S back",
       [&] {
         auto files = MakeHostFileSystem();
         auto opened = files->Open(Path("S"), kOpenReadWrite | kShareDenyAll);
         if (!opened.ok()) return 1;
         const std::string record = "a later record";
         const std::vector<std::uint8_t> bytes(record.begin(), record.end());
         if (!opened.value()->Write(bytes).ok()) return 2;
         return opened.value()->Close().error();
       }},
  };
  for (const auto& c : cases) {
    const int got = WithFailingDataWaits(c.write);
    if (got == kNoFilter) GTEST_SKIP() << "no seccomp filter here";
    EXPECT_EQ(got, dos::kDiskWrite) << c.name;
    EXPECT_TRUE(Scratch().empty()) << c.name;
  }
  EXPECT_EQ(Slurp("B"), "earlier bulletin");
  EXPECT_FALSE(fs::exists(Path("N")));
  // Written in place: what was written stays, but the run learns it may not
  // be on the disk.
  EXPECT_EQ(Slurp("S"), "a later record");
}

// Without the fault the same writes succeed and wait for the disk; a
// session file written back with the very bytes it holds keeps them and
// takes the time of the write-back.
TEST_F(HostDurable, WritesThatReachTheDiskAndAWriteBackOfTheSameBytes) {
  Make("B", "earlier bulletin");
  Make("S", "the record");
  auto files = MakeHostFileSystem();
  auto file = std::move(files->Replace(Path("B"))).value();
  ASSERT_TRUE(file->Write("new bulletin").ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_EQ(Slurp("B"), "new bulletin");
  EXPECT_EQ(::getxattr(Path("B").c_str(), "user.kestravo.boot", nullptr, 0), -1)
      << "the bulletin keeps no boot mark";

  const timespec old{1000000000, 0};
  const std::array<timespec, 2> times{old, old};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("S").c_str(), times.data(), 0), 0);
  for (const std::string record : {"the record", "the Record"}) {
    auto opened = files->Open(Path("S"), kOpenReadWrite | kShareDenyAll);
    ASSERT_TRUE(opened.ok());
    const std::vector<std::uint8_t> bytes(record.begin(), record.end());
    ASSERT_TRUE(opened.value()->Write(bytes).ok());
    ASSERT_TRUE(opened.value()->Close().ok());
    EXPECT_EQ(Slurp("S"), record);
    EXPECT_GT(fs::last_write_time(Path("S")).time_since_epoch(),
              fs::file_time_type::clock::now().time_since_epoch() - std::chrono::hours(1))
        << record;
    ASSERT_EQ(::utimensat(AT_FDCWD, Path("S").c_str(), times.data(), 0), 0);
  }
}

// A scratch file of this host's runs whose process number is alive now:
// of this boot it is a live run's and stays; marked in another boot it is
// what a cut left, and goes with the next replacement. Unmarked (a file
// system without the attribute, an earlier version) the process decides.
TEST_F(HostDurable, AScratchFileOfAnEarlierBootGoesWhateverProcessHasItsNumber) {
  const std::string id = BootId();
  if (id.size() != 36) GTEST_SKIP() << "no boot id here";
  Make("B", "earlier");
  const std::string alive = std::to_string(::getppid());
  const std::string prefix = ".B." + test::ScratchHostName() + "." + alive + ".";
  std::string other = id;
  other[0] = other[0] == '0' ? '1' : '0';
  const struct {
    const char* unique;
    std::string boot;  // empty: no mark
    bool removed;
  } cases[] = {
      {"0123456789abcdef", other, true},
      {"1123456789abcdef", id, false},
      {"2123456789abcdef", "", false},
  };
  for (const auto& c : cases) {
    const std::string name = prefix + c.unique + ".tmp";
    Make(name, "left");
    if (!c.boot.empty() &&
        ::setxattr(Path(name).c_str(), "user.kestravo.boot", c.boot.data(), c.boot.size(), 0) != 0) {
      GTEST_SKIP() << "no user extended attributes in " << dir_;
    }
  }
  auto files = MakeHostFileSystem();
  auto file = std::move(files->Replace(Path("B"))).value();
  ASSERT_TRUE(file->Write("new").ok());
  ASSERT_TRUE(file->Close().ok());
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(Path(prefix + c.unique + ".tmp")), !c.removed) << c.unique;
  }
  EXPECT_EQ(Slurp("B"), "new");
}

// One rule for the host part of a scratch name on every host.
TEST(HostNamePart, KeepsLettersDigitsAndThreeMarksAndCutsAt64) {
  const struct {
    std::string name;
    std::string part;
  } cases[] = {
      {"bbs-1.example_net", "bbs-1.example_net"},
      {"n\xC3\xB6" "de 2/x", "n__de_2_x"},
      {"", "host"},
      {std::string(70, 'a'), std::string(64, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(HostNamePart(c.name), c.part) << c.name;
}

}  // namespace
}  // namespace kestravo::platform
