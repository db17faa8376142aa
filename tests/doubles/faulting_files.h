// A file layer that fails the Nth file operation, for fault injection over
// whole runs.
//
// FaultingFileSystem wraps a real platform::FileSystem, and the record and
// scratch files it opens. It numbers every file operation the program makes,
// in order from 1: Open, and on the record files it returns Read, Write and
// Close; CreateScratch, and on the scratch files it returns Write,
// StartWriteOut, Flush, Rename and Remove (a replacing write is made of
// these). Told to, it fails operation N with a chosen DOS error number,
// either that one only or that one and every one after it, and records each
// operation with what it did. The Open of a file Find found is numbered as an Open of its name.
//
// Find itself is passed through and not numbered: what it reports (nothing
// there, something that is no file) is what other tests cover.
//
// What a failed operation leaves behind:
//   - a failed Open never reaches the real layer: nothing is opened;
//   - a failed Read or Write does not touch the real file: nothing is read
//     or written, the position stays;
//   - a failed CreateScratch creates no scratch file; a failed scratch
//     Write, StartWriteOut, Flush or Rename does not reach the real scratch
//     file (nothing written, started, flushed or renamed); a failed Remove
//     leaves the scratch file where it is, closed when the real one is
//     destroyed;
//   - a failed Close still releases the real file, by destroying it rather
//     than closing it: a record file's writes are already in the file (the
//     host does not buffer them) and its lock goes. Operations on a file
//     after its failed close answer 103.
//
//   auto host = platform::MakeHostFileSystem();
//   FaultingFileSystem files(*host);
//   files.FailAt(7, dos::kDiskWrite, /*fromThenOn=*/false);
//   ... a run ...
//   files.Operations()[6].error == 101, and the run saw it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace kestravo::test {

enum class FileOperation {
  kOpen,
  kRead,
  kWrite,
  kClose,
  kCreateScratch,
  kScratchWrite,
  kScratchStartWriteOut,
  kScratchFlush,
  kScratchRename,
  kScratchRemove,
};

// "Open", "Create", "Read", ... "TextWrite", "TextClose", "CreateScratch",
// "ScratchWrite", "ScratchStartWriteOut", "ScratchFlush", "ScratchRename",
// "ScratchRemove".
std::string_view FileOperationName(FileOperation operation);

class FaultingFileSystem : public platform::FileSystem {
 public:
  // One numbered operation.
  struct Operation {
    int number = 0;  // from 1
    FileOperation kind = FileOperation::kOpen;
    std::string path;       // the file it was on
    std::uint8_t mode = 0;  // Open: the DOS open mode asked for
    int error = 0;          // the error injected, 0 when it went to the real layer
  };

  // real must outlive this object, and this object every file it returns.
  explicit FaultingFileSystem(platform::FileSystem& real) : real_(real) {}

  // Operation n (from 1) fails with error; fromThenOn: every later one too.
  // n = 0 fails nothing (the start state).
  void FailAt(int n, int error, bool fromThenOn);
  // Besides: every operation of this kind fails with error.
  void FailEvery(FileOperation kind, int error);

  const std::vector<Operation>& Operations() const { return operations_; }
  int Count() const { return static_cast<int>(operations_.size()); }
  // The number of operations failed so far.
  int Failures() const;

  platform::Found Find(const std::string& path) override;
  Result<std::unique_ptr<platform::RecordFile>> Open(const std::string& path,
                                                     std::uint8_t mode) override;
  Result<std::unique_ptr<platform::ScratchFile>> CreateScratch(const std::string& path) override;

  // Numbers the next operation and records it; its injected error, or 0.
  // For the files this object returns.
  int Next(FileOperation kind, const std::string& path, std::uint8_t mode = 0);

 private:
  platform::FileSystem& real_;
  int failAt_ = 0;
  int error_ = 0;
  bool fromThenOn_ = false;
  std::optional<FileOperation> failEvery_;
  int failEveryError_ = 0;
  std::vector<Operation> operations_;
};

}  // namespace kestravo::test
