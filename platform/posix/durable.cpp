// The wait for a file's data, and the boot mark of scratch files.
//
// A bulletin is replaced by a scratch file that takes its place in one
// rename (an exchange). For the bulletin to be the earlier file or the new
// one, whole, after a power cut at any moment, the new file's data must be
// on the disk before the rename can be: a rename that reaches the disk
// first leaves the name on a file whose blocks were never written (empty
// after the cut, or zeros where blocks were allocated).
//
// ext4 and XFS: sync_file_range(WAIT_BEFORE | WRITE | WAIT_AFTER) on the
// whole file. It writes the file's pages and waits until their writes have
// completed. On both, the end of a page's writeback comes after the
// allocation of its blocks, the conversion of unwritten extents and the new
// size have been logged (ext4's delayed allocation and end_io work, XFS's
// ioend), in the running transaction or an earlier one. The rename comes
// after that in the same journal, which commits in order: whatever commit
// holds the rename holds what the file's data needs, or follows a commit
// that does. And each commit writes its commit block with a cache flush
// before it (REQ_PREFLUSH, and FUA), so the data writes that had completed
// before are on stable media before the rename is. What it assumes: the
// journal is in use and the commit's flush is not turned off (no
// `nobarrier`, no disk that lies about its cache), as every data-ordering
// promise of these file systems does. It costs one wait for the disk, and
// no cache flush of its own: the commit's does that once for everything.
// An ext4 without a journal (made with ^has_journal, or an ext2 that the
// ext4 driver mounts) orders nothing: its inode and directory blocks go
// out whenever they are written back, so the new file's size and extents
// could reach the disk after the rename. There the data and the inode are
// written out with fdatasync, as on any other local file system. Whether
// an ext4 has a journal is read from /proc/fs/ext4/<device>/options, which
// names a data mode only when there is one; where that cannot be read,
// fdatasync, the sure way.
//
// btrfs, and any other local file system: fdatasync. On btrfs the end of a
// page's writeback does not yet mean its extent is recorded (that comes
// after, when the ordered extent completes), so waiting for the pages alone
// is not enough; fdatasync waits for the ordered extents and logs them.
// Where the type cannot be told, fdatasync is the sure way too.
//
// A run writes both bulletins, starts each one's writes (StartWritingOut:
// sync_file_range with SYNC_FILE_RANGE_WRITE alone, on any local file
// system), and only then waits for each in turn before its own rename, so
// that the disk takes both files' writes in one go and the run pays about
// one wait instead of two. The start orders nothing and promises nothing:
// it only puts the writes in flight sooner. Each file is still waited for
// as above (the wait writes anything not yet under way, and waits for all
// of it) before its own rename, so what each rename needs on ext4, XFS and
// btrfs is on the disk before it, exactly as without the start; a rename of
// the first file before the second is waited for depends on nothing of the
// second's.
//
// NFS and SMB: nothing more. The client writes a file out at its close
// (NFS commits it to the server's stable storage; the SMB client sends its
// cached writes), and the close's result is checked before the rename: a
// file that could not be written fails the replacement there. The rename
// then happens on the server after the data; a cut of this machine loses
// nothing the server holds.
#include "platform/posix/durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/system_calls.h"

