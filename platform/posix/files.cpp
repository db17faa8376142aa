// The host file layer on POSIX.
//
// Sharing modes are open file description locks (F_OFD_SETLK) taken right
// after the open: they belong to the open file, not to the process, so they
// are not lost when some other descriptor of the same file is closed, and
// they go with the close. A lock another process holds makes the open fail
// at once, as a DOS sharing violation would; the caller decides whether to
// try again.
//
// Bulletins are replaced whole: written under a scratch name of the run in
// the directory of the file they replace, then renamed over it, so a reader
// (another node, a BBS showing the bulletin to a caller) sees the earlier
// file or the new one and never a part of either, and a failed write leaves
// the earlier file as it was. rename is atomic for readers on local file
// systems and on NFS and SMB alike.
//
// Record files must be regular files: a FIFO or a device in place of a user
// or session file would block the run or feed it endless bytes, so such a
// name counts as no file at all and an open of it is refused (5).
#include <fcntl.h>
#if defined(__linux__)
#include <linux/falloc.h>
#endif
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_error.h"
#include "platform/files.h"
#include "platform/posix/record_scan.h"
#include "platform/posix/system_calls.h"

namespace kestravo::platform {
namespace {

using posix::Cause;
using posix::Descriptor;
using posix::DirectoryOf;
using posix::LastCallDosError;
using posix::LastCallFailedWith;
using posix::Operation;
using posix::RetryOnInterrupt;

class HostRecordFile final : public RecordFile {
 public:
  explicit HostRecordFile(Descriptor fd) : fd_(std::move(fd)) {}

  Result<std::size_t> Read(std::span<std::uint8_t> dst) override {
    if (!fd_.open()) return Failure(dos::kFileNotOpen);
    std::size_t done = 0;
    while (done < dst.size()) {
      const ssize_t n =
          RetryOnInterrupt([&] { return ::read(fd_.get(), dst.data() + done, dst.size() - done); });
      if (n < 0) return Failure(LastCallDosError(Operation::kRead));
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  // In place where the file can be mapped, else with read()
  // (posix/record_scan.h).
  Result<ScanEnd> ScanRecords(std::size_t recordSize, RecordVisitor visit,
                              void* context) override {
    if (!fd_.open()) return Failure(dos::kFileNotOpen);
    return posix::ScanRecordsOf(fd_.get(), recordSize, visit, context);
  }

  Result<void> Write(std::span<const std::uint8_t> src) override {
    if (!fd_.open()) return Failure(dos::kFileNotOpen);
    if (auto reserved = ReserveGrowth(src.size()); !reserved.ok()) return reserved;
    const std::string_view bytes(reinterpret_cast<const char*>(src.data()), src.size());
    return posix::WriteAll(fd_.get(), bytes);
  }

  Result<void> Close() override { return fd_.Close(); }

 private:
  // A write that makes the file longer needs new blocks, and a full disk
  // would cut it short after part of the record had been written over the
  // old bytes: the session file would be left half old, half new. So the
  // room is reserved first, and a full disk refuses the write before any
  // byte of the file changes. Where the file system cannot reserve room,
  // the write goes ahead as it is.
  Result<void> ReserveGrowth(std::size_t bytes) {
    struct stat st {};
    const off_t position = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (position < 0 || ::fstat(fd_.get(), &st) != 0) return {};
    const off_t end = position + static_cast<off_t>(bytes);
    if (end <= st.st_size) return {};
#if defined(__linux__)
    const int reserved = RetryOnInterrupt(
        [&] { return ::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, st.st_size, end - st.st_size); });
    if (reserved == 0 || LastCallFailedWith(Cause::kUnsupported)) return {};
    return Failure(LastCallDosError(Operation::kWrite));
#else
    return {};
#endif
  }

  Descriptor fd_;
};

// Opens path for writing from its start, creating it (0666 less the umask)
// or truncating it.
Result<Descriptor> OpenInPlace(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a reader when the name is a
  // FIFO (with none it fails at once, as access denied).
  auto opened =
      posix::OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666,
                      Operation::kCreate);
  if (opened.ok()) {
    const int fd = opened.value().get();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return opened;
}

// The file that path names at the end of its symbolic links, each link's
// relative target taken from the link's own directory. A link to a name
// that does not exist ends there: that name is the file to write. A DOS
// error where the links cannot be read (3 for a chain of more than 40
// links, as the host counts a loop).
Result<std::string> FollowLinks(const std::string& path) {
  constexpr int kMaxLinks = 40;
  std::string name = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
      if (LastCallFailedWith(Cause::kMissing)) break;
      return Failure(LastCallDosError(Operation::kOpen, name));
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (links == kMaxLinks) return Failure(dos::kPathNotFound);
    std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(name.c_str(), buffer.data(), buffer.size());
    if (n < 0) return Failure(LastCallDosError(Operation::kOpen, name));
    // A link that grew between the lstat and the readlink is read again.
    if (static_cast<std::size_t>(n) >= buffer.size()) {
      --links;
      continue;
    }
    std::string next(buffer.data(), static_cast<std::size_t>(n));
    if (next.empty()) return Failure(dos::kFileNotFound);
    if (next.front() != '/' && name.find('/') != std::string::npos) {
      next.insert(0, DirectoryOf(name) + "/");
    }
    name = std::move(next);
  }
  return name;
}

// True when the existing file `path` (lstat gave st) can be replaced by a
// rename: a regular file with no other hard link, that is no mount point of
// its own (a file bound over itself cannot be renamed over). Anything else
// is written in place: a rename would put a new file in place of a device
// or a FIFO, or part it from its other names.
bool Replaceable(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return false;
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0;
  }
#endif
  struct stat dir {};
  return ::stat(DirectoryOf(path).c_str(), &dir) != 0 || dir.st_dev == st.st_dev;
}

// This machine's name as a part of a file name: letters, digits, "-", "_"
// and "." kept, anything else "_", at most 64 characters.
std::string HostName() {
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0 || buffer[0] == '\0') return "host";
  std::string name(buffer.data());
  if (name.size() > 64) name.resize(64);
  for (char& c : name) {
    const bool keep =
        std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
    if (!keep) c = '_';
  }
  return name;
}

