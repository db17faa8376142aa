// The host file layer on Windows.
//
// Sharing modes are Windows' own, which are DOS's: deny write opens with
// FILE_SHARE_READ, deny all with no sharing, compatibility with
// FILE_SHARE_READ | FILE_SHARE_WRITE. An open that another open's sharing
// refuses fails at once with a sharing violation (32), which is DOS error 5
// held by another program; the caller decides whether to try again. Access
// denied on a file that is there is DOS error 5 too, but the file's
// permissions, not a lock. Names are case-insensitive
// natively, so a name is used as it stands.
//
// Record files must be disk files: a device name (CON, NUL, COM1, a pipe)
// in place of a user or session file would block the run or feed it endless
// bytes, so such a name, or a directory, counts as no existing file: it is
// there but not a regular file, and an open of it is refused (5).
//
// Bulletins are replaced whole: written under a scratch name of the run in
// the directory of the file they replace, flushed (FlushFileBuffers: the
// data on the disk), then moved over it with MoveFileExW
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH: the move returns
// once it is on the disk too), so that a power cut leaves the earlier
// bulletin or the new one, whole. A session file written back is flushed
// before its close. A failed flush is a failed write of the file. While
// another node holds the
// bulletin open (reading it, or replacing it itself), the move is refused;
// it is retried for about two seconds before the run gives up. A name that
// is no disk file, or a file with other hard links, is written in place. A
// read-only bulletin is not replaced (5), as it would not be written.
#include "platform/files.h"
#include "platform/path.h"
#include "platform/scan_by_reads.h"
#include "platform/scratch_file.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/dos_error.h"
#include "platform/win32/win32_calls.h"

namespace kestravo::platform {
namespace {

using win32::Cause;
using win32::Handle;
using win32::Operation;

constexpr int kMoveAttempts = 100;
constexpr DWORD kMoveRetryMs = 20;
constexpr int kScratchAttempts = 100;
// The bytes of a record file's scan read at a time (whole records).
constexpr std::size_t kSequentialReadBytes = std::size_t{1} << 20;

class HostRecordFile final : public RecordFile {
 public:
  explicit HostRecordFile(Handle file) : file_(std::move(file)) {}

