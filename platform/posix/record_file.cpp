#include "platform/posix/record_file.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/dos_error.h"
#include "platform/posix/durable.h"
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
      auto got =
          ReadSome(fd_.get(), {reinterpret_cast<char*>(dst.data()) + done, dst.size() - done});
      if (!got.ok()) return got.failure();
      if (got.value() == 0) break;
      done += got.value();
    }
    return done;
  }

  // In place where the file can be mapped, else with read()
  // (posix/mapped_scan.h).
  Result<ScanEnd> ScanRecords(std::size_t recordSize, RecordVisitor visit, void* context) override {
    if (!fd_.open()) return Failure(dos::kFileNotOpen);
    atOpen_.reset();
    return ScanRecordsOf(fd_.get(), recordSize, visit, context);
  }

  Result<void> Write(std::span<const std::uint8_t> src) override {
    if (!fd_.open()) return Failure(dos::kFileNotOpen);
    const std::string_view bytes(reinterpret_cast<const char*>(src.data()), src.size());
    // A first write straight after the open of the very bytes the file
    // starts with (a session file written back as it was read) would change
    // nothing but the file's times, which the close sets: there is then
    // nothing to wait for.
    if (atOpen_ && !written_ && StartsWith(fd_.get(), *atOpen_, bytes)) {
      atOpen_.reset();
      if (auto moved = SeekTo(fd_.get(), static_cast<off_t>(bytes.size())); !moved.ok()) {
        return moved;
      }
      timesOnly_ = true;
      return {};
    }
    if (auto reserved = ReserveGrowth(src.size()); !reserved.ok()) return reserved;
    if (auto written = WriteAll(fd_.get(), bytes); !written.ok()) return written;
    if (!written_) written_ = DataWaitFor(fd_.get());  // the close waits for it
    return {};
  }

  // A file written to is on the disk before it is closed: a failure to get
  // it there is a failed write of it, reported at the close.
  Result<void> Close() override {
    if (fd_.open() && timesOnly_ && !written_) (void)TouchModificationTime(fd_.get());
    if (!fd_.open() || !written_) return fd_.Close();
    auto synced = SyncWrittenInPlace(fd_.get(), *written_);
    auto closed = fd_.Close();
    return synced.ok() ? closed : synced;
  }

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

  // True when the file (status st) starts with bytes.
  static bool StartsWith(int fd, const struct stat& st, std::string_view bytes) {
    if (static_cast<std::uintmax_t>(st.st_size) < bytes.size()) return false;
    std::array<char, 4096> buffer{};
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t want = std::min(buffer.size(), bytes.size() - at);
      auto got = ReadSomeAt(fd, {buffer.data(), want}, static_cast<off_t>(at));
      if (!got.ok() || got.value() == 0 ||
          std::memcmp(buffer.data(), bytes.data() + at, got.value()) != 0) {
        return false;
      }
      at += got.value();
    }
    return true;
  }

  Descriptor fd_;
  // Until the first read, scan or write: the status the open found.
  std::optional<struct stat> atOpen_;
  // Once written to: how its data is brought to the disk.
  std::optional<DataWait> written_;
  // A write that found its bytes there already: only the times change.
  bool timesOnly_ = false;
};

}  // namespace

std::unique_ptr<RecordFile> MakeRecordFile(Descriptor fd, const struct stat& atOpen) {
  return std::make_unique<HostRecordFile>(std::move(fd), atOpen);
}

}  // namespace kestravo::platform::posix
