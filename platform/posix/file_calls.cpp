/*
 * Wraps single system calls on an open descriptor, or on a name relative to a directory
 * descriptor. Nearly every call runs through RetryOnInterrupt, and what it left behind is read
 * directly after it by LastCallFailedWith, where some failures count as an answer, and by
 * LastCallFailure, which builds the result. No state is kept between calls.
 */
#include "platform/posix/file_calls.h"

#include <fcntl.h>
#if defined(__linux__)
#include <linux/falloc.h>
#endif
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "platform/dos_error.h"

namespace kestravo::platform::posix {

Result<void> LockWholeFile(int fd, short type) {
  // Zeroed because F_OFD_SETLK demands an l_pid of 0 and fails with EINVAL otherwise.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // A length of 0 reaches to the end of the file, wherever that moves.
  lock.l_len = 0;
  if (RetryOnInterrupt([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); }) != 0) {
    return LastCallFailure("fcntl(F_OFD_SETLK)", Operation::kLock);
  }
  return {};
}

// An id of -1 leaves that id as it is. A change of owner can clear the set-id bits, so a mode that
// needs them is set afterwards.
Result<void> ChangeOwner(int fd, uid_t owner, gid_t group) {
  if (RetryOnInterrupt([&] { return ::fchown(fd, owner, group); }) != 0) {
    return LastCallFailure("fchown", Operation::kWrite);
  }
  return {};
}

Result<void> ChangeMode(int fd, mode_t mode) {
  if (RetryOnInterrupt([&] { return ::fchmod(fd, mode); }) != 0) {
    return LastCallFailure("fchmod", Operation::kWrite);
  }
  return {};
}

Result<off_t> PositionOf(int fd) {
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0) return LastCallFailure("lseek", Operation::kWrite);
  return position;
}

Result<void> ReserveRoom(int fd, off_t offset, off_t length) {
#if defined(__linux__)
  // With the size kept, readers see no zeros past the data. The kernel refuses a length of 0 with
  // EINVAL.
  if (RetryOnInterrupt([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length); }) == 0 ||
      LastCallFailedWith(Cause::kUnsupported)) {
    return {};
  }
  return LastCallFailure("fallocate", Operation::kWrite);
#else
  (void)fd;
  (void)offset;
  (void)length;
  return {};
#endif
}

// The descriptor's position stays where it was: a write that follows without a seek to 0 leaves a
// hole before it.
Result<void> TruncateToEmpty(int fd) {
  if (RetryOnInterrupt([&] { return ::ftruncate(fd, 0); }) != 0) {
    return LastCallFailure("ftruncate", Operation::kWrite);
  }
  return {};
}

// On NFS a rename over a name that another rename of this client is
// replacing at the same moment (another node's run on this machine) fails
// with ETXTBSY until that one is through: the client blocks the name while
// the server unlinks what it named. The refusal lasts a round trip to the
// server, so the rename is tried again after a short pause, for a bounded
// time; a name still refused after that is the run's error.
Result<void> RenameAt(int directory, const std::string& from, const std::string& to) {
  constexpr int kTries = 100;
  constexpr struct timespec kPause = {0, 2'000'000};  // 2 ms: at most 0.2 s in all
  for (int tried = 1;; ++tried) {
    if (RetryOnInterrupt(
            [&] { return ::renameat(directory, from.c_str(), directory, to.c_str()); }) == 0) {
      return {};
    }
    // The hundredth refusal returns without a pause, so 100 tries sleep 99 times, 198 ms. Any
    // cause but kBusy ends the loop on the first try.
    if (tried == kTries || !LastCallFailedWith(Cause::kBusy)) {
      return LastCallFailure("renameat", Operation::kRename, to);
    }
    // Copied afresh each round, since nanosleep writes the time left into it: an interrupted pause
    // goes on with the rest instead of starting over.
    struct timespec left = kPause;
    (void)RetryOnInterrupt([&] { return ::nanosleep(&left, &left); });
  }
}

Result<bool> ExchangeAt(int directory, const std::string& first, const std::string& second) {
#if defined(RENAME_EXCHANGE)
  if (RetryOnInterrupt([&] {
        return ::renameat2(directory, first.c_str(), directory, second.c_str(), RENAME_EXCHANGE);
      }) == 0) {
    return true;
  }
  // A file system without the exchange flag answers with an invalid argument, so that too means
  // "cannot" and not an error.
  if (LastCallFailedWith(Cause::kInvalid) || LastCallFailedWith(Cause::kUnsupported)) return false;
  return LastCallFailure("renameat2", Operation::kRename, second);
#else
  return false;
#endif
}

