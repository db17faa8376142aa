// The replacing write over a host's scratch-file steps, and the scratch
// file's name: the parts of the file layer that are the same on every host.
#include "platform/files.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/dos_error.h"

namespace kestravo::platform {
namespace {

constexpr std::string_view kScratchSuffix = ".tmp";

// The text file of a replacing write. It keeps what it is given until 4096
// bytes wait (as a plain text file does), then hands them to the scratch
// file; the start of the write-out, or else the close, hands over the rest,
// and the close puts the scratch file in place.
class ReplacingTextFile final : public TextFile {
 public:
  explicit ReplacingTextFile(std::unique_ptr<ScratchFile> scratch) : scratch_(std::move(scratch)) {}
  ~ReplacingTextFile() override {
    if (scratch_) (void)scratch_->Remove();
  }
  ReplacingTextFile(const ReplacingTextFile&) = delete;
  ReplacingTextFile& operator=(const ReplacingTextFile&) = delete;

  Result<void> Write(std::string_view bytes) override {
    if (!scratch_) return Failure(dos::kFileNotOpen);
    if (failed_) return *failed_;
    waiting_.append(bytes);
    if (waiting_.size() < kBufferSize) return {};
    return HandOver();
  }

  Result<void> StartWriteOut() override {
    if (!scratch_) return Failure(dos::kFileNotOpen);
    if (failed_) return *failed_;
    // A name written in place gets its bytes at the close, once what was
    // to come before it is done (a reader there may hold the write up).
    if (scratch_->WritesInPlace()) return {};
    started_ = true;
    if (auto handed = HandOver(); !handed.ok()) return handed;
    auto done = scratch_->StartWriteOut();
    // A scratch file whose write-out failed can no longer become the file.
    if (!done.ok()) failed_ = done.failure();
    return done;
  }

  Result<void> Close() override {
    if (!scratch_) return Failure(dos::kFileNotOpen);
    std::unique_ptr<ScratchFile> scratch = std::move(scratch_);
    // After the start of the write-out only what was written since is
    // handed over.
    Result<void> done;
    if (failed_) {
      done = *failed_;
    } else if (!started_ || !waiting_.empty()) {
      done = scratch->Write(waiting_);
    }
    waiting_.clear();
    if (done.ok()) done = scratch->Flush();
    if (done.ok()) done = scratch->Rename();
    // A failed step leaves the file it was to replace as it was; the scratch
    // file goes. Should it stay, the first failure is still what the caller
    // learns: that is what stopped the write.
    if (!done.ok()) (void)scratch->Remove();
    return done;
  }

 private:
  static constexpr std::size_t kBufferSize = 4096;

  // Gives the scratch file what waits. Bytes that did not reach it are
  // missing from it: it can no longer become the file, whatever is written
  // after them.
  Result<void> HandOver() {
    auto written = scratch_->Write(waiting_);
    waiting_.clear();
    if (!written.ok()) failed_ = written.failure();
    return written;
  }

  std::unique_ptr<ScratchFile> scratch_;  // null once closed
  std::string waiting_;
  // The failure of a hand-over or of the write-out's start, after which
  // only Close is of use.
  std::optional<Failure> failed_;
  bool started_ = false;  // StartWriteOut handed over what was written
};

// A target that is its path: each step asks the file system by the name.
class PathTarget final : public ReplaceTarget {
 public:
  PathTarget(FileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}
  bool RefreshIfUnchanged(std::string_view bytes) override {
    return files_.RefreshIfUnchanged(path_, bytes);
  }
  Result<std::unique_ptr<ScratchFile>> CreateScratch() override {
    return files_.CreateScratch(path_);
  }

 private:
  FileSystem& files_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<RecordFile>> Found::Open(std::uint8_t mode) const {
  if (!file) return why;
  return file->Open(mode);
}

Result<std::unique_ptr<RecordFile>> FileSystem::Open(const std::string& path, std::uint8_t mode) {
  return Find(path).Open(mode);
}

bool FileSystem::RefreshIfUnchanged(const std::string& /*path*/, std::string_view /*bytes*/) {
  return false;
}

Result<std::unique_ptr<ReplaceTarget>> FileSystem::FindTarget(const std::string& path) {
  return std::unique_ptr<ReplaceTarget>(std::make_unique<PathTarget>(*this, path));
}

Result<std::unique_ptr<TextFile>> FileSystem::Replace(const std::string& path) {
  using R = Result<std::unique_ptr<TextFile>>;
  auto scratch = CreateScratch(path);
  if (!scratch.ok()) return scratch.failure();
  return R(std::make_unique<ReplacingTextFile>(std::move(scratch).value()));
}

Result<std::unique_ptr<TextFile>> FileSystem::Replace(ReplaceTarget& target) {
  using R = Result<std::unique_ptr<TextFile>>;
  auto scratch = target.CreateScratch();
  if (!scratch.ok()) return scratch.failure();
  return R(std::make_unique<ReplacingTextFile>(std::move(scratch).value()));
}

std::string ScratchFileName(std::string_view base, std::string_view host, long processId,
                            std::string_view unique) {
  std::string name = ".";
  name += base;
  name += '.';
  name += host;
  name += '.';
  name += std::to_string(processId);
  name += '.';
  name += unique;
  name += kScratchSuffix;
  return name;
}

std::string HostNamePart(std::string_view name) {
  constexpr std::size_t kLongest = 64;
  if (name.empty()) return "host";
  std::string part(name.substr(0, kLongest));
  for (char& c : part) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    if (!keep) c = '_';
  }
  return part;
}

}  // namespace kestravo::platform