// The file a scratch file replaces: which file it was, its owner and its
// permission bits.
struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  dev_t device;
  ino_t inode;
};

// The steps both kinds of host scratch file take alike: the writes, and the
// flush, which does nothing.
//
// The scratch file is not flushed (fdatasync) before the rename. The
// bulletins are made anew by every run, and a flush would double the cost
// of a run on a small board (README, "What it writes"); NFS writes the
// file out at the close, whose result Rename checks. Elsewhere a power
// cut just after a run can leave a bulletin empty until the next run.
class WrittenScratchFile : public ScratchFile {
 public:
  explicit WrittenScratchFile(Descriptor fd) : fd_(std::move(fd)) {}

  Result<void> Write(std::string_view bytes) final {
    if (!fd_.open()) return Failure(dos::kFileNotOpen);
    return posix::WriteAll(fd_.get(), bytes);
  }
  Result<void> Flush() final {
    if (!fd_.open()) return Failure(dos::kFileNotOpen);
    return {};
  }

 protected:
  Descriptor fd_;
};

// A scratch file of this run, renamed over its target at the end.
class HostScratchFile final : public WrittenScratchFile {
 public:
  HostScratchFile(Descriptor fd, std::string scratch, std::string target, std::optional<Owner> keep)
      : WrittenScratchFile(std::move(fd)),
        scratch_(std::move(scratch)),
        target_(std::move(target)),
        keep_(keep) {}

  Result<void> Rename() override {
    if (!fd_.open()) return Failure(dos::kFileNotOpen);
    if (keep_) {
      // The owner first: a change of owner clears set-id bits, and the
      // mode must be the last word. Only root may give a file away and a
      // group must be one's own, so either may be refused; the bulletin is
      // then the run's own, with the earlier bits.
      if (::fchown(fd_.get(), keep_->uid, keep_->gid) != 0) {
        (void)::fchown(fd_.get(), static_cast<uid_t>(-1), keep_->gid);
      }
      if (::fchmod(fd_.get(), keep_->mode) != 0) {
        return Failure(LastCallDosError(Operation::kWrite));
      }
    }
    // A network file system reports a failed write back at the close.
    if (auto closed = fd_.Close(); !closed.ok()) return closed;
    if (keep_ && Exchange()) {
      renamed_ = true;
      // The scratch name now holds the earlier bulletin, which goes.
      return RemoveScratchName();
    }
    if (::rename(scratch_.c_str(), target_.c_str()) != 0) {
      return Failure(LastCallDosError(Operation::kRename));
    }
    renamed_ = true;
    return {};
  }