Result<void> RemoveAt(int directory, const std::string& name, const std::string& path) {
  // Flags of 0 refuse a directory, and a link is removed itself, not its target.
  if (RetryOnInterrupt([&] { return ::unlinkat(directory, name.c_str(), 0); }) != 0 &&
      !LastCallFailedWith(Cause::kMissing)) {
    return LastCallFailure("unlinkat", Operation::kRemove, path);
  }
  return {};
}

Result<void> MayWriteAt(int directory, const std::string& name, const std::string& path) {
  if (RetryOnInterrupt([&] {
        // Without AT_EACCESS the real ids would be checked.
        return ::faccessat(directory, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW);
      }) != 0) {
    return LastCallFailure("faccessat", Operation::kOpen, path);
  }
  return {};
}

// Null covers a failed fstatfs as well as an unlisted type, and RecordFileKind lets both pass as
// ordinary.
const char* KernelFileSystemOf(int fd) {
  struct KernelFileSystem {
    unsigned long magic;
    const char* name;
  };
  // The magic numbers of <linux/magic.h>.
  static constexpr KernelFileSystem kKernelFileSystems[] = {
      {0x9fa0, "procfs or sysfs"}, {0x62656572, "procfs or sysfs"}, {0x27e0eb, "cgroup"},
      {0x63677270, "cgroup2"},     {0x64626720, "debugfs"},         {0x74726163, "tracefs"},
      {0x73636673, "securityfs"},  {0x62656570, "configfs"},        {0xcafe4a11, "bpf"},
      {0x6165676c, "pstore"},      {0xde5e81e4, "efivarfs"},
  };
  struct statfs fs {};
  if (RetryOnInterrupt([&] { return ::fstatfs(fd, &fs); }) != 0) return nullptr;
  // Where f_type is a signed 32-bit word, 0xcafe4a11 would widen to 0xffffffffcafe4a11 and match
  // nothing; the mask keeps the low 32 bits.
  const auto type = static_cast<unsigned long>(fs.f_type) & 0xffffffffUL;
  for (const KernelFileSystem& kernel : kKernelFileSystems) {
    if (kernel.magic == type) return kernel.name;
  }
  return nullptr;
}

namespace {

Result<FileAttributes> AttributesFrom(int directory, const char* name, int flags) {
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
  struct statx sx {};
  if (RetryOnInterrupt([&] { return ::statx(directory, name, flags, STATX_BASIC_STATS, &sx); }) !=
      0) {
    return LastCallFailure("statx", Operation::kOpen);
  }
  constexpr std::uint64_t kLocked = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  FileAttributes attributes;
  // The mask says which bits the file system reports; a bit clear in stx_attributes but absent
  // from the mask means unknown, not "no".
  attributes.mountRootKnown = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
  attributes.mountRoot =
      attributes.mountRootKnown && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  attributes.lockedKnown = (sx.stx_attributes_mask & kLocked) == kLocked;
  // One reported bit is enough here: with only the immutable bit in the mask, and set, locked is
  // true while lockedKnown stays false.
  attributes.locked = (sx.stx_attributes & sx.stx_attributes_mask & kLocked) != 0;
  return attributes;
#else
  (void)directory;
  (void)name;
  (void)flags;
  return Failure(dos::kAccessDenied);
#endif
}

}  // namespace

Result<FileAttributes> AttributesAt(int directory, const std::string& name) {
  return AttributesFrom(directory, name.c_str(), AT_SYMLINK_NOFOLLOW);
}

// The empty name with AT_EMPTY_PATH makes statx look at fd itself, which need not be a directory.
Result<FileAttributes> AttributesOf(int fd) { return AttributesFrom(fd, "", AT_EMPTY_PATH); }

// Asks about the file's permissions, not the mode fd was opened with, and a rename meanwhile
// cannot change which file is judged.
Result<void> MayWriteOpenFile(int fd) {
  if (RetryOnInterrupt([&] { return ::faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH); }) !=
      0) {
    return LastCallFailure("faccessat", Operation::kOpen);
  }
  return {};
}

Result<void> TouchTimes(int fd) {
  // Null sets both times to now, which write permission alone allows.
  if (RetryOnInterrupt([&] { return ::futimens(fd, nullptr); }) != 0) {
    return LastCallFailure("futimens", Operation::kWrite);
  }
  return {};
}

Result<void> TouchModificationTime(int fd) {
  // Access time comes first, modification time second. Leaving one out takes the file's owner or
  // privilege, unlike TouchTimes.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  if (RetryOnInterrupt([&] { return ::futimens(fd, times); }) != 0) {
    return LastCallFailure("futimens", Operation::kWrite);
  }
  return {};
}

}  // namespace kestravo::platform::posix
