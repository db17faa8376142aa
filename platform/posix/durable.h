// What a run's files need to outlast a power cut: their data on the disk
// before they take a bulletin's place or the run ends, and the boot a
// scratch file was made in, so that the next run knows what a cut left.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace kestravo::platform::posix {

// How the data written to a file is made to outlast a power cut, by the
// file system that holds it (durable.cpp says why each is enough).
enum class DataWait {
  kWriteBack,  // ext4, XFS: written back and waited for (sync_file_range)
  kSync,       // any other local file system: fdatasync
  kClose,      // NFS, SMB: the close writes it out, and its result is checked
};

// The way for the file system that holds fd; kSync where it cannot be told
// (and for an ext4 without a journal).
DataWait DataWaitFor(int fd);

// True when an ext4's options as /proc/fs/ext4/<device>/options shows them
// (one a line) name a data mode, which only a file system with a journal has.
bool Ext4OptionsNameAJournal(std::string_view options);

// Starts the disk's writes of what was written to fd, without waiting for
// them, so that the writes of several files are under way at once and a
// later WaitForData or SyncWrittenInPlace of each finds its own done or
// nearly so (sync_file_range with SYNC_FILE_RANGE_WRITE; nothing where the
// close writes the file out). A failure is a write error, as the wait's.
Result<void> StartWritingOut(int fd, DataWait way);

// Waits until what was written to a scratch file on fd is on the disk, as
// far as a later rename of it in the same directory needs; a failure is a
// write error (a DOS error of a failed write, with the host's cause).
Result<void> WaitForData(int fd, DataWait way);

// Waits until a file written in place (a session file's write-back) is on
// the disk with its size: fdatasync, except where the close writes it out.
Result<void> SyncWrittenInPlace(int fd, DataWait way);

// A scratch file keeps the boot it was made in beside it, in an extended
// attribute (user.kestravo.boot: the kernel's boot id), from its creation
// until just before it takes the bulletin's place. A scratch file of an
// earlier boot is what a run that a cut (or any reboot) ended left, whatever
// process has its number now. Where the file system keeps no such attribute
// (or the host has no boot id), nothing is marked and only the process
// number tells.
void MarkBoot(int fd);
void UnmarkBoot(int fd);
// True when name in directory (a descriptor, O_PATH will do) was marked in
// another boot than this one.
bool MadeInEarlierBoot(int directory, const std::string& name);

}  // namespace kestravo::platform::posix
