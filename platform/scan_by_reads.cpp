// The record scan every record file has: Read() into a buffer of whole
// records, handed to the visitor one buffer at a time.
#include "platform/scan_by_reads.h"

#include <algorithm>
#include <vector>

namespace kestravo::platform {

Result<RecordFile::ScanEnd> ScanByReads(RecordFile& file, std::size_t recordSize,
                                        RecordFile::RecordVisitor visit, void* context,
                                        std::size_t bufferBytes) {
  if (recordSize == 0) return RecordFile::ScanEnd{};
  const std::size_t records = std::max<std::size_t>(1, bufferBytes / recordSize);
  std::vector<std::uint8_t> buffer(records * recordSize);
  for (;;) {
    auto read = file.Read(buffer);
    if (!read.ok()) return read.failure();
    const std::size_t bytes = read.value();
    if (bytes >= recordSize && !visit(buffer.data(), bytes / recordSize, context)) {
      // The records behind the last one visited were read but not
      // visited; the position stays where the read left it.
      return RecordFile::ScanEnd{0, true};
    }
    // Read fills the buffer except at the end of the file.
    if (bytes < buffer.size()) return RecordFile::ScanEnd{bytes % recordSize, false};
  }
}

Result<RecordFile::ScanEnd> RecordFile::ScanRecords(std::size_t recordSize, RecordVisitor visit,
                                                    void* context) {
  return ScanByReads(*this, recordSize, visit, context, kScanBufferBytes);
}

}  // namespace kestravo::platform