  Result<void> Remove() override {
    if (fd_.open()) (void)fd_.Close();
    if (renamed_) return Failure(dos::kFileNotOpen);
    return RemoveScratchName();
  }

 private:
  Result<void> RemoveScratchName() {
    if (::unlink(scratch_.c_str()) != 0 && !LastCallFailedWith(Cause::kMissing)) {
      return Failure(LastCallDosError(Operation::kRemove));
    }
    return {};
  }

  // Swaps the scratch file and the file it replaces in one step, as a
  // rename over it would; false where the file system cannot (NFS, SMB,
  // an older kernel: the plain rename follows) or the file has gone.
  //
  // Why not the plain rename everywhere: ext4 treats a rename over an
  // existing file as a replace that must survive a power cut and starts
  // writing the new file out before the rename returns, about 0.2 ms a
  // bulletin on this kind of disk, more than the whole tally of a small
  // board. Readers see the exchange exactly as a rename. A power cut in the
  // seconds after a run may then leave a bulletin empty until the next run
  // makes it anew (README, "What it writes").
  //
  // Only the very file found at the start is swapped: an exchange would as
  // readily swap in a directory put in its place meanwhile, where a rename
  // is refused.
  bool Exchange() {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    const auto same = [this](const std::string& name) {
      struct stat st {};
      return ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == keep_->device &&
             st.st_ino == keep_->inode;
    };
    if (!same(target_)) return false;
    const char* scratch = scratch_.c_str();
    const char* target = target_.c_str();
    if (::renameat2(AT_FDCWD, scratch, AT_FDCWD, target, RENAME_EXCHANGE) != 0) return false;
    if (same(scratch_)) return true;
    // Changed between the look and the swap: put both back.
    (void)::renameat2(AT_FDCWD, scratch, AT_FDCWD, target, RENAME_EXCHANGE);
#endif
    return false;
  }

  std::string scratch_;
  std::string target_;
  std::optional<Owner> keep_;
  bool renamed_ = false;
};

// A name that cannot be replaced whole, written in place.
class InPlaceFile final : public WrittenScratchFile {
 public:
  explicit InPlaceFile(Descriptor fd) : WrittenScratchFile(std::move(fd)) {}

  Result<void> Rename() override {
    if (!fd_.open()) return Failure(dos::kFileNotOpen);
    return fd_.Close();
  }
  Result<void> Remove() override {
    if (fd_.open()) (void)fd_.Close();
    return {};
  }
};

// The scratch file's place-holder: where a name cannot be replaced whole,
// the name itself opened for writing in place.
Result<std::unique_ptr<ScratchFile>> WriteInPlace(const std::string& target) {
  auto opened = OpenInPlace(target);
  if (!opened.ok()) return Failure(opened.error());
  return std::unique_ptr<ScratchFile>(std::make_unique<InPlaceFile>(std::move(opened).value()));
}

class HostFileSystem final : public FileSystem {
 public:
  std::string ResolveName(const std::string& path) override {
    struct stat st {};
    // A name that is there as it stands is used as it stands, even a
    // dangling link: it is never swapped for another file.
    if (::lstat(path.c_str(), &st) == 0 || !LastCallFailedWith(Cause::kMissing)) return path;
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::vector<std::string> matches;
    // A directory that cannot be listed offers no match.
    posix::ListDirectory(dir, [&](std::string_view entry) {
      if (::strcasecmp(std::string(entry).c_str(), base.c_str()) == 0) {
        matches.emplace_back(entry);
      }
    });
    // Two names that differ only in case: neither is taken, as either
    // could be the wrong one.
    if (matches.size() != 1) return path;
    return slash == std::string::npos ? matches.front() : dir + matches.front();
  }

