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
#include <dirent.h>
#include <fcntl.h>
#if defined(__linux__)
#include <linux/falloc.h>
#endif
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_error.h"
#include "platform/files.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/mapped_scan.h"

namespace kestravo::platform {
namespace {

using posix::DosErrorFromErrno;
using posix::Operation;

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// ENOENT from an open means either the file or a directory on the way is
// missing; DOS tells the two apart (2 and 3).
int MissingError(const std::string& path) {
  struct stat st {};
  const std::string dir = DirectoryOf(path);
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dos::kPathNotFound;
  return dos::kFileNotFound;
}

int OpenError(int error, const std::string& path) {
  if (error == ENOENT) return MissingError(path);
  return DosErrorFromErrno(error, Operation::Open);
}

class HostRecordFile final : public RecordFile {
 public:
  explicit HostRecordFile(int fd) : fd_(fd) {}
  ~HostRecordFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  HostRecordFile(const HostRecordFile&) = delete;
  HostRecordFile& operator=(const HostRecordFile&) = delete;

  Result<std::size_t> Read(std::span<std::uint8_t> dst) override {
    if (fd_ < 0) return Failure(dos::kFileNotOpen);
    std::size_t done = 0;
    while (done < dst.size()) {
      const ssize_t n = ::read(fd_, dst.data() + done, dst.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Failure(DosErrorFromErrno(errno, Operation::Read));
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  // In place where the file can be mapped (posix/mapped_scan.h), else, or
  // from where the mapping had to stop, with read().
  Result<std::size_t> ScanRecords(std::size_t recordSize, RecordVisitor visit,
                                  void* context) override {
    if (fd_ < 0) return Failure(dos::kFileNotOpen);
    const posix::MappedScanResult mapped = posix::ScanMapped(fd_, recordSize, visit, context);
    switch (mapped.end) {
      case posix::MappedScanEnd::kFinished: return mapped.cutBytes;
      case posix::MappedScanEnd::kFailed: return Failure(mapped.error);
      case posix::MappedScanEnd::kUseRead: break;
    }
    return RecordFile::ScanRecords(recordSize, visit, context);
  }

  Result<void> Write(std::span<const std::uint8_t> src) override {
    if (fd_ < 0) return Failure(dos::kFileNotOpen);
    if (const int error = ReserveGrowth(src.size()); error != 0) {
      return Failure(error);
    }
    std::size_t done = 0;
    while (done < src.size()) {
      const ssize_t n = ::write(fd_, src.data() + done, src.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Failure(DosErrorFromErrno(errno, Operation::Write));
      }
      if (n == 0) return Failure(dos::kDiskWrite);
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  // A write that makes the file longer needs new blocks, and a full disk
  // would cut it short after part of the record had been written over the
  // old bytes: the session file would be left half old, half new. So the
  // room is reserved first, and a full disk refuses the write before any
  // byte of the file changes. Where the file system cannot reserve room,
  // the write goes ahead as it is.
  int ReserveGrowth(std::size_t bytes) {
    struct stat st {};
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0 || ::fstat(fd_, &st) != 0) return 0;
    const off_t end = position + static_cast<off_t>(bytes);
    if (end <= st.st_size) return 0;
#if defined(__linux__)
    int rc = 0;
    do {
      rc = ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, st.st_size, end - st.st_size);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0 || errno == EOPNOTSUPP || errno == ENOSYS) return 0;
    return DosErrorFromErrno(errno, Operation::Write);
#else
    return 0;
#endif
  }

  Result<bool> AtEnd() override {
    if (fd_ < 0) return Failure(dos::kFileNotOpen);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Failure(DosErrorFromErrno(errno, Operation::Read));
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0) return Failure(DosErrorFromErrno(errno, Operation::Read));
    return position >= st.st_size;
  }

  Result<void> Close() override {
    if (fd_ < 0) return Failure(dos::kFileNotOpen);
    const int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close reports EINTR; retrying
    // could close a descriptor opened meanwhile.
    if (::close(fd) != 0 && errno != EINTR) {
      return Failure(DosErrorFromErrno(errno, Operation::Close));
    }
    return {};
  }

 private:
  int fd_;
};

class HostTextFile final : public TextFile {
 public:
  explicit HostTextFile(int fd) : fd_(fd) {}
  ~HostTextFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  HostTextFile(const HostTextFile&) = delete;
  HostTextFile& operator=(const HostTextFile&) = delete;

  Result<void> Write(std::string_view bytes) override {
    if (fd_ < 0) return Failure(dos::kFileNotOpen);
    buffer_.append(bytes);
    if (buffer_.size() >= kBufferSize) return Flush();
    return {};
  }

  Result<void> Close() override {
    if (fd_ < 0) return Failure(dos::kFileNotOpen);
    auto flushed = Flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR && flushed.ok()) {
      return Failure(DosErrorFromErrno(errno, Operation::Close));
    }
    return flushed;
  }

 private:
  static constexpr std::size_t kBufferSize = 4096;

  Result<void> Flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        buffer_.erase(0, done);
        return Failure(DosErrorFromErrno(errno, Operation::Write));
      }
      if (n == 0) return Failure(dos::kDiskWrite);
      done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return {};
  }

