// Files: the one way the program reaches the disk.
//
// The interface exists so that tests can put a fake or a faulting file store
// in place of the host's. Every failure comes back as a DOS error number
// (platform/dos_error.h); "not there" is an ordinary outcome, never an
// exception.
//
// Open modes are DOS open-mode bytes: bits 0-2 give the access (0 read,
// 1 write, 2 read/write), bits 4-6 the sharing (0 compatibility, 1 deny all,
// 2 deny write). The host renders sharing as an advisory whole-file lock that
// lives as long as the open file: deny write takes a shared lock, deny all an
// exclusive one, compatibility none. A conflicting lock held elsewhere makes
// the open fail with 5, as a DOS sharing violation would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kestravo::platform {

inline constexpr std::uint8_t kOpenRead = 0x00;
inline constexpr std::uint8_t kOpenReadWrite = 0x02;
inline constexpr std::uint8_t kShareCompat = 0x00;
inline constexpr std::uint8_t kShareDenyAll = 0x10;
inline constexpr std::uint8_t kShareDenyWrite = 0x20;
inline constexpr std::uint8_t kAccessMask = 0x07;
inline constexpr std::uint8_t kShareMask = 0x70;

// An open file of fixed-size records. Closing is explicit so that its result
// can be checked; a file destroyed unclosed is closed silently.
class RecordFile {
 public:
  virtual ~RecordFile() = default;
  // Fills dst from the current position; returns fewer bytes only at the end
  // of the file, 0 at its end, or a DOS error.
  virtual Result<std::size_t> Read(std::span<std::uint8_t> dst) = 0;
  // Writes all of src at the current position, or returns a DOS error.
  virtual Result<bool> Write(std::span<const std::uint8_t> src) = 0;
  // True when the current position is at or past the file's size.
  virtual Result<bool> AtEnd() = 0;

  // Called with whole records, back to back, count >= 1. The records are
  // valid only during the call. A plain function, so that a host may leave
  // it at any point when the file fails under it: it must not throw and
  // must own nothing that needs a destructor.
  using RecordVisitor = void (*)(const std::uint8_t* records, std::size_t count, void* context);
  // Reads the file from the current position to its end and hands every
  // whole record of recordSize bytes to visit, in order. Returns the number
  // of bytes of a last record cut short (0 when the file ends on a record
  // boundary), or a DOS error; records visited before an error have been
  // visited. Afterwards the position is at the end of what was read.
  //
  // This one reads with Read() into a buffer of its own; a host may instead
  // hand out the file's bytes where they lie (a mapping of the file).
  virtual Result<std::size_t> ScanRecords(std::size_t recordSize, RecordVisitor visit,
                                          void* context);
  // Releases the file and its lock; a DOS error when the host reports one.
  virtual Result<bool> Close() = 0;
};

// A text file being written. Writes are buffered; a failure may surface at a
// later write or at the close.
class TextFile {
 public:
  virtual ~TextFile() = default;
  virtual Result<bool> Write(std::string_view bytes) = 0;
  virtual Result<bool> Close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The name to use for a file the program reads: path itself when it exists,
  // else the single entry of its directory that matches its last component
  // without regard to case, else path unchanged.
  virtual std::string ResolveName(const std::string& path) = 0;
  // True when path names an existing file that is not a directory; hidden
  // and read-only files count.
  virtual bool IsExistingFile(const std::string& path) = 0;
  // Opens an existing file at its start under a DOS open mode.
  virtual Result<std::unique_ptr<RecordFile>> Open(const std::string& path, std::uint8_t mode) = 0;
  // Creates path, or truncates it when it exists, for writing.
  virtual Result<std::unique_ptr<TextFile>> Create(const std::string& path) = 0;
};

std::unique_ptr<FileSystem> MakeHostFileSystem();

}  // namespace kestravo::platform
