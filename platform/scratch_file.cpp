#include "platform/scratch_file.h"

#include <utility>

#include "platform/dos_error.h"

namespace kestravo::platform {
namespace {

// The writes, the start of their way to the disk, and the flush: the data
// on the disk before the scratch file can take the bulletin's place, so
// that a power cut leaves the earlier bulletin or the new one, whole.
template <typename Host>
class WrittenScratchFile : public ScratchFile {
 public:
  explicit WrittenScratchFile(std::unique_ptr<Host> host) : host_(std::move(host)) {}

  Result<void> Write(std::string_view bytes) final {
    if (!host_->IsOpen()) return Failure(dos::kFileNotOpen);
    return host_->WriteBytes(bytes);
  }
  Result<void> StartWriteOut() final {
    if (!host_->IsOpen()) return Failure(dos::kFileNotOpen);
    return host_->StartWriteOut();
  }
  Result<void> Flush() final {
    if (!host_->IsOpen()) return Failure(dos::kFileNotOpen);
    return host_->WaitWrittenOut();
  }

 protected:
  // Closes the file if still open; what a failed close says is of no use
  // to a write being given up.
  void Drop() {
    if (host_->IsOpen()) (void)host_->CloseFile();
  }

  std::unique_ptr<Host> host_;
};

class Replacing final : public WrittenScratchFile<ScratchNames> {
 public:
  using WrittenScratchFile::WrittenScratchFile;

  Result<void> Rename() override {
    if (!host_->IsOpen()) return Failure(dos::kFileNotOpen);
    if (auto kept = host_->KeepReplacedAttributes(); !kept.ok()) return kept;
    if (auto closed = host_->CloseFile(); !closed.ok()) return closed;
    auto placed = host_->PlaceOverTarget();
    if (!placed.ok()) return placed.failure();
    renamed_ = true;
    // The scratch name now holds the earlier file, which goes.
    if (placed.value() == ScratchNames::Placed::kExchanged) return host_->RemoveScratchName();
    return {};
  }

  Result<void> Remove() override {
    Drop();
    if (renamed_) return Failure(dos::kFileNotOpen);
    return host_->RemoveScratchName();
  }

 private:
  bool renamed_ = false;
};

class InPlace final : public WrittenScratchFile<ScratchOpenFile> {
 public:
  using WrittenScratchFile::WrittenScratchFile;

  bool WritesInPlace() const override { return true; }
  Result<void> Rename() override {
    if (!host_->IsOpen()) return Failure(dos::kFileNotOpen);
    return host_->CloseFile();
  }
  Result<void> Remove() override {
    Drop();
    return {};
  }
};

}  // namespace

std::unique_ptr<ScratchFile> ReplacingScratch(std::unique_ptr<ScratchNames> host) {
  return std::make_unique<Replacing>(std::move(host));
}

std::unique_ptr<ScratchFile> InPlaceScratch(std::unique_ptr<ScratchOpenFile> host) {
  return std::make_unique<InPlace>(std::move(host));
}

}  // namespace kestravo::platform
