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

#include <sys/types.h>

#include <cstddef>
#include <optional>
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

// The directory a path names its file in: "." for a bare name, "/" for a
// name at the root. The map needs it to tell a missing file from a missing
// directory; the file layer to place scratch files.
std::string DirectoryOf(const std::string& path);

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
};

// True when the system call just made failed for that cause.
bool LastCallFailedWith(Cause cause);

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

// Calls visit(name) for every entry of the directory; false when the
// directory cannot be opened or the listing fails part way.
template <typename Visit>
bool ListDirectory(const std::string& directory, Visit visit);

// The part of ListDirectory that is no template: opens, steps and closes.
class DirectoryListing {
 public:
  explicit DirectoryListing(const std::string& directory);
  ~DirectoryListing();
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;
  bool open() const { return handle_ != nullptr; }
  // The next entry's name; null at the end or on a failure (failed() tells).
  const char* Next();
  bool failed() const { return failed_; }

 private:
  void* handle_ = nullptr;  // a DIR*
  bool failed_ = false;
};

template <typename Visit>
bool ListDirectory(const std::string& directory, Visit visit) {
  DirectoryListing listing(directory);
  if (!listing.open()) return false;
  while (const char* name = listing.Next()) visit(std::string_view(name));
  return !listing.failed();
}

// What a symbolic link holds; nothing when path is no link or cannot be
// read.
std::optional<std::string> ReadSymbolicLink(const std::string& path);

// The failure of the system call just made in a sysop's plain words:
// "missing", "permission denied", else the host's own text in lower case.
std::string LastCallInWords();

}  // namespace kestravo::platform::posix
