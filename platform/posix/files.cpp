// The host file layer on POSIX.
//
// Sharing modes are open file description locks (F_OFD_SETLK) taken right
// after the open: they belong to the open file, not to the process, so they
// are not lost when some other descriptor of the same file is closed, and
// they go with the close. A lock another process holds makes the open fail
// at once, as a DOS sharing violation would; the caller decides whether to
// try again.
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

#include <cerrno>
#include <cstring>
#include <string>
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
    if (fd_ < 0) return Result<std::size_t>::Failure(dos::kFileNotOpen);
    std::size_t done = 0;
    while (done < dst.size()) {
      const ssize_t n = ::read(fd_, dst.data() + done, dst.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Result<std::size_t>::Failure(DosErrorFromErrno(errno, Operation::Read));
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
    if (fd_ < 0) return Result<std::size_t>::Failure(dos::kFileNotOpen);
    const posix::MappedScanResult mapped = posix::ScanMapped(fd_, recordSize, visit, context);
    switch (mapped.end) {
      case posix::MappedScanEnd::kFinished: return mapped.cutBytes;
      case posix::MappedScanEnd::kFailed: return Result<std::size_t>::Failure(mapped.error);
      case posix::MappedScanEnd::kUseRead: break;
    }
    return RecordFile::ScanRecords(recordSize, visit, context);
  }

  Result<bool> Write(std::span<const std::uint8_t> src) override {
    if (fd_ < 0) return Result<bool>::Failure(dos::kFileNotOpen);
    if (const int error = ReserveGrowth(src.size()); error != 0) {
      return Result<bool>::Failure(error);
    }
    std::size_t done = 0;
    while (done < src.size()) {
      const ssize_t n = ::write(fd_, src.data() + done, src.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Result<bool>::Failure(DosErrorFromErrno(errno, Operation::Write));
      }
      if (n == 0) return Result<bool>::Failure(dos::kDiskWrite);
      done += static_cast<std::size_t>(n);
    }
    return true;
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
    if (fd_ < 0) return Result<bool>::Failure(dos::kFileNotOpen);
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
      return Result<bool>::Failure(DosErrorFromErrno(errno, Operation::Read));
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0) return Result<bool>::Failure(DosErrorFromErrno(errno, Operation::Read));
    return position >= st.st_size;
  }

  Result<bool> Close() override {
    if (fd_ < 0) return Result<bool>::Failure(dos::kFileNotOpen);
    const int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close reports EINTR; retrying
    // could close a descriptor opened meanwhile.
    if (::close(fd) != 0 && errno != EINTR) {
      return Result<bool>::Failure(DosErrorFromErrno(errno, Operation::Close));
    }
    return true;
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

  Result<bool> Write(std::string_view bytes) override {
    if (fd_ < 0) return Result<bool>::Failure(dos::kFileNotOpen);
    buffer_.append(bytes);
    if (buffer_.size() >= kBufferSize) return Flush();
    return true;
  }

  Result<bool> Close() override {
    if (fd_ < 0) return Result<bool>::Failure(dos::kFileNotOpen);
    auto flushed = Flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR && flushed.ok()) {
      return Result<bool>::Failure(DosErrorFromErrno(errno, Operation::Close));
    }
    return flushed;
  }

 private:
  static constexpr std::size_t kBufferSize = 4096;

  Result<bool> Flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        buffer_.erase(0, done);
        return Result<bool>::Failure(DosErrorFromErrno(errno, Operation::Write));
      }
      if (n == 0) return Result<bool>::Failure(dos::kDiskWrite);
      done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return true;
  }

  int fd_;
  std::string buffer_;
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
    if (fd < 0) return R::Failure(OpenError(errno, path));
    auto file = std::make_unique<HostRecordFile>(fd);

    struct stat st {};
    if (::fstat(fd, &st) != 0) return R::Failure(DosErrorFromErrno(errno, Operation::Open));
    if (!S_ISREG(st.st_mode)) return R::Failure(dos::kAccessDenied);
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
      if (rc != 0) return R::Failure(DosErrorFromErrno(errno, Operation::Lock));
    }
    return R(std::move(file));
  }

  Result<std::unique_ptr<TextFile>> Create(const std::string& path) override {
    using R = Result<std::unique_ptr<TextFile>>;
    int fd = -1;
    do {
      // O_NONBLOCK keeps the open from waiting for a reader when the name
      // is a FIFO (with none it fails at once, as access denied).
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                  0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // Creating a file, a missing name can only be a missing directory.
      return R::Failure(errno == ENOENT ? dos::kPathNotFound
                                        : DosErrorFromErrno(errno, Operation::Open));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return R(std::make_unique<HostTextFile>(fd));
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakeHostFileSystem() { return std::make_unique<HostFileSystem>(); }

}  // namespace kestravo::platform
