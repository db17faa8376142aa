// Reading a record file where it lies: the file mapped a window at a time,
// the records handed to the visitor in place.
//
// A mapping is only used where it shows what read() would: on a local file
// system. On NFS, SMB and FUSE a truncation on another machine does not
// fault a mapping, it shows stale bytes or zeros, so files there are read.
//
// A read fault inside a mapped window (the file cut short by another
// process, an I/O error while a page is brought in) arrives as SIGBUS. While
// the visitor runs, a handler recognises a fault inside the current window
// and jumps back out of the visitor (siglongjmp, with the signal mask
// restored); the scan then ends with the disk read error, never a crash.
// This is why the visitor is a plain function with nothing to destroy: the
// jump leaves its frame without running any destructor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.h"

namespace kestravo::platform::posix {

// The bytes mapped at a time. Small enough that the pages of one window
// stay a few MiB of the run's memory, large enough that mapping costs
// nothing beside the reading.
inline constexpr std::size_t kMapWindowBytes = std::size_t{4} << 20;

// True when a file on a file system of this type (statfs f_type) may be
// read through a mapping: false for the network and FUSE file systems.
bool MappableFileSystemType(std::uint64_t type);

enum class MappedScanEnd {
  kFinished,  // every record visited; cutBytes holds the cut last one
  kUseRead,   // the file cannot be mapped (here): the position is at the
              // first record not visited, for read() to go on from
  kFailed,    // error holds the DOS error
};

struct MappedScanResult {
  MappedScanEnd end = MappedScanEnd::kUseRead;
  std::size_t cutBytes = 0;
  int error = 0;
};

// Visits the records of the open file fd from its current position to its
// end through windows of the mapped file; see RecordFile::ScanRecords.
MappedScanResult ScanMapped(int fd, std::size_t recordSize, RecordFile::RecordVisitor visit,
                            void* context);

}  // namespace kestravo::platform::posix
