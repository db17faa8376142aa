// The record scan every record file has: Read() into a buffer of whole
// records, handed to the visitor one buffer at a time.
#include <algorithm>
#include <vector>

#include "platform/files.h"

namespace kestravo::platform {
namespace {

// About 128 KiB a read keeps the pass as fast as the disk, in constant
// memory whatever the file's size.
constexpr std::size_t kScanBufferBytes = std::size_t{128} * 1024;

}  // namespace

Result<std::size_t> RecordFile::ScanRecords(std::size_t recordSize, RecordVisitor visit,
                                            void* context) {
  if (recordSize == 0) return std::size_t{0};
  const std::size_t records = std::max<std::size_t>(1, kScanBufferBytes / recordSize);
  std::vector<std::uint8_t> buffer(records * recordSize);
  for (;;) {
    auto read = Read(buffer);
    if (!read.ok()) return Failure(read.error());
    const std::size_t bytes = read.value();
    if (bytes >= recordSize) visit(buffer.data(), bytes / recordSize, context);
    // Read fills the buffer except at the end of the file.
    if (bytes < buffer.size()) return bytes % recordSize;
  }
}

}  // namespace kestravo::platform