namespace kestravo::platform::posix {
namespace {

constexpr std::uint64_t kExt4 = 0xEF53;  // ext2, ext3 and ext4 share it
constexpr std::uint64_t kXfs = 0x58465342;
constexpr std::uint64_t kNfs = 0x6969;
constexpr std::uint64_t kSmb = 0x517B;
constexpr std::uint64_t kCifs = 0xFF534D42;
constexpr std::uint64_t kSmb2 = 0xFE534D42;

constexpr unsigned kWriteAndWait =
    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;

constexpr const char* kBootAttribute = "user.kestravo.boot";
constexpr std::size_t kBootIdLength = 36;  // a UUID as text

// The kernel's boot id, empty where there is none.
const std::string& BootId() {
  static const std::string id = [] {
    const auto text = ReadSmallFile("/proc/sys/kernel/random/boot_id");
    if (!text || text->size() < kBootIdLength) return std::string();
    return text->substr(0, kBootIdLength);
  }();
  return id;
}

// The kernel's name of the block device `device` (an st_dev): the last part
// of /sys/dev/block/MAJOR:MINOR's link ("vda", "sda1", "dm-0", "loop0"),
// empty where it cannot be read.
std::string BlockDeviceName(dev_t device) {
  const auto target = ReadSymbolicLink("/sys/dev/block/" + std::to_string(major(device)) + ":" +
                                        std::to_string(minor(device)));
  if (!target) return {};
  const std::size_t slash = target->find_last_of('/');
  return slash == std::string::npos ? *target : target->substr(slash + 1);
}

// Whether the ext4 on `device` keeps a journal, by its options in /proc;
// the last answer is kept, as a run's files are mostly on one device.
bool Ext4KeepsAJournal(dev_t device) {
  static dev_t asked = 0;
  static bool answer = false;
  if (asked == device && device != 0) return answer;
  const std::string name = BlockDeviceName(device);
  bool journal = false;
  if (!name.empty() && name != "." && name != "..") {
    const auto options = ReadSmallFile("/proc/fs/ext4/" + name + "/options");
    journal = options && Ext4OptionsNameAJournal(*options);
  }
  asked = device;
  answer = journal;
  return journal;
}

}  // namespace

bool Ext4OptionsNameAJournal(std::string_view options) {
  // One option a line; a data mode (data=ordered, data=writeback,
  // data=journal) is shown only for a file system with a journal.
  std::size_t at = 0;
  while (at < options.size()) {
    std::size_t end = options.find('\n', at);
    if (end == std::string_view::npos) end = options.size();
    if (options.substr(at, end - at).starts_with("data=")) return true;
    at = end + 1;
  }
  return false;
}

DataWait DataWaitFor(int fd) {
  struct statfs fs {};
  if (RetryOnInterrupt([&] { return ::fstatfs(fd, &fs); }) != 0) return DataWait::kSync;
  switch (static_cast<std::uint64_t>(static_cast<std::uint32_t>(fs.f_type))) {
    case kExt4: {
      auto st = StatOf(fd, {});
      return st.ok() && Ext4KeepsAJournal(st.value().st_dev) ? DataWait::kWriteBack
                                                               : DataWait::kSync;
    }
    case kXfs: return DataWait::kWriteBack;
    case kNfs:
    case kSmb:
    case kCifs:
    case kSmb2: return DataWait::kClose;
    default: return DataWait::kSync;
  }
}

Result<void> StartWritingOut(int fd, DataWait way) {
  if (way == DataWait::kClose) return {};
  if (RetryOnInterrupt([&] { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }) != 0) {
    // Where a file system keeps nothing to write out (EINVAL), its wait
    // has nothing to wait for either.
    if (way == DataWait::kSync && LastCallFailedWith(Cause::kInvalid)) return {};
    return LastCallFailure("sync_file_range", Operation::kWrite);
  }
  return {};
}

Result<void> WaitForData(int fd, DataWait way) {
  switch (way) {
    case DataWait::kClose: return {};
    case DataWait::kWriteBack:
      if (RetryOnInterrupt([&] { return ::sync_file_range(fd, 0, 0, kWriteAndWait); }) != 0) {
        return LastCallFailure("sync_file_range", Operation::kWrite);
      }
      return {};
    case DataWait::kSync: break;
  }
  return SyncWrittenInPlace(fd, way);
}

Result<void> SyncWrittenInPlace(int fd, DataWait way) {
  if (way == DataWait::kClose) return {};
  // A file system that keeps nothing to sync (EINVAL) has nothing to wait for.
  if (RetryOnInterrupt([&] { return ::fdatasync(fd); }) != 0 &&
      !LastCallFailedWith(Cause::kInvalid)) {
    return LastCallFailure("fdatasync", Operation::kWrite);
  }
  return {};
}

void MarkBoot(int fd) {
  const std::string& id = BootId();
  if (id.empty()) return;
  (void)::fsetxattr(fd, kBootAttribute, id.data(), id.size(), 0);
}

void UnmarkBoot(int fd) {
  if (!BootId().empty()) (void)::fremovexattr(fd, kBootAttribute);
}

bool MadeInEarlierBoot(int directory, const std::string& name) {
  const std::string& id = BootId();
  if (id.empty()) return false;
  // Looked at by its name, never opened: whatever is under it (a device,
  // a FIFO, a link) is not touched, and RemoveLeftover decides after.
  const std::string path = "/proc/self/fd/" + std::to_string(directory) + "/" + name;
  std::array<char, kBootIdLength + 1> mark{};
  const ssize_t got = ::lgetxattr(path.c_str(), kBootAttribute, mark.data(), mark.size());
  return got == static_cast<ssize_t>(kBootIdLength) &&
         std::string_view(mark.data(), kBootIdLength) != id;
}

}  // namespace kestravo::platform::posix
