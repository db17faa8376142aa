// The faulting file layer; see faulting_files.h.
#include "tests/doubles/faulting_files.h"

#include <algorithm>
#include <utility>

#include "platform/dos_error.h"

namespace kestravo::test {
namespace {

// Wraps a real file layer so that a test can make chosen operations fail. Each counted call first
// goes through Next, which numbers it, records it and returns the scripted error or 0; the real
// layer is reached only on 0. Files opened, found or created here come back in wrappers that
// report to the same FaultingFileSystem, so one numbering runs across all of them. The wrappers
// hold it by reference, so it must outlive them.
class FaultingRecordFile final : public platform::RecordFile {
 public:
  FaultingRecordFile(FaultingFileSystem& files, std::string path,
                     std::unique_ptr<platform::RecordFile> real)
      : files_(files), path_(std::move(path)), real_(std::move(real)) {}

  Result<std::size_t> Read(std::span<std::uint8_t> dst) override {
    if (const int error = files_.Next(FileOperation::kRead, path_)) {
      return Failure(error);
    }
    if (!real_) return Failure(dos::kFileNotOpen);
    return real_->Read(dst);
  }

  Result<void> Write(std::span<const std::uint8_t> src) override {
    if (const int error = files_.Next(FileOperation::kWrite, path_)) {
      return Failure(error);
    }
    if (!real_) return Failure(dos::kFileNotOpen);
    return real_->Write(src);
  }

  Result<void> Close() override {
    if (const int error = files_.Next(FileOperation::kClose, path_)) {
      // Later calls on this wrapper are still numbered and recorded, then answer kFileNotOpen
      // because real_ is null.
      real_.reset();  // released, not closed
      return Failure(error);
    }
    if (!real_) return Failure(dos::kFileNotOpen);
    return real_->Close();
  }

 private:
  FaultingFileSystem& files_;
  std::string path_;
  std::unique_ptr<platform::RecordFile> real_;  // null after a failed close
};

// Unlike the record file, this one keeps its real file after a scripted failure, so a Remove after
// a failed Flush or Rename can still reach it.
class FaultingScratchFile final : public platform::ScratchFile {
 public:
  FaultingScratchFile(FaultingFileSystem& files, std::string path,
                      std::unique_ptr<platform::ScratchFile> real)
      : files_(files), path_(std::move(path)), real_(std::move(real)) {}

  Result<void> Write(std::string_view bytes) override {
    if (const int error = files_.Next(FileOperation::kScratchWrite, path_)) {
      return Failure(error);
    }
    return real_->Write(bytes);
  }
  Result<void> StartWriteOut() override {
    if (const int error = files_.Next(FileOperation::kScratchStartWriteOut, path_)) {
      return Failure(error);
    }
    return real_->StartWriteOut();
  }
  // Not passed through Next, so asking does not shift the numbers that FailAt counts by.
  bool WritesInPlace() const override { return real_->WritesInPlace(); }
  Result<void> Flush() override {
    if (const int error = files_.Next(FileOperation::kScratchFlush, path_)) {
      return Failure(error);
    }
    return real_->Flush();
  }
  Result<void> Rename() override {
    if (const int error = files_.Next(FileOperation::kScratchRename, path_)) {
      return Failure(error);
    }
    return real_->Rename();
  }
  Result<void> Remove() override {
    if (const int error = files_.Next(FileOperation::kScratchRemove, path_)) {
      return Failure(error);
    }
    return real_->Remove();
  }

