// Test support: a file lock held the way another program on the BBS holds
// one (an open file description lock on the whole file), for tests of
// sharing conflicts.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/system_error.h"

namespace kestravo::test {

enum class LockKind { kShared, kExclusive };

// Holds the lock from construction until Release or destruction.
class FileLock {
 public:
  FileLock(const std::filesystem::path& path, LockKind kind) {
    const bool exclusive = kind == LockKind::kExclusive;
    fd_ = ::open(path.c_str(), (exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd_ < 0) ThrowErrno("open " + path.string());
    struct flock whole {};
    whole.l_type = exclusive ? F_WRLCK : F_RDLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd_, F_OFD_SETLK, &whole) != 0) {
      const int error = errno;
      Release();
      errno = error;
      ThrowErrno("lock " + path.string());
    }
  }
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace kestravo::test
