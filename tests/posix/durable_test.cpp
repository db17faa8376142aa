// How a file's data is made to outlast a power cut, chosen by the file
// system that holds it: an ext4 is waited for by its pages only where its
// journal orders the rename after them; without a journal it is synced.
#include "platform/posix/durable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace kestravo::platform::posix {
namespace {

TEST(Ext4Options, OnlyADataModeNamesAJournal) {
  const struct {
    std::string_view options;
    bool journal;
  } kCases[] = {
      // As /proc/fs/ext4/<device>/options shows them, cut short.
      {"rw\nbsddf\nnogrpid\ndelalloc\nbarrier\nuser_xattr\nacl\ncommit=5\n", false},
      {"rw\ndelalloc\nbarrier\ndata_err=abort\nuser_xattr\n", false},
      {"rw\nrelatime\ndelalloc\nbarrier\nuser_xattr\nacl\ndata=ordered\n", true},
      {"rw\ndata=writeback\n", true},
      {"data=journal", true},
      {"rw\nnodata=ordered\n", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Ext4OptionsNameAJournal(c.options), c.journal) << c.options;
  }
}

// A small ext4 made and mounted for the test, with or without a journal.
class Ext4Image {
 public:
  Ext4Image(const test::TempDir& dir, bool journal)
      : image_((dir.path() / (journal ? "with.img" : "without.img")).string()),
        mountPoint_((dir.path() / (journal ? "with" : "without")).string()) {
    const std::string features = journal ? "" : " -O ^has_journal";
    const std::string make = "truncate -s 16M " + image_ + " && mkfs.ext4 -q" + features +
                             " " + image_ + " >/dev/null 2>&1 && mkdir -p " + mountPoint_ +
                             " && mount -o loop " + image_ + " " + mountPoint_;
    mounted_ = std::system(make.c_str()) == 0;
  }
  ~Ext4Image() {
    if (mounted_) (void)::umount2(mountPoint_.c_str(), MNT_DETACH);
  }
  Ext4Image(const Ext4Image&) = delete;
  Ext4Image& operator=(const Ext4Image&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& mountPoint() const { return mountPoint_; }

 private:
  std::string image_;
  std::string mountPoint_;
  bool mounted_ = false;
};

DataWait WayForANewFileIn(const std::string& directory) {
  const std::string path = directory + "/file";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) ADD_FAILURE() << "open " << path;
  const DataWait way = DataWaitFor(fd);
  ::close(fd);
  return way;
}

TEST(DataWait, AnExt4IsWaitedForByItsPagesOnlyWithAJournal) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
  if (std::system("command -v mkfs.ext4 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mkfs.ext4";
  test::TempDir dir("kestravo-durable");
  Ext4Image with(dir, true);
  Ext4Image without(dir, false);
  if (!with.mounted() || !without.mounted()) GTEST_SKIP() << "no loop device to mount on";
  EXPECT_EQ(WayForANewFileIn(with.mountPoint()), DataWait::kWriteBack);
  EXPECT_EQ(WayForANewFileIn(without.mountPoint()), DataWait::kSync);
}

}  // namespace
}  // namespace kestravo::platform::posix