  int fd_;
  std::string buffer_;
};

// Opens path for writing from its start, creating it (0666 less the umask)
// or truncating it; the descriptor, or the DOS error negated.
int OpenInPlace(const std::string& path) {
  int fd = -1;
  do {
    // O_NONBLOCK keeps the open from waiting for a reader when the name
    // is a FIFO (with none it fails at once, as access denied).
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Creating a file, a missing name can only be a missing directory.
    return -(errno == ENOENT ? dos::kPathNotFound : DosErrorFromErrno(errno, Operation::Open));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Writes all of bytes to fd; 0 or the DOS error.
int WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno, Operation::Write);
    }
    if (n == 0) return dos::kDiskWrite;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Closes fd once; 0 or the DOS error. Linux releases the descriptor even
// when close reports EINTR, so it is never closed again.
int CloseOnce(int& fd) {
  const int closing = fd;
  fd = -1;
  if (::close(closing) != 0 && errno != EINTR) return DosErrorFromErrno(errno, Operation::Close);
  return 0;
}

// The file that path names at the end of its symbolic links, each link's
// relative target taken from the link's own directory. A link to a name
// that does not exist ends there: that name is the file to write. 0 or a
// DOS error (3 for a chain of more than 40 links, as the host counts a loop).
int FollowLinks(const std::string& path, std::string* target) {
  constexpr int kMaxLinks = 40;
  std::string name = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
      if (errno == ENOENT) break;
      return OpenError(errno, name);
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (links == kMaxLinks) return dos::kPathNotFound;
    std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(name.c_str(), buffer.data(), buffer.size());
    if (n < 0) return OpenError(errno, name);
    // A link that grew between the lstat and the readlink is read again.
    if (static_cast<std::size_t>(n) >= buffer.size()) {
      --links;
      continue;
    }
    std::string next(buffer.data(), static_cast<std::size_t>(n));
    if (next.empty()) return dos::kFileNotFound;
    if (next.front() != '/' && name.find('/') != std::string::npos) {
      next.insert(0, DirectoryOf(name) + "/");
    }
    name = std::move(next);
  }
  *target = name;
  return 0;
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

// A scratch file of this run, renamed over its target at the end.
class HostScratchFile final : public ScratchFile {
 public:
  HostScratchFile(int fd, std::string scratch, std::string target, std::optional<Owner> keep)
      : fd_(fd), scratch_(std::move(scratch)), target_(std::move(target)), keep_(keep) {}
  ~HostScratchFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  HostScratchFile(const HostScratchFile&) = delete;
  HostScratchFile& operator=(const HostScratchFile&) = delete;

  Result<void> Write(std::string_view bytes) override {
    if (fd_ < 0) return Failure(dos::kFileNotOpen);
    if (const int error = WriteAll(fd_, bytes); error != 0) return Failure(error);
    return {};
  }

  // The scratch file is not flushed (fdatasync) before the rename. The
  // bulletins are made anew by every run, and a flush would double the cost
  // of a run on a small board (README, "What it writes"); NFS writes the
  // file out at the close, whose result Rename checks. Elsewhere a power
  // cut just after a run can leave a bulletin empty until the next run.
  Result<void> Flush() override {
    if (fd_ < 0) return Failure(dos::kFileNotOpen);
    return {};
  }

  Result<void> Rename() override {
    if (fd_ < 0) return Failure(dos::kFileNotOpen);
    if (keep_) {
      // The owner first: a change of owner clears set-id bits, and the
      // mode must be the last word. Only root may give a file away and a
      // group must be one's own, so either may be refused; the bulletin is
      // then the run's own, with the earlier bits.
      if (::fchown(fd_, keep_->uid, keep_->gid) != 0)
        (void)::fchown(fd_, static_cast<uid_t>(-1), keep_->gid);
      if (::fchmod(fd_, keep_->mode) != 0) {
        return Failure(DosErrorFromErrno(errno, Operation::Write));
      }
    }
    // A network file system reports a failed write back at the close.
    if (const int error = CloseOnce(fd_); error != 0) return Failure(error);
    if (keep_ && Exchange()) {
      renamed_ = true;
      // The scratch name now holds the earlier bulletin, which goes.
      if (::unlink(scratch_.c_str()) != 0 && errno != ENOENT) {
        return Failure(DosErrorFromErrno(errno, Operation::Remove));
      }
      return {};
    }
    if (::rename(scratch_.c_str(), target_.c_str()) != 0) {
      return Failure(DosErrorFromErrno(errno, Operation::Rename));
    }
    renamed_ = true;
    return {};
  }

  Result<void> Remove() override {
    if (fd_ >= 0) (void)CloseOnce(fd_);
    if (renamed_) return Failure(dos::kFileNotOpen);
    if (::unlink(scratch_.c_str()) != 0 && errno != ENOENT) {
      return Failure(DosErrorFromErrno(errno, Operation::Remove));
    }
    return {};
  }

