// Write protection that holds even against root, for the tests of files a
// run may not write.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace kestravo::e2e {

// Makes a file impossible to open for writing, even for root: the immutable
// attribute where the file system has it (taken off again at the end), plain
// read-only permissions otherwise.
class WriteProtection {
 public:
  explicit WriteProtection(const std::filesystem::path& path) : path_(path) {
    if (geteuid() != 0) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
      active_ = true;
      return;
    }
    active_ = SetImmutable(true);
  }
  ~WriteProtection() {
    if (active_ && geteuid() == 0) SetImmutable(false);
  }
  WriteProtection(const WriteProtection&) = delete;
  WriteProtection& operator=(const WriteProtection&) = delete;
  bool active() const { return active_; }

 private:
  bool SetImmutable(bool on) {
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
  }

  std::filesystem::path path_;
  bool active_ = false;
};

}  // namespace kestravo::e2e
