#include "platform/posix/system_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos_error.h"

namespace kestravo::platform::posix {
namespace {

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int DosErrorFromErrno(int error, Operation operation, const std::string& path) {
  switch (error) {
    case ENOENT:
      // DOS tells a missing file (2) from a missing directory on the way (3).
      if (operation == Operation::kCreate) return dos::kPathNotFound;
      if (operation == Operation::kOpen && !DirectoryExists(DirectoryOf(path))) {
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
  return dos::kDiskRead;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int LastCallDosError(Operation operation, const std::string& path) {
  return DosErrorFromErrno(errno, operation, path);
}

bool LastCallFailedWith(Cause cause) {
  const int error = errno;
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
  }
  return false;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<void> Descriptor::Close(Operation operation) {
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return Failure(dos::kFileNotOpen);
  if (::close(fd) != 0 && errno != EINTR) return Failure(LastCallDosError(operation));
  return {};
}

Result<Descriptor> OpenFile(const std::string& path, int flags, mode_t mode, Operation operation) {
  const int fd = RetryOnInterrupt([&] { return ::open(path.c_str(), flags, mode); });
  if (fd < 0) return Failure(LastCallDosError(operation, path));
  return Descriptor(fd);
}

Result<void> WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = RetryOnInterrupt([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A stream set not to block (a terminal or pipe shared with another
      // program): wait until it takes more.
      pollfd entry{fd, POLLOUT, 0};
      if (RetryOnInterrupt([&] { return ::poll(&entry, 1, -1); }) < 0) {
        return Failure(LastCallDosError(Operation::kWrite));
      }
      continue;
    }
    if (n < 0) return Failure(LastCallDosError(Operation::kWrite));
    // Nothing taken and no error: the disk takes no more.
    if (n == 0) return Failure(DosErrorFromErrno(0, Operation::kWrite, {}));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

DirectoryListing::DirectoryListing(const std::string& directory)
    : handle_(::opendir(directory.c_str())) {}

DirectoryListing::~DirectoryListing() {
  if (handle_ != nullptr) ::closedir(static_cast<DIR*>(handle_));
}

const char* DirectoryListing::Next() {
  if (handle_ == nullptr || failed_) return nullptr;
  // readdir tells its end from a failure only by errno.
  errno = 0;
  const dirent* entry = ::readdir(static_cast<DIR*>(handle_));
  if (entry == nullptr) {
    failed_ = errno != 0;
    return nullptr;
  }
  return entry->d_name;
}

std::optional<std::string> ReadSymbolicLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n =
        RetryOnInterrupt([&] { return ::readlink(path.c_str(), target.data(), target.size()); });
    if (n < 0) return std::nullopt;
    // A link that fills the buffer may have been cut short: read it again
    // with room to spare.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::string LastCallInWords() {
  const int error = errno;
  switch (error) {
    case ENOENT: return "missing";
    case EACCES:
    case EPERM: return "permission denied";
    default: break;
  }
  std::string words = std::strerror(error);
  if (!words.empty() && words.front() >= 'A' && words.front() <= 'Z') {
    words.front() = static_cast<char>(words.front() - 'A' + 'a');
  }
  return words;
}

}  // namespace kestravo::platform::posix
