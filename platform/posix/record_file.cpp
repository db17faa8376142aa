#include "platform/posix/record_file.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/dos_error.h"
#include "platform/posix/file_calls.h"
#include "platform/posix/mapped_scan.h"

namespace kestravo::platform::posix {
namespace {

class HostRecordFile final : public RecordFile {
 public:
  HostRecordFile(Descriptor fd, const struct stat& atOpen) : fd_(std::move(fd)), atOpen_(atOpen) {}

  Result<std::size_t> Read(std::span<std::uint8_t> dst) override {
    if (!fd_.open()) return Failure(dos::kFileNotOpen);
    atOpen_.reset();
    std::size_t done = 0;
    while (done < dst.size()) {
      auto got = ReadSome(fd_.get(), {reinterpret_cast<char*>(dst.data()) + done, dst.size() - done});
      if (!got.ok()) return got.failure();
      if (got.value() == 0) break;
      done += got.value();
    }
    return done;
  }

  // In place where the file can be mapped, else with read()
  // (posix/mapped_scan.h).
  Result<ScanEnd> ScanRecords(std::size_t recordSize, RecordVisitor visit,
                              void* context) override {
    if (!fd_.open()) return Failure(dos::kFileNotOpen);
    atOpen_.reset();
    return ScanRecordsOf(fd_.get(), recordSize, visit, context);
  }

  Result<void> Write(std::span<const std::uint8_t> src) override {
    if (!fd_.open()) return Failure(dos::kFileNotOpen);
    if (auto reserved = ReserveGrowth(src.size()); !reserved.ok()) return reserved;
    const std::string_view bytes(reinterpret_cast<const char*>(src.data()), src.size());
    return WriteAll(fd_.get(), bytes);
  }

  Result<void> Close() override { return fd_.Close(); }

 private:
  // A write that makes the file longer needs new blocks, and a full disk
  // would cut it short after part of the record had been written over the
  // old bytes: the session file would be left half old, half new. So the
  // room is reserved first, and a full disk refuses the write before any
  // byte of the file changes. Where the file system cannot reserve room,
  // the write goes ahead as it is.
  //
  // A first write straight after the open (a session file's write-back)
  // starts at 0 in the file the open has just looked at: its size is not
  // asked for again.
  Result<void> ReserveGrowth(std::size_t bytes) {
    struct stat st {};
    off_t position = 0;
    if (atOpen_) {
      st = *atOpen_;
      atOpen_.reset();
    } else {
      auto at = PositionOf(fd_.get());
      auto now = StatOf(fd_.get(), {});
      if (!at.ok() || !now.ok()) return {};
      position = at.value();
      st = now.value();
    }
    const off_t end = position + static_cast<off_t>(bytes);
    if (end <= st.st_size) return {};
    return ReserveRoom(fd_.get(), st.st_size, end - st.st_size);
  }

  Descriptor fd_;
  // Until the first read, scan or write: the status the open found.
  std::optional<struct stat> atOpen_;
};

}  // namespace

std::unique_ptr<RecordFile> MakeRecordFile(Descriptor fd, const struct stat& atOpen) {
  return std::make_unique<HostRecordFile>(std::move(fd), atOpen);
}

}  // namespace kestravo::platform::posix
