/*
 * Wraps POSIX calls so that callers get a value, an owned descriptor or a Failure instead of a
 * bare -1. Most calls run inside RetryOnInterrupt, and on failure LastCallFailure takes errno at
 * once and turns it into a DOS number plus the host's own reason. That order matters: another
 * system call between the failed one and the report could replace errno. The DOS number depends on
 * the operation as well as on errno, so each wrapper names what it was doing. Helpers that return
 * an optional or a closed Descriptor leave out the DOS mapping.
 */
#include "platform/posix/system_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/openat2.h>
#endif

#include <atomic>
#include <cctype>
#include <cstddef>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos_error.h"
#include "platform/path.h"

namespace kestravo::platform::posix {
namespace {

// Follows symbolic links, so a link to a directory counts. A failed stat counts as no directory,
// whatever the reason, even when the directory is there but its parent may not be searched.
bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Works in two steps: errno values with a clear DOS meaning are settled first, and whatever is
// left gets the number of the operation. The error comes in as a value because the stat in
// DirectoryExists may change errno on the way.
int DosErrorFromErrno(int error, Operation operation, const std::string& path) {
  switch (error) {
    case ENOENT:
      // DOS tells a missing file (2) from a missing directory on the way (3).
      if (operation == Operation::kCreate) return dos::kPathNotFound;
      // The extra stat is made only for a failed open. With /a present and /a/b missing, opening
      // /a/b/c.txt gives 3; once /a/b exists, the same open gives 2.
      if (operation == Operation::kOpen && !DirectoryExists(DirectoryOf(path, kPosixPaths))) {
        return dos::kPathNotFound;
      }
      return dos::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return dos::kPathNotFound;
    case EMFILE:
    case ENFILE: return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EAGAIN:  // a conflicting lock held by another process
    case ETXTBSY: return dos::kAccessDenied;
    case EBADF: return dos::kBadHandle;
    case EROFS: return dos::kWriteProtected;
    case ENOSPC:
    case EDQUOT: return dos::kDiskWrite;
    // Errors without a case of their own, such as EIO, and the 0 that WriteAll passes, go on to
    // the operation's number.
    default: break;
  }
  switch (operation) {
    case Operation::kRead: return dos::kDiskRead;
    case Operation::kWrite:
    case Operation::kClose: return dos::kDiskWrite;
    case Operation::kOpen:
    case Operation::kCreate:
    case Operation::kLock:
    case Operation::kRename:  // a mount point, a busy name: the name is not ours to change
    case Operation::kRemove: return dos::kAccessDenied;
  }
  // Reached only by a value outside the enumeration, since each named operation returns above.
  return dos::kDiskRead;
}

bool ErrorIs(int error, Cause cause) {
  switch (cause) {
    case Cause::kInterrupted: return error == EINTR;
    case Cause::kWouldBlock: return error == EAGAIN || error == EWOULDBLOCK;
    case Cause::kNoBufferSpace: return error == ENOBUFS;
    case Cause::kMissing: return error == ENOENT;
    case Cause::kNotADirectory: return error == ENOTDIR;
    case Cause::kNameTaken: return error == EEXIST;
    case Cause::kNotPermitted: return error == EACCES || error == EPERM;
    case Cause::kUnsupported: return error == EOPNOTSUPP || error == ENOSYS;
    case Cause::kBadDescriptor: return error == EBADF;
    case Cause::kStale: return error == ESTALE;
    case Cause::kInvalid: return error == EINVAL;
    case Cause::kBusy: return error == ETXTBSY;
  }
  return false;
}

}  // namespace

int LastCallDosError(Operation operation, const std::string& path) {
  return DosErrorFromErrno(errno, operation, path);
}

bool LastCallFailedWith(Cause cause) { return ErrorIs(errno, cause); }

// Asks the error number kept in the failure, not errno, so the answer still holds after other
// system calls have been made.
bool FailureIs(const Failure& failure, Cause cause) { return ErrorIs(failure.cause().code, cause); }

Failure LastCallFailure(const char* call, Operation operation, const std::string& path) {
  // Copied before anything else, because building strings and the stat behind the DOS number may
  // both overwrite errno.
  const int error = errno;
  HostCause cause{call, error, {}, false, false};
  // EACCES is ambiguous: from a lock call it means a conflicting lock, elsewhere missing
  // permission. The operation decides, so this test has to come before the general one for EACCES.
  // Both cases carry the DOS number for access denied; only the reason and heldElsewhere tell them
  // apart.
  if (operation == Operation::kLock && (error == EAGAIN || error == EACCES)) {
    cause.reason = "held by another program";
    cause.heldElsewhere = true;
  } else if (error == EACCES || error == EPERM) {
    // At an open the sharing is not yet asked for: a refusal there is the
    // file's permissions, whatever DOS number both share.
    cause.reason = "permission denied (not a lock)";
  } else if (error != 0) {
    cause.reason = ::strerror(error);
    // Lowers the first letter only, so that "Is a directory" becomes "is a directory". The cast to
    // unsigned char is needed because tolower is undefined for negative values other than EOF.
    if (!cause.reason.empty()) {
      cause.reason.front() =
          static_cast<char>(std::tolower(static_cast<unsigned char>(cause.reason.front())));
    }
  }
  return Failure(DosErrorFromErrno(error, operation, path), std::move(cause));
}

// Makes no system call and does not read errno: ENOENT is supplied here, though an open may still
// stat the directory to choose between 2 and 3.
Failure MissingNameFailure(Operation operation, const std::string& path) {
  return Failure(DosErrorFromErrno(ENOENT, operation, path),
                 HostCause{"openat", ENOENT, "no such file or directory", false, false});
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and then keep its number, which
  // the kernel may by then have given to another file.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<void> Descriptor::Close(Operation operation) {
  // The number is given up before close is called, so neither the destructor nor a second Close
  // can close it again. A second Close finds -1 and reports that the file is not open.
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return Failure(dos::kFileNotOpen);
  // EINTR counts as success, as the descriptor is already gone on Linux and must not be closed
  // again.
  if (::close(fd) != 0 && errno != EINTR) return LastCallFailure("close", operation);
  return {};
}

Result<Descriptor> OpenFile(const std::string& path, int flags, mode_t mode, Operation operation) {
  const int fd = RetryOnInterrupt([&] { return ::open(path.c_str(), flags, mode); });
  if (fd < 0) return LastCallFailure("open", operation, path);
  return Descriptor(fd);
}

Result<void> WriteAll(int fd, std::string_view bytes) {
  // Each pass drops what write took: of 10 bytes with 4 taken, the next pass offers 6. Empty input
  // returns success without any call. After a failure, part of the bytes may already have been
  // written.
  while (!bytes.empty()) {
    const ssize_t n = RetryOnInterrupt([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A stream set not to block (a terminal or pipe shared with another
      // program): wait until it takes more.
      pollfd entry{fd, POLLOUT, 0};
      // Waits without a limit, and signals do not end the wait. The result in revents is not
      // looked at: poll also returns for an error or a hangup, and the write that follows then
      // reports it.
      if (RetryOnInterrupt([&] { return ::poll(&entry, 1, -1); }) < 0) {
        return LastCallFailure("poll", Operation::kWrite);
      }
      continue;
    }
    if (n < 0) return LastCallFailure("write", Operation::kWrite);
    // Nothing taken and no error: the disk takes no more.
    if (n == 0) {
      // Error 0 matches no errno case, so the operation decides and the number is that of a disk
      // write, 101.
      return Failure(DosErrorFromErrno(0, Operation::kWrite, {}),
                     HostCause{"write", 0, "the disk took no more bytes", false, false});
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<Descriptor> OpenAt(int directory, const std::string& name, int flags, mode_t mode,
                          Operation operation, const std::string& path) {
  const int fd = RetryOnInterrupt([&] { return ::openat(directory, name.c_str(), flags, mode); });
  if (fd < 0) return LastCallFailure("openat", operation, path);
  return Descriptor(fd);
}

Result<struct stat> StatOf(int fd, const std::string& path) {
  struct stat st {};
  if (RetryOnInterrupt([&] { return ::fstat(fd, &st); }) != 0) {
    return LastCallFailure("fstat", Operation::kOpen, path);
  }
  return st;
}

Result<struct stat> StatAt(int directory, const std::string& name, const std::string& path) {
  struct stat st {};
  if (RetryOnInterrupt([&] {
        return ::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
      }) != 0) {
    return LastCallFailure("fstatat", Operation::kOpen, path);
  }
  return st;
}

namespace {

// The text of a symbolic link by `read` (readlink(2) or readlinkat(2) into a
// buffer of the size given, retried after a signal): read again with twice
// the room for as long as the text fills the buffer, as it may then have
// been cut short. Nothing when the call fails (errno says why).
template <typename Read>
std::optional<std::string> LinkText(Read read) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = read(text.data(), text.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long text short without saying so, and adds no terminating zero, so only a
    // count below the buffer size proves the text complete. A text of 255 bytes is returned from
    // the first read; one of 256 fills the buffer and is read again with 512.
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

}  // namespace

Result<std::string> ReadLinkOf(int fd, const std::string& path) {
  // The empty name makes readlinkat act on the link fd itself refers to. Such a descriptor comes
  // from an open with O_PATH and O_NOFOLLOW; without the latter the open would have gone on to the
  // link's target.
  auto text = LinkText([&](char* buffer, std::size_t size) {
    return RetryOnInterrupt([&] { return ::readlinkat(fd, "", buffer, size); });
  });
  if (!text) return LastCallFailure("readlinkat", Operation::kOpen, path);
  return std::move(*text);
}

Result<void> SetBlocking(int fd) {
  // F_SETFL replaces the whole set of status flags, so the present ones are read first; otherwise
  // clearing O_NONBLOCK would drop O_APPEND too. The flags belong to the open file description, so
  // duplicates of fd change with it.
  const int flags = RetryOnInterrupt([&] { return ::fcntl(fd, F_GETFL); });
  if (flags < 0) return LastCallFailure("fcntl(F_GETFL)", Operation::kOpen);
  if (RetryOnInterrupt([&] { return ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); }) != 0) {
    return LastCallFailure("fcntl(F_SETFL)", Operation::kOpen);
  }
  return {};
}

Result<void> SetBlocking(int fd, int openFlags) {
  // Passing the open flags whole is fine, as F_SETFL ignores the access mode and creation flags
  // such as O_CREAT. On a descriptor whose flags were changed since its open, this would undo
  // those changes.
  if (RetryOnInterrupt([&] { return ::fcntl(fd, F_SETFL, openFlags & ~O_NONBLOCK); }) != 0) {
    return LastCallFailure("fcntl(F_SETFL)", Operation::kOpen);
  }
  return {};
}

Descriptor OpenFollowingNoLink(int directory, const std::string& path, int flags) {
#if defined(__linux__) && defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  // Shared by all calls in the process. Relaxed order is enough, since a thread that misses the
  // update only makes one more call that fails with ENOSYS. Once it is set, no system call is
  // made, so errno says nothing about the closed Descriptor returned.
  static std::atomic<bool> missing{false};
  if (missing.load(std::memory_order_relaxed)) return Descriptor();
  open_how how{};
  // Going through unsigned int keeps a set top bit from spreading into the upper 32 bits, where
  // openat2 would refuse the unknown flags. The mode stays 0, as openat2 demands when flags do not
  // create a file.
  how.flags = static_cast<__u64>(static_cast<unsigned int>(flags));
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = RetryOnInterrupt(
      [&] { return ::syscall(SYS_openat2, directory, path.c_str(), &how, sizeof how); });
  if (fd >= 0) return Descriptor(static_cast<int>(fd));
  // Only ENOSYS is remembered. A link on the way (ELOOP) or a missing name concerns this path
  // alone, and the next call asks the kernel again.
  if (errno == ENOSYS) missing.store(true, std::memory_order_relaxed);
  return Descriptor();
#else
  (void)directory;
  (void)path;
  (void)flags;
  return Descriptor();
#endif
}

Result<std::size_t> ReadSome(int fd, std::span<char> bytes) {
  // A short count is not an error and is not made up here; a caller that needs more must call
  // again. An empty span also gives 0, which looks the same as the end of the file.
  const ssize_t got = RetryOnInterrupt([&] { return ::read(fd, bytes.data(), bytes.size()); });
  if (got < 0) return LastCallFailure("read", Operation::kRead);
  return static_cast<std::size_t>(got);
}

// Needs a descriptor that can seek: on a pipe pread fails with ESPIPE, which ends up as the read
// number, 100.
Result<std::size_t> ReadSomeAt(int fd, std::span<char> bytes, off_t offset) {
  const ssize_t got =
      RetryOnInterrupt([&] { return ::pread(fd, bytes.data(), bytes.size(), offset); });
  if (got < 0) return LastCallFailure("pread", Operation::kRead);
  return static_cast<std::size_t>(got);
}

Result<void> SeekTo(int fd, off_t offset) {
  // A failed seek is reported as a write, so an error without its own case, such as EINVAL for a
  // negative offset, becomes 101.
  if (::lseek(fd, offset, SEEK_SET) < 0) return LastCallFailure("lseek", Operation::kWrite);
  return {};
}

std::optional<std::string> CurrentDirectory() {
  // getcwd with no buffer allocates one of the length needed (glibc, musl).
  char* const current = ::getcwd(nullptr, 0);
  if (current == nullptr) return std::nullopt;
  std::string directory(current);
  std::free(current);  // NOLINT(cppcoreguidelines-no-malloc): getcwd's own allocation
  return directory;
}

Result<void> FillRandom(std::span<unsigned char> bytes) {
  std::size_t done = 0;
  // getrandom may hand over fewer bytes than asked, so each pass continues behind those already
  // filled. With flags 0 it waits until the kernel's source is ready. On a failure the front of
  // the buffer may already be filled.
  while (done < bytes.size()) {
    const ssize_t n = RetryOnInterrupt(
        [&] { return ::getrandom(bytes.data() + done, bytes.size() - done, 0); });
    if (n < 0) return LastCallFailure("getrandom", Operation::kCreate);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Signal 0 delivers nothing and only checks. EPERM means the process exists but belongs to someone
// else, so it counts as alive. A number reused by a later process also gives true.
bool ProcessMayBeAlive(pid_t process) { return ::kill(process, 0) == 0 || errno != ESRCH; }

// O_DIRECTORY makes the open fail for anything but a directory. A failed open leaves the listing
// closed with failed() still false, so callers must check open() before they take a null from Next
// for the end.
DirectoryListing::DirectoryListing(const std::string& directory)
    : fd_(RetryOnInterrupt(
          [&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); })) {
#if !defined(__linux__)
  if (fd_.open()) stream_ = ::fdopendir(fd_.get());
  if (stream_ == nullptr) fd_ = Descriptor();
#endif
}

// Opening "." anew also gives the listing a read position of its own, so reading entries does not
// move that of directoryFd.
DirectoryListing::DirectoryListing(int directoryFd)
    // An O_PATH descriptor cannot be read: the directory is opened anew
    // through it.
    : fd_(RetryOnInterrupt(
          [&] { return ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); })) {
#if !defined(__linux__)
  if (fd_.open()) stream_ = ::fdopendir(fd_.get());
  if (stream_ == nullptr) fd_ = Descriptor();
#endif
}

// Where a stream is used, closedir closes the descriptor, so fd_ must release it first or its own
// destructor, which runs afterwards, would close the same number twice.
DirectoryListing::~DirectoryListing() {
#if !defined(__linux__)
  // The stream owns the descriptor.
  if (stream_ != nullptr) {
    ::closedir(static_cast<DIR*>(stream_));
    (void)fd_.Release();
  }
#endif
}

Result<struct stat> DirectoryListing::Status() const { return StatOf(fd_.get(), {}); }

// Hands out entries as the kernel gives them, "." and ".." included. A failure is final: later
// calls return null at once.
const char* DirectoryListing::Next() {
  if (!fd_.open() || failed_) return nullptr;
#if defined(__linux__)
  constexpr std::size_t kLengthAt = offsetof(struct dirent64, d_reclen);
  constexpr std::size_t kNameAt = offsetof(struct dirent64, d_name);
  // Both positions start at 0, so the first call fills the buffer; later calls refill it only when
  // its records are used up.
  if (at_ >= end_) {
    const ssize_t got =
        RetryOnInterrupt([&] { return ::getdents64(fd_.get(), buffer_, sizeof buffer_); });
    if (got <= 0) {
      failed_ = got < 0;
      return nullptr;
    }
    at_ = 0;
    end_ = static_cast<std::size_t>(got);
  }
  unsigned short length = 0;
  // A record's fixed part must lie inside the filled bytes before its length is read, and the
  // record must then end inside them too. With 48 bytes filled and a record of 24 at position 24,
  // the end is exactly 48 and passes; a length of 32 would count as a failure.
  if (at_ + kNameAt >= end_) {
    failed_ = true;
    return nullptr;
  }
  std::memcpy(&length, buffer_ + at_ + kLengthAt, sizeof length);
  if (length <= kNameAt || at_ + length > end_) {
    failed_ = true;
    return nullptr;
  }
  // Points into the listing's own buffer, so a later refill overwrites it; a caller that keeps the
  // name must copy it.
  const char* name = buffer_ + at_ + kNameAt;
  at_ += length;
  return name;
#else
  // readdir tells its end from a failure only by errno.
  errno = 0;
  const dirent* entry = ::readdir(static_cast<DIR*>(stream_));
  if (entry == nullptr) {
    failed_ = errno != 0;
    return nullptr;
  }
  return entry->d_name;
#endif
}

std::optional<std::string> ReadSymbolicLink(const std::string& path) {
  return LinkText([&](char* buffer, std::size_t size) {
    return RetryOnInterrupt([&] { return ::readlink(path.c_str(), buffer, size); });
  });
}

// Reads until read returns 0 instead of asking for the size first, since files in /proc commonly
// report a size of 0. A read that fails part way discards what came before. O_NOCTTY keeps a
// terminal from becoming the controlling one.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  constexpr std::size_t kLimit = std::size_t{64} * 1024;  // a guard against odd files
  auto opened = OpenFile(path, O_RDONLY | O_CLOEXEC | O_NOCTTY, 0, Operation::kOpen);
  if (!opened.ok()) return std::nullopt;
  const Descriptor fd = std::move(opened).value();
  std::string text;
  char chunk[1024];
  while (text.size() <= kLimit) {
    const ssize_t n = RetryOnInterrupt([&] { return ::read(fd.get(), chunk, sizeof chunk); });
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

Descriptor DuplicateFrom(int fd, int lowest) {
  // Sets close-on-exec in the same call, so a program started by another thread at that moment
  // cannot inherit the duplicate. A lowest of 3 keeps it clear of the standard streams 0 to 2.
  return Descriptor(RetryOnInterrupt([&] { return ::fcntl(fd, F_DUPFD_CLOEXEC, lowest); }));
}

bool IsOpenDescriptor(int fd) {
  // Only EBADF proves the number is not open; another failure still counts as open.
  return RetryOnInterrupt([fd] { return ::fcntl(fd, F_GETFD); }) != -1 || errno != EBADF;
}

std::string LastCallInWords() { return ErrorInWords(errno); }

std::string ErrorInWords(int error) {
  switch (error) {
    case ENOENT: return "missing";
    case EACCES:
    case EPERM: return "permission denied";
    default: break;
  }
  std::string words = std::strerror(error);
  // Changes ASCII capitals only, whatever the locale: "Read-only file system" becomes "read-only
  // file system".
  if (!words.empty() && words.front() >= 'A' && words.front() <= 'Z') {
    words.front() = static_cast<char>(words.front() - 'A' + 'a');
  }
  return words;
}

}  // namespace kestravo::platform::posix
