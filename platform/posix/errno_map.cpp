#include "platform/posix/errno_map.h"

#include <cerrno>

#include "platform/dos_error.h"

namespace kestravo::platform::posix {

int DosErrorFromErrno(int error, Operation operation) {
  switch (error) {
    case ENOENT: return dos::kFileNotFound;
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
    case Operation::Read: return dos::kDiskRead;
    case Operation::Write:
    case Operation::Close: return dos::kDiskWrite;
    case Operation::Open:
    case Operation::Lock:
    case Operation::Rename:  // a mount point, a busy name: the name is not ours to change
    case Operation::Remove: return dos::kAccessDenied;
  }
  return dos::kDiskRead;
}

}  // namespace kestravo::platform::posix
