// The POSIX system calls under the host layer, one helper per concern.
//
//   - RetryOnInterrupt runs a call again for as long as a signal interrupts
//     it (EINTR); every interruptible call below the seam goes through it.
//   - Descriptor is the one owner of an open descriptor: it closes it once,
//     and its Close reports what the host said. close() is never repeated:
//     Linux has released the descriptor even when it reports EINTR, and a
//     second close could close a descriptor opened meanwhile.
//   - WriteAll writes a whole buffer or reports why not.
//   - LastCallDosError is the one map from host errors to DOS error numbers,
//     told which operation failed; LastCallFailedWith answers the few
//     questions the host layer asks of a failure to decide what to do next.
//
// system_calls.cpp is the only file that reads errno.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace kestravo::platform::posix {

// What the failed call was doing, for the DOS error number of its failure.
enum class Operation {
  kOpen,    // opening an existing file
  kCreate,  // creating a file: a missing name can only be a missing directory
  kRead,
  kWrite,
  kClose,
  kLock,
  kRename,
  kRemove,
};

// The DOS error number for the failure of the system call just made.
// A missing name (ENOENT) is 2 for an open of `path` in a directory that is
// there, 3 when the directory itself is missing or for a create. A call that
// made no progress without an error (a write that took 0 bytes) gets the
// operation's own number: 100 for a read, 101 for a write or a close, 5 for
// the rest.
int LastCallDosError(Operation operation, const std::string& path = {});

// The failures the host layer tells apart to choose what to do next.
enum class Cause {
  kInterrupted,    // EINTR
  kWouldBlock,     // EAGAIN, EWOULDBLOCK: nothing can be done without waiting
  kNoBufferSpace,  // ENOBUFS: the kernel has no room now
  kMissing,        // ENOENT: no such name
  kNotADirectory,  // ENOTDIR: a name on the way is no directory
  kNameTaken,      // EEXIST
  kNotPermitted,   // EACCES, EPERM
  kUnsupported,    // EOPNOTSUPP, ENOSYS: the file system or kernel cannot
  kBadDescriptor,  // EBADF: no such open descriptor
  kStale,          // ESTALE: a network file system's handle of a file replaced meanwhile
  kInvalid,        // EINVAL: a call or flag the file system does not take
  kBusy,           // ETXTBSY: the name is held for a moment by another call
};

// True when the system call just made failed for that cause.
bool LastCallFailedWith(Cause cause);
// True when the call behind failure (one LastCallFailure made) failed for
// that cause.
bool FailureIs(const Failure& failure, Cause cause);

// The failure of the system call `call` just made: LastCallDosError's
// number, with the call's name, its errno and the host's words for it.
Failure LastCallFailure(const char* call, Operation operation, const std::string& path = {});
// The failure of `operation` on path for a name missing on the way (ENOENT
// from openat), as LastCallFailure would give it for a call on path.
Failure MissingNameFailure(Operation operation, const std::string& path);

// Runs call (a system call returning -1 on failure) again for as long as it
// fails with EINTR; returns its last result.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  auto result = call();
  while (result == -1 && LastCallFailedWith(Cause::kInterrupted)) result = call();
  return result;
}

// The one owner of an open descriptor.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  // Closes the descriptor unchecked, when it is still open.
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  bool open() const { return fd_ >= 0; }
  // The descriptor; -1 once closed.
  int get() const { return fd_; }
  // Gives the descriptor up to a new owner, unclosed; -1 when closed.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the descriptor; afterwards it is closed whatever the result. The
  // DOS error (`operation` failed) when the host reports a failure, such as
  // a network file system's failed write, other than EINTR.
  Result<void> Close(Operation operation = Operation::kClose);

 private:
  int fd_ = -1;
};

// Opens path (open(2) flags and mode), retrying EINTR; a failure is the DOS
// error of `operation` on path.
Result<Descriptor> OpenFile(const std::string& path, int flags, mode_t mode, Operation operation);

// Writes all of bytes to fd, retrying EINTR and short writes and waiting
// where fd does not block; the DOS error of a write that failed or took
// nothing.
Result<void> WriteAll(int fd, std::string_view bytes);

// The calls on names and descriptors that the file layer makes, each
// retrying EINTR and reporting its failure as LastCallFailure does (`path`
// is the name as the sysop would know it, for the map and the messages).
// Descriptors of directories may be O_PATH ones.

