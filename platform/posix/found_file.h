// The look for a file the program reads and writes back (FileSystem::Find)
// and the rules every open of a name in the BBS's places keeps, on POSIX.
//
// A look walks the name (posix/path_walk.h) and holds what it reached: an
// O_PATH descriptor of the directory that holds the name and one of the
// file, with its status. The found file is opened by its name in that
// directory, never by its path again, and only when the name still holds
// that very file: while the descriptor is held no file made later can
// have its device and inode numbers.
//
// What a record file must be, judged on what is opened:
//   - a regular file: a FIFO or a device in place of a user or session file
//     would block the run or feed it endless bytes;
//   - on a file system of files: procfs, sysfs and the other kernel file
//     systems make their files up as they are read (and a delegated cgroup
//     hands its control files to the account that holds it);
//   - of one name, or named only where no other account could have added
//     the name (HardLinkAllowed): a hard link is a name for a file that
//     whoever made it could not have written, and the run would read or
//     write that file for them.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "platform/posix/path_walk.h"
#include "platform/posix/system_calls.h"
#include "platform/result.h"

namespace kestravo::platform::posix {

// True when a and b are the same file.
bool SameFile(const struct stat& a, const struct stat& b);

// 5, refused for reason (HostCause::refused).
Failure Refused(std::string reason);

// Failed unless the file `st`, named `name` in the directory open on
// `directory` (shown as path), may be read or written through that name:
// a file of one name may; one of several names only where that directory
// is the file owner's or root's and grants no write to its group or to
// others (a directory of mode 1777 is every account's). Refused, naming
// the directory's owner and the file's, otherwise.
Result<void> HardLinkAllowed(int directory, const std::string& path, const struct stat& st);

// Failed unless the open file fd (status st) is a regular file on a file
// system of files: "not a regular file", with the kind of kernel file
// system where it is one.
Result<void> RecordFileKind(int fd, const struct stat& st);

// An open descriptor and the status of what it opened.
struct OpenedFile {
  Descriptor fd;
  struct stat st;
};

// Opens name in the directory open on `directory` with flags (O_NOFOLLOW
// added: the name must still be what was found) and checks that it is the
// file `found`: a name swapped meanwhile is not taken for the file found
// (5, refused with `changed`).
Result<OpenedFile> OpenSameFile(int directory, const std::string& name, const std::string& path,
                                const struct stat& found, int flags, const char* changed);

// The look of FileSystem::Find.
Found FindFile(const std::string& path);

}  // namespace kestravo::platform::posix