  Result<std::size_t> Read(std::span<std::uint8_t> dst) override {
    if (!file_.open()) return Failure(dos::kFileNotOpen);
    std::size_t done = 0;
    while (done < dst.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(dst.size() - done, 1U << 30));
      DWORD got = 0;
      if (!::ReadFile(file_.get(), dst.data() + done, chunk, &got, nullptr)) {
        return win32::LastCallFailure("ReadFile", Operation::kRead);
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  // Large sequential reads of whole records: with the file opened for a
  // sequential scan, the cache manager reads ahead in large pieces too.
  Result<ScanEnd> ScanRecords(std::size_t recordSize, RecordVisitor visit,
                              void* context) override {
    if (!file_.open()) return Failure(dos::kFileNotOpen);
    return ScanByReads(*this, recordSize, visit, context, kSequentialReadBytes);
  }

  Result<void> Write(std::span<const std::uint8_t> src) override {
    if (!file_.open()) return Failure(dos::kFileNotOpen);
    written_ = true;
    return win32::WriteAll(file_.get(),
                           std::string_view(reinterpret_cast<const char*>(src.data()), src.size()));
  }

  // A file written to is on the disk before it is closed.
  Result<void> Close() override {
    if (file_.open() && written_ && !::FlushFileBuffers(file_.get())) {
      const Failure flush = win32::LastCallFailure("FlushFileBuffers", Operation::kWrite);
      (void)file_.Close();
      return flush;
    }
    return file_.Close();
  }

 private:
  Handle file_;
  bool written_ = false;
};

// The open file under a scratch file (Base: ScratchOpenFile, or
// ScratchNames for one that replaces): a handle, flushed before the close
// where it is a disk file (a device has nothing to flush).
template <typename Base>
class ScratchHandle : public Base {
 public:
  explicit ScratchHandle(Handle file)
      : file_(std::move(file)), disk_(::GetFileType(file_.get()) == FILE_TYPE_DISK) {}

  bool IsOpen() const final { return file_.open(); }
  Result<void> WriteBytes(std::string_view bytes) final {
    return win32::WriteAll(file_.get(), bytes);
  }
  Result<void> WaitWrittenOut() final {
    if (disk_ && !::FlushFileBuffers(file_.get())) {
      return win32::LastCallFailure("FlushFileBuffers", Operation::kWrite);
    }
    return {};
  }
  Result<void> CloseFile() final { return file_.Close(Operation::kWrite); }

 private:
  Handle file_;
  bool disk_;
};

// A scratch file of this run, moved over its target at the end.
class HostScratchNames final : public ScratchHandle<ScratchNames> {
 public:
  HostScratchNames(Handle file, std::wstring scratch, std::wstring target)
      : ScratchHandle(std::move(file)), scratch_(std::move(scratch)), target_(std::move(target)) {}

  Result<Placed> PlaceOverTarget() override {
    for (int attempt = 0;; ++attempt) {
      if (::MoveFileExW(scratch_.c_str(), target_.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Placed::kRenamed;
      }
      const DWORD error = ::GetLastError();
      const bool held =
          win32::ErrorIs(error, Cause::kHeldElsewhere) || win32::ErrorIs(error, Cause::kNotPermitted);
      if (!held || attempt + 1 >= kMoveAttempts) {
        return win32::FailureOf(error, "MoveFileExW", Operation::kRename);
      }
      ::Sleep(kMoveRetryMs);
    }
  }

  Result<void> RemoveScratchName() override {
    if (!::DeleteFileW(scratch_.c_str()) && !win32::LastCallFailedWith(Cause::kFileMissing)) {
      return win32::LastCallFailure("DeleteFileW", Operation::kRemove);
    }
    return {};
  }

 private:
  std::wstring scratch_;
  std::wstring target_;
};

Result<std::unique_ptr<ScratchFile>> WriteInPlace(const std::wstring& target) {
  Handle file(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.open()) return win32::LastCallFailure("CreateFileW", Operation::kOpen);
  return InPlaceScratch(std::make_unique<ScratchHandle<ScratchOpenFile>>(std::move(file)));
}

// This machine's name as a part of a file name (HostNamePart).
std::string HostName() {
  char buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof buffer;
  if (!::GetComputerNameA(buffer, &size)) return HostNamePart({});
  return HostNamePart(std::string_view(buffer, size));
}

// Opens path only to look at it; none when it cannot be opened.
Handle OpenToLook(const std::wstring& path) {
  return Handle(::CreateFileW(path.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

Failure NotARegularFile() {
  return Failure(dos::kAccessDenied, HostCause{nullptr, 0, "not a regular file", false, false});
}

Failure Refused(const char* reason) {
  return Failure(dos::kAccessDenied, HostCause{nullptr, 0, reason, true, false});
}

// Which file a handle is open on: its volume and its file index.
struct FileId {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileId&) const = default;
};

bool IdOf(HANDLE file, FileId& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return false;
  id = FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// A file Find found: its name and its file ID (the volume and the file
// index, which on NTFS holds a sequence number: a file made later under the
// same index has another). Nothing is held open between the look and the
// opens, so that the BBS may still replace or remove the file meanwhile.
// Every open is by the name again, and kept only when it reached the file
// of that ID.
class HostFoundFile final : public FoundFile {
 public:
  HostFoundFile(std::wstring path, FileId id) : path_(std::move(path)), id_(id) {}

  Result<std::unique_ptr<RecordFile>> Open(std::uint8_t mode) override {
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    switch (mode & kAccessMask) {
      case 0: access = GENERIC_READ; break;
      case 1: access = GENERIC_WRITE; break;
      default: break;
    }
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    switch (mode & kShareMask) {
      case kShareDenyAll: share = 0; break;
      case kShareDenyWrite: share = FILE_SHARE_READ; break;
      default: break;
    }
    const char* changed = openedBefore_ ? "no longer the file read at the start"
                                        : "changed while it was opened";
    const DWORD attributes = ::GetFileAttributesW(path_.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return openedBefore_ ? Refused(changed) : NotARegularFile();
    }
    // A file opened only to be read is read from start to end (the user
    // file's tally).
    const DWORD flags = access == GENERIC_READ ? FILE_FLAG_SEQUENTIAL_SCAN : FILE_ATTRIBUTE_NORMAL;
    Handle file(::CreateFileW(path_.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!file.open()) {
      if (openedBefore_ && win32::LastCallFailedWith(Cause::kFileMissing)) return Refused(changed);
      return win32::LastCallFailure("CreateFileW", Operation::kOpen);
    }
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return NotARegularFile();
    FileId id;
    if (IdOf(file.get(), id) && !(id == id_)) return Refused(changed);
    openedBefore_ = true;
    return std::unique_ptr<RecordFile>(std::make_unique<HostRecordFile>(std::move(file)));
  }

 private:
  std::wstring path_;
  FileId id_;
  bool openedBefore_ = false;
};

class HostFileSystem final : public FileSystem {
 public:
  // Names are case-insensitive natively: a name is used as it stands.
  Found Find(const std::string& path) override {
    DWORD missing = 0;
    return Look(path, missing);
  }

  // Nothing there is said in the open's words.
  Result<std::unique_ptr<RecordFile>> Open(const std::string& path, std::uint8_t mode) override {
    DWORD missing = 0;
    const Found found = Look(path, missing);
    if (missing != 0) return win32::FailureOf(missing, "CreateFileW", Operation::kOpen);
    return found.Open(mode);
  }

 private:
  // Find's look; missing: the host's error when nothing is there, else 0.
  static Found Look(const std::string& path, DWORD& missing) {
    Found found;
    found.name = path;
    const std::wstring wide = win32::Widen(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        missing = error;
        found.why = Failure(win32::DosErrorOf(error, Operation::kOpen));
      } else {
        found.why = win32::FailureOf(error, "GetFileAttributesW", Operation::kOpen);
      }
      return found;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      found.why = NotARegularFile();
      return found;
    }
    const Handle look = OpenToLook(wide);
    if (!look.open()) {
      found.why = win32::LastCallFailure("CreateFileW", Operation::kOpen);
      return found;
    }
    FileId id;
    if (::GetFileType(look.get()) != FILE_TYPE_DISK || !IdOf(look.get(), id)) {
      found.why = NotARegularFile();
      return found;
    }
    found.file = std::make_unique<HostFoundFile>(wide, id);
    return found;
  }

 public:

  Result<std::unique_ptr<ScratchFile>> CreateScratch(const std::string& path) override {
    const std::wstring target = win32::Widen(path);
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists) {
      const DWORD error = ::GetLastError();
      if (!win32::ErrorIs(error, Cause::kFileMissing)) {
        return win32::FailureOf(error, "GetFileAttributesW", Operation::kOpen);
      }
    }
    if (exists) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return NotARegularFile();
      // A read-only file is one the run may not replace.
      if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return win32::FailureOf(ERROR_ACCESS_DENIED, "GetFileAttributesW", Operation::kOpen);
      }
      const Handle look = OpenToLook(target);
      BY_HANDLE_FILE_INFORMATION info{};
      if (!look.open() || ::GetFileType(look.get()) != FILE_TYPE_DISK ||
          (::GetFileInformationByHandle(look.get(), &info) && info.nNumberOfLinks > 1)) {
        return WriteInPlace(target);
      }
    }
    const SplitPath split = Split(path, kWindowsPaths);
    const std::string dir(split.directory);
    const std::string base(split.name);
    for (int attempt = 0; attempt < kScratchAttempts; ++attempt) {
      const std::wstring scratch = win32::Widen(
          dir + ScratchFileName(base, HostName(), static_cast<long>(::GetCurrentProcessId()),
                                std::to_string(attempt)));
      Handle file(::CreateFileW(scratch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file.open()) {
        const DWORD error = ::GetLastError();
        // Taken: the leftover of a run that had this process id and did not
        // end. It is not this run's to remove.
        if (win32::ErrorIs(error, Cause::kNameTaken)) continue;
        if (exists && win32::ErrorIs(error, Cause::kNotPermitted)) return WriteInPlace(target);
        // A missing name in a create is its directory.
        if (win32::ErrorIs(error, Cause::kFileMissing)) {
          return Failure(dos::kPathNotFound,
                         win32::FailureOf(error, "CreateFileW", Operation::kOpen).cause());
        }
        return win32::FailureOf(error, "CreateFileW", Operation::kOpen);
      }
      return ReplacingScratch(std::make_unique<HostScratchNames>(std::move(file), scratch, target));
    }
    return Failure(dos::kAccessDenied);
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakeHostFileSystem() { return std::make_unique<HostFileSystem>(); }

}  // namespace kestravo::platform
