// The record scan with read() into a buffer of whole records that every
// record file has (RecordFile::ScanRecords), for a host that reads in larger pieces.
#pragma once

#include <cstddef>

#include "platform/files.h"
#include "platform/result.h"

namespace kestravo::platform {

// About 128 KiB a read keeps the pass as fast as the disk, in constant
// memory whatever the file's size.
inline constexpr std::size_t kScanBufferBytes = std::size_t{128} * 1024;

// Reads `file` from its position to its end with Read() into a buffer of
// whole records of about bufferBytes (at least one record), handed to visit
// one buffer at a time; as RecordFile::ScanRecords.
Result<RecordFile::ScanEnd> ScanByReads(RecordFile& file, std::size_t recordSize,
                                        RecordFile::RecordVisitor visit, void* context,
                                        std::size_t bufferBytes);

}  // namespace kestravo::platform
