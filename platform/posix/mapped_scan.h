// The host's record scan: the file mapped a window at a time and its
// records handed to the visitor where they lie, or read() into a buffer of
// whole records where a mapping would lose.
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
#include "platform/result.h"

namespace kestravo::platform::posix {

// The bytes mapped at a time, and the file offsets the windows start at.
// Linux maps a large page-cache folio with one page-table entry only where
// the mapping's file offset lines up with the folio, so a window that starts
// at a multiple of this size (a power of two, 2 MiB and more) keeps the
// folios whole. Small enough that one window's pages stay a few MiB of the
// run's memory.
inline constexpr std::size_t kMapWindowBytes = std::size_t{4} << 20;

// The bytes of whole records read at a time where the file is read.
inline constexpr std::size_t kReadBufferBytes = std::size_t{128} << 10;

// The same where the file is smaller than one window: the buffer's pages
// are touched for this one pass, a page fault each and the page's release
// at the exit, and over so few bytes those outweigh the system calls a
// larger buffer saves.
inline constexpr std::size_t kSmallReadBufferBytes = std::size_t{32} << 10;

// The visitor is given at most this many bytes of records at a time, so
// that one that watches for a stop request is asked often even where a
// window's pages come from a slow disk.
inline constexpr std::size_t kVisitBytes = std::size_t{512} << 10;

// True when a file on a file system of this type (statfs f_type) may be
// read through a mapping: false for the network and FUSE file systems.
bool MappableFileSystemType(std::uint64_t type);

// True when `minorFaults` taken over `pages` mapped pages show the page
// cache holding them in small pieces: the kernel's fault-around maps 16
// small pages a fault, while a large folio lined up with the window is
// mapped whole by one fault. Beyond one fault per 32 pages a window costs
// more than read() copying the same bytes.
bool HeldInSmallPieces(long minorFaults, std::size_t pages);

// How a scan goes: the window size, and (for tests) who decides between
// mapping and reading.
struct ScanPlan {
  // A power of two, a multiple of the page size, larger than one record.
  std::size_t windowBytes = kMapWindowBytes;
  // Asked before each window, numbered from 0 for the window that holds
  // the first record of the scan: true maps it, false reads the rest of the
  // file from there. When null, the scan measures as it goes (see
  // mapped_scan.cpp).
  bool (*mapWindow)(std::size_t window, void* context) = nullptr;
  void* context = nullptr;
};

// Visits the records of the open file fd from its current position to its
// end; see RecordFile::ScanRecords.
Result<RecordFile::ScanEnd> ScanRecordsOf(int fd, std::size_t recordSize,
                                          RecordFile::RecordVisitor visit, void* context,
                                          const ScanPlan& plan = {});

}  // namespace kestravo::platform::posix