 private:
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

  int fd_;
  std::string scratch_;
  std::string target_;
  std::optional<Owner> keep_;
  bool renamed_ = false;
};

// A name that cannot be replaced whole, written in place.
class InPlaceFile final : public ScratchFile {
 public:
  explicit InPlaceFile(int fd) : fd_(fd) {}
  ~InPlaceFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  InPlaceFile(const InPlaceFile&) = delete;
  InPlaceFile& operator=(const InPlaceFile&) = delete;

  Result<void> Write(std::string_view bytes) override {
    if (fd_ < 0) return Failure(dos::kFileNotOpen);
    if (const int error = WriteAll(fd_, bytes); error != 0) return Failure(error);
    return {};
  }
  Result<void> Flush() override {
    if (fd_ < 0) return Failure(dos::kFileNotOpen);
    return {};
  }
  Result<void> Rename() override {
    if (fd_ < 0) return Failure(dos::kFileNotOpen);
    if (const int error = CloseOnce(fd_); error != 0) return Failure(error);
    return {};
  }
  Result<void> Remove() override {
    if (fd_ >= 0) (void)CloseOnce(fd_);
    return {};
  }

 private:
  int fd_;
};

class HostFileSystem final : public FileSystem {
 public:
  std::string ResolveName(const std::string& path) override {
    struct stat st {};
    // A name that is there as it stands is used as it stands, even a
    // dangling link: it is never swapped for another file.
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return path;
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return path;
    std::vector<std::string> matches;
    while (const dirent* entry = ::readdir(d)) {
      if (::strcasecmp(entry->d_name, base.c_str()) == 0) matches.emplace_back(entry->d_name);
    }
    ::closedir(d);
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
    using R = Result<std::unique_ptr<RecordFile>>;
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (mode & kAccessMask) {
      case 0: flags |= O_RDONLY; break;
      case 1: flags |= O_WRONLY; break;
      default: flags |= O_RDWR; break;
    }
    int fd = -1;
    do {
      fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Failure(OpenError(errno, path));
    auto file = std::make_unique<HostRecordFile>(fd);

    struct stat st {};
    if (::fstat(fd, &st) != 0) return Failure(DosErrorFromErrno(errno, Operation::Open));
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
      int rc = 0;
      do {
        rc = ::fcntl(fd, F_OFD_SETLK, &lock);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) return Failure(DosErrorFromErrno(errno, Operation::Lock));
    }
    return R(std::move(file));
  }

  Result<std::unique_ptr<TextFile>> Create(const std::string& path) override {
    using R = Result<std::unique_ptr<TextFile>>;
    const int fd = OpenInPlace(path);
    if (fd < 0) return Failure(-fd);
    return R(std::make_unique<HostTextFile>(fd));
  }

  Result<std::unique_ptr<ScratchFile>> CreateScratch(const std::string& path, int node) override {
    using R = Result<std::unique_ptr<ScratchFile>>;
    std::string target;
    if (const int error = FollowLinks(path, &target); error != 0) return Failure(error);
    struct stat st {};
    const bool exists = ::lstat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return Failure(OpenError(errno, target));
    if (exists && !Replaceable(target, st)) {
      const int fd = OpenInPlace(target);
      if (fd < 0) return Failure(-fd);
      return R(std::make_unique<InPlaceFile>(fd));
    }
    // The rename needs only the directory's permission; the file's own
    // says whether this run may change it at all, as it did for a write in
    // place (a bulletin the sysop made read-only stays as it is).
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      return Failure(DosErrorFromErrno(errno, Operation::Open));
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
      int fd = -1;
      do {
        fd =
            ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, createMode);
      } while (fd < 0 && errno == EINTR);
      // Taken: the leftover of a run that had this process id and did not
      // end (a crash, a power cut). It is not this run's to remove.
      if (fd < 0 && errno == EEXIST) continue;
      // A bulletin directory the run may not add files to, with bulletins
      // in it that it may write: they are written in place, as they always
      // were there, rather than not at all.
      if (fd < 0 && (errno == EACCES || errno == EPERM) && exists) {
        const int inPlace = OpenInPlace(target);
        if (inPlace < 0) return Failure(-inPlace);
        return R(std::make_unique<InPlaceFile>(inPlace));
      }
      if (fd < 0) {
        return Failure(errno == ENOENT ? dos::kPathNotFound
                                       : DosErrorFromErrno(errno, Operation::Open));
      }
      std::optional<Owner> keep;
      if (exists) {
        keep = Owner{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 0777), st.st_dev,
                     st.st_ino};
      }
      return R(std::make_unique<HostScratchFile>(fd, scratch, target, keep));
    }
    return Failure(dos::kAccessDenied);
  }

 private:
  static constexpr int kScratchAttempts = 100;
};

}  // namespace

std::unique_ptr<FileSystem> MakeHostFileSystem() { return std::make_unique<HostFileSystem>(); }

}  // namespace kestravo::platform
