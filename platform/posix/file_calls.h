// What the file layer asks of the files it holds and does to them, each
// call retrying EINTR and reporting its failure as LastCallFailure does
// (`path` is the name as the sysop would know it, for the map and the
// messages): sharing locks, owners and modes, room reserved, renames and
// removals, write permission, the kind of file system and the attributes
// of a file, its times.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/posix/system_calls.h"
#include "platform/result.h"

namespace kestravo::platform::posix {

// An open file description lock on the whole file, however it grows:
// shared (F_RDLCK) or exclusive (F_WRLCK); a conflict fails at once.
Result<void> LockWholeFile(int fd, short type);
// fchown(2) and fchmod(2).
Result<void> ChangeOwner(int fd, uid_t owner, gid_t group);
Result<void> ChangeMode(int fd, mode_t mode);
// lseek(2): fd's position.
Result<off_t> PositionOf(int fd);
// fallocate(2) keeping the size: room for length bytes from offset, so that
// writes there cannot run out of disk; nothing done, and no failure, where
// the file system cannot reserve room.
Result<void> ReserveRoom(int fd, off_t offset, off_t length);
// ftruncate(2) to 0.
Result<void> TruncateToEmpty(int fd);
// renameat(2) within one directory.
Result<void> RenameAt(int directory, const std::string& from, const std::string& to);
// Swaps two names of one directory (renameat2 RENAME_EXCHANGE); false,
// and nothing changed, where the file system or kernel cannot.
Result<bool> ExchangeAt(int directory, const std::string& first, const std::string& second);
// unlinkat(2) of a file; a name already gone counts as removed.
Result<void> RemoveAt(int directory, const std::string& name, const std::string& path);
// The faccessat(2) check of write permission by the effective ids.
Result<void> MayWriteAt(int directory, const std::string& name, const std::string& path);
// The kind of kernel file system fd is on, when it is one whose files the
// kernel makes up as they are read (procfs, sysfs, cgroup, cgroup2,
// debugfs, tracefs, securityfs, configfs, bpf, pstore, efivarfs): its name
// as a sysop knows it ("procfs or sysfs" for either of those two); null
// for any other, or when the host cannot say.
const char* KernelFileSystemOf(int fd);
// What statx(2) tells of a file beyond its status: whether it is the root
// of a mount of its own, and whether it is immutable or append-only, each
// only where the file system says (known).
struct FileAttributes {
  bool mountRootKnown = false;
  bool mountRoot = false;
  bool lockedKnown = false;  // both the immutable and the append-only bit
  bool locked = false;       // either set
};
// Of name in directory, not following a link; of the open file fd. A
// failure where the call fails or the host has none.
Result<FileAttributes> AttributesAt(int directory, const std::string& name);
Result<FileAttributes> AttributesOf(int fd);
// The faccessat(2) check of write permission by the effective ids, on the
// open file fd itself.
Result<void> MayWriteOpenFile(int fd);
// futimens(2): the file's times set to now.
Result<void> TouchTimes(int fd);
// futimens(2): the file's modification (and change) time set to now, its
// access time left as it is.
Result<void> TouchModificationTime(int fd);

}  // namespace kestravo::platform::posix