 private:
  FaultingFileSystem& files_;
  std::string path_;
  std::unique_ptr<platform::ScratchFile> real_;
};

}  // namespace

std::string_view FileOperationName(FileOperation operation) {
  switch (operation) {
    case FileOperation::kOpen: return "Open";
    case FileOperation::kRead: return "Read";
    case FileOperation::kWrite: return "Write";
    case FileOperation::kClose: return "Close";
    case FileOperation::kCreateScratch: return "CreateScratch";
    case FileOperation::kScratchWrite: return "ScratchWrite";
    case FileOperation::kScratchStartWriteOut: return "ScratchStartWriteOut";
    case FileOperation::kScratchFlush: return "ScratchFlush";
    case FileOperation::kScratchRename: return "ScratchRename";
    case FileOperation::kScratchRemove: return "ScratchRemove";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new operation lacks a name.
  return "?";
}

// Numbers start at 1, and an n of 0 or less turns this rule off. FailAt(3, 5, false) fails
// operation 3 alone with error 5; with true, operations 3, 4 and onward fail too.
void FaultingFileSystem::FailAt(int n, int error, bool fromThenOn) {
  failAt_ = n;
  error_ = error;
  fromThenOn_ = fromThenOn;
}

void FaultingFileSystem::FailEvery(FileOperation kind, int error) {
  failEvery_ = kind;
  failEveryError_ = error;
}

// Counts scripted failures only: an error from the real layer, or kFileNotOpen from a wrapper,
// leaves the recorded error at 0.
int FaultingFileSystem::Failures() const {
  return static_cast<int>(std::count_if(operations_.begin(), operations_.end(),
                                        [](const Operation& op) { return op.error != 0; }));
}

int FaultingFileSystem::Next(FileOperation kind, const std::string& path, std::uint8_t mode) {
  const int number = Count() + 1;
  const bool fails = failAt_ > 0 && (number == failAt_ || (fromThenOn_ && number > failAt_));
  int error = fails ? error_ : 0;
  // The FailAt error wins when both rules match; the rule by kind applies only while error is
  // still 0.
  if (error == 0 && failEvery_ == kind) error = failEveryError_;
  // Recorded before the real call runs, so a failed operation uses up its number as well.
  operations_.push_back(Operation{number, kind, path, mode, error});
  return error;
}

Result<std::unique_ptr<platform::RecordFile>> FaultingFileSystem::Open(const std::string& path,
                                                                       std::uint8_t mode) {
  using R = Result<std::unique_ptr<platform::RecordFile>>;
  if (const int error = Next(FileOperation::kOpen, path, mode)) return Failure(error);
  auto opened = real_.Open(path, mode);
  // A real failure is passed on unchanged, and its record stays without an error.
  if (!opened.ok()) return Failure(opened.error());
  return R(std::make_unique<FaultingRecordFile>(*this, path, std::move(opened).value()));
}

namespace {

// A file the real layer found; its opens numbered.
class FaultingFoundFile final : public platform::FoundFile {
 public:
  FaultingFoundFile(FaultingFileSystem& files, std::string path,
                    std::unique_ptr<platform::FoundFile> real)
      : files_(files), path_(std::move(path)), real_(std::move(real)) {}

  Result<std::unique_ptr<platform::RecordFile>> Open(std::uint8_t mode) override {
    using R = Result<std::unique_ptr<platform::RecordFile>>;
    if (const int error = files_.Next(FileOperation::kOpen, path_, mode)) return Failure(error);
    // Opens through the found file itself, not by looking the path up again; path_ only labels the
    // records.
    auto opened = real_->Open(mode);
    if (!opened.ok()) return Failure(opened.error());
    return R(std::make_unique<FaultingRecordFile>(files_, path_, std::move(opened).value()));
  }

 private:
  FaultingFileSystem& files_;
  std::string path_;
  std::unique_ptr<platform::FoundFile> real_;
};

}  // namespace

// The search itself takes no number. A result without a file is returned as it came; otherwise
// later operations are recorded under found.name, which need not equal the path asked for.
platform::Found FaultingFileSystem::Find(const std::string& path) {
  platform::Found found = real_.Find(path);
  if (found.file) {
    found.file = std::make_unique<FaultingFoundFile>(*this, found.name, std::move(found.file));
  }
  return found;
}

Result<std::unique_ptr<platform::ScratchFile>> FaultingFileSystem::CreateScratch(const std::string& path) {
  using R = Result<std::unique_ptr<platform::ScratchFile>>;
  // A scripted failure returns before the real layer is asked, so no scratch file is created.
  if (const int error = Next(FileOperation::kCreateScratch, path)) return Failure(error);
  auto created = real_.CreateScratch(path);
  if (!created.ok()) return Failure(created.error());
  return R(std::make_unique<FaultingScratchFile>(*this, path, std::move(created).value()));
}

}  // namespace kestravo::test