// openat(2) of name in directory.
Result<Descriptor> OpenAt(int directory, const std::string& name, int flags, mode_t mode,
                          Operation operation, const std::string& path);
// fstat(2).
Result<struct stat> StatOf(int fd, const std::string& path);
// fstatat(2) of name in directory, not following a link.
Result<struct stat> StatAt(int directory, const std::string& name, const std::string& path);
// The text of the symbolic link that fd (an O_PATH descriptor) is.
Result<std::string> ReadLinkOf(int fd, const std::string& path);
// Clears O_NONBLOCK.
Result<void> SetBlocking(int fd);
// Clears O_NONBLOCK of a descriptor just opened with openFlags, in one
// call: the status flags are those it was opened with.
Result<void> SetBlocking(int fd, int openFlags);
// openat(2) of path from directory with flags, in one call that follows
// no symbolic link anywhere on the way (openat2 with RESOLVE_NO_SYMLINKS).
// A closed Descriptor when it did not open, for whatever reason: a link on
// the way, a name missing, or a kernel or sandbox without the call (once
// the kernel has said it has none, later calls do not ask it again).
Descriptor OpenFollowingNoLink(int directory, const std::string& path, int flags);
// One read(2) of up to bytes.size() bytes: how many came, 0 at the end.
Result<std::size_t> ReadSome(int fd, std::span<char> bytes);
// One pread(2) of up to bytes.size() bytes from offset, the position left
// as it is.
Result<std::size_t> ReadSomeAt(int fd, std::span<char> bytes, off_t offset);
// lseek(2) to offset from the file's start.
Result<void> SeekTo(int fd, off_t offset);
// The current directory; nothing when it cannot be had.
std::optional<std::string> CurrentDirectory();

// Fills bytes from the kernel's random source.
Result<void> FillRandom(std::span<unsigned char> bytes);
// True unless the kernel says no process has that id (ESRCH).
bool ProcessMayBeAlive(pid_t process);

// A directory's entries, read one at a time from a descriptor of its own
// (with getdents64 into a buffer of the listing on Linux: a directory
// stream would take 32 KiB of the heap for a directory of a few names).
// Nothing is kept of an entry once the next is read.
class DirectoryListing {
 public:
  // The directory path names, or the one fd (an O_PATH descriptor will
  // do) is.
  explicit DirectoryListing(const std::string& directory);
  explicit DirectoryListing(int directoryFd);
  ~DirectoryListing();
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;
  bool open() const { return fd_.open(); }
  // The status of the directory listed.
  Result<struct stat> Status() const;
  // The next entry's name; null at the end or on a failure (failed() tells).
  const char* Next();
  bool failed() const { return failed_; }

 private:
  Descriptor fd_;
  bool failed_ = false;
#if defined(__linux__)
  alignas(8) char buffer_[4096];
  std::size_t at_ = 0;
  std::size_t end_ = 0;
#else
  void* stream_ = nullptr;  // a DIR*
#endif
};

// Calls visit(name) for every entry of the directory (a path, or a
// descriptor of it), one at a time as it is read; false when the directory
// cannot be opened or the listing fails part way (the entries read before
// have been visited).
template <typename Directory, typename Visit>
bool ListDirectory(const Directory& directory, Visit visit) {
  DirectoryListing listing(directory);
  if (!listing.open()) return false;
  while (const char* name = listing.Next()) visit(std::string_view(name));
  return !listing.failed();
}

// What a symbolic link holds; nothing when path is no link or cannot be
// read.
std::optional<std::string> ReadSymbolicLink(const std::string& path);

// The whole of a small file of the kernel's (/proc, /sys), at most its
// first 64 KiB; nothing when it cannot be read.
std::optional<std::string> ReadSmallFile(const std::string& path);

// A duplicate of fd, close-on-exec, on the lowest free number from
// `lowest` on; a closed Descriptor when none is left (errno says why).
Descriptor DuplicateFrom(int fd, int lowest);

// True when fd is an open descriptor of this process.
bool IsOpenDescriptor(int fd);

// The failure of the system call just made in a sysop's plain words:
// "missing", "permission denied", else the host's own text in lower case.
std::string LastCallInWords();
// The same for a failure with the host's error number `error`.
std::string ErrorInWords(int error);

}  // namespace kestravo::platform::posix