  bool IsExistingFile(const std::string& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  Result<std::unique_ptr<RecordFile>> Open(const std::string& path, std::uint8_t mode) override {
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (mode & kAccessMask) {
      case 0: flags |= O_RDONLY; break;
      case 1: flags |= O_WRONLY; break;
      default: flags |= O_RDWR; break;
    }
    auto opened = posix::OpenFile(path, flags, 0, Operation::kOpen);
    if (!opened.ok()) return Failure(opened.error());
    const int fd = opened.value().get();
    auto file = std::make_unique<HostRecordFile>(std::move(opened).value());

    struct stat st {};
    if (::fstat(fd, &st) != 0) return Failure(LastCallDosError(Operation::kOpen, path));
    if (!S_ISREG(st.st_mode)) return Failure(dos::kAccessDenied);
    // O_NONBLOCK only kept the open itself from waiting on a FIFO.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    const int sharing = mode & kShareMask;
    if (sharing == kShareDenyWrite || sharing == kShareDenyAll) {
      struct flock lock {};
      lock.l_type = sharing == kShareDenyAll ? F_WRLCK : F_RDLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 0;
      lock.l_len = 0;  // the whole file, however it grows
      if (RetryOnInterrupt([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); }) != 0) {
        return Failure(LastCallDosError(Operation::kLock));
      }
    }
    return std::unique_ptr<RecordFile>(std::move(file));
  }

  Result<std::unique_ptr<ScratchFile>> CreateScratch(const std::string& path, int node) override {
    auto followed = FollowLinks(path);
    if (!followed.ok()) return Failure(followed.error());
    const std::string target = std::move(followed).value();
    struct stat st {};
    const bool exists = ::lstat(target.c_str(), &st) == 0;
    if (!exists && !LastCallFailedWith(Cause::kMissing)) {
      return Failure(LastCallDosError(Operation::kOpen, target));
    }
    if (exists && !Replaceable(target, st)) return WriteInPlace(target);
    // The rename needs only the directory's permission; the file's own
    // says whether this run may change it at all, as it did for a write in
    // place (a bulletin the sysop made read-only stays as it is).
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      return Failure(LastCallDosError(Operation::kOpen, target));
    }
    const std::string dir = DirectoryOf(target);
    const std::string base = target.substr(target.rfind('/') + 1);
    // A new file gets 0666 less the umask, as a created one does; the
    // scratch file of an existing one is never readable by more than that
    // file is, and takes its exact bits at the rename.
    const mode_t createMode = exists ? (st.st_mode & 0666) : 0666;
    for (int attempt = 0; attempt < kScratchAttempts; ++attempt) {
      const std::string scratch =
          (target.find('/') == std::string::npos ? std::string() : dir + "/") +
          ScratchFileName(base, HostName(), static_cast<long>(::getpid()), node, attempt);
      const int fd = RetryOnInterrupt([&] {
        return ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                      createMode);
      });
      if (fd < 0) {
        // Taken: the leftover of a run that had this process id and did
        // not end (a crash, a power cut). It is not this run's to remove.
        if (LastCallFailedWith(Cause::kNameTaken)) continue;
        // A bulletin directory the run may not add files to, with bulletins
        // in it that it may write: they are written in place, as they always
        // were there, rather than not at all.
        if (exists && LastCallFailedWith(Cause::kNotPermitted)) return WriteInPlace(target);
        return Failure(LastCallDosError(Operation::kCreate, scratch));
      }
      std::optional<Owner> keep;
      if (exists) {
        keep = Owner{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 0777), st.st_dev,
                     st.st_ino};
      }
      return std::unique_ptr<ScratchFile>(
          std::make_unique<HostScratchFile>(Descriptor(fd), scratch, target, keep));
    }
    return Failure(dos::kAccessDenied);
  }

 private:
  static constexpr int kScratchAttempts = 100;
};

}  // namespace

std::unique_ptr<FileSystem> MakeHostFileSystem() { return std::make_unique<HostFileSystem>(); }

}  // namespace kestravo::platform
