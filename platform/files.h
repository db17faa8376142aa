// Files: the one way the program reaches the disk.
//
// The interface exists so that tests can put a fake or a faulting file store
// in place of the host's. Every failure comes back as a DOS error number
// (platform/dos_error.h); "not there" is an ordinary outcome, never an
// exception.
//
// Open modes are DOS open-mode bytes: bits 0-2 give the access (0 read,
// 1 write, 2 read/write), bits 4-6 the sharing (0 compatibility, 1 deny all,
// 2 deny write). Each host renders sharing its own way (its file layer says
// how), for as long as the file is open: deny write lets others only read,
// deny all lets nobody else in, compatibility leaves the file to everyone.
// A conflicting open held elsewhere makes the open fail with 5, as a DOS
// sharing violation would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos_error.h"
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
  virtual Result<void> Write(std::span<const std::uint8_t> src) = 0;

  // Called with whole records, back to back, count >= 1, at most about
  // 1 MiB of them at a time. The records are valid only during the call.
  // Returns true to go on, false to end the scan there. A plain function,
  // so that a host may leave it at any point when the file fails under it:
  // it must not throw and must own nothing that needs a destructor.
  using RecordVisitor = bool (*)(const std::uint8_t* records, std::size_t count, void* context);
  struct ScanEnd {
    std::size_t cutBytes = 0;  // of a last record cut short; 0 on a record boundary
    bool stopped = false;      // the visitor ended the scan before the file's end
  };
  // Reads the file from the current position to its end and hands every
  // whole record of recordSize bytes to visit, in order, until visit asks
  // to stop. Returns how the scan ended, or a DOS error; records visited
  // before an error have been visited. Afterwards the position is at the end
  // of what was read (when stopped, somewhere behind the last record visited).
  //
  // This one reads with Read() into a buffer of its own; a host may instead
  // hand out the file's bytes where they lie (a mapping of the file).
  virtual Result<ScanEnd> ScanRecords(std::size_t recordSize, RecordVisitor visit, void* context);
  // Releases the file and its lock; a DOS error when the host reports one.
  virtual Result<void> Close() = 0;
};

// A text file being written whole (FileSystem::Replace). Writes are
// buffered; a failure may surface at a later write, at the start of the
// write-out or at the close.
class TextFile {
 public:
  virtual ~TextFile() = default;
  virtual Result<void> Write(std::string_view bytes) = 0;
  // Optional, after the last write: hands over what is buffered and starts
  // writing it out to the disk without waiting for it, so that the closes
  // of several files written one after the other wait for the disk about
  // once (ScratchFile::StartWriteOut). A name written in place is left as it
  // is until the close: before then it still holds the earlier file, as a
  // replaced name does until its rename. A failure is a failed write: the
  // close then returns it.
  virtual Result<void> StartWriteOut() = 0;
  virtual Result<void> Close() = 0;
};

// The host's half of a replacing write (FileSystem::Replace): a scratch file
// of this run beside the file it replaces, which takes that file's place in
// one step at the end. Each step reports its own failure; Replace runs them
// in their order. Where the host cannot replace a name that way (a device,
// a FIFO, a file with other hard links), the steps write the name in place:
// Write writes it, StartWriteOut and Flush bring a regular file's bytes to
// the disk, Rename closes it, Remove closes it and leaves what was written.
class ScratchFile {
 public:
  // Closes the scratch file if it is still open; removes nothing.
  virtual ~ScratchFile() = default;
  // Appends all of bytes, or returns a DOS error.
  virtual Result<void> Write(std::string_view bytes) = 0;
  // Optional, between the writes and Flush: starts writing what was
  // written out to the disk and returns without waiting for it, where the
  // host can (nothing elsewhere); Flush still waits for all of it. A
  // failure is a failed write of the file.
  virtual Result<void> StartWriteOut() = 0;
  // True where the steps write the name in place (above).
  virtual bool WritesInPlace() const { return false; }
  // Brings what was written to the disk, as far as the host does so; a
  // failure is a failed write of the file.
  virtual Result<void> Flush() = 0;
  // Gives the scratch file the permission bits of the file it replaces (a
  // new file keeps those it was created with), closes it and renames it
  // over that file. Afterwards only Remove may be called.
  virtual Result<void> Rename() = 0;
  // Closes the scratch file, if still open, and removes it; a DOS error
  // when it stays.
  virtual Result<void> Remove() = 0;
};

// A file a look found (FileSystem::Find): the file that was under the name
// at that moment, held by the host as that file (its directory and which
// file it was), not by its name. Every Open of it reaches that file, in the
// directory the look reached, or none: when the name has come to mean
// another file, or none, the open fails with 5 and says so. The program
// keeps it from the start-up read of a session file to that file's
// write-back.
class FoundFile {
 public:
  virtual ~FoundFile() = default;
  // Opens the file found, at its start, under a DOS open mode.
  virtual Result<std::unique_ptr<RecordFile>> Open(std::uint8_t mode) = 0;
};

// What FileSystem::Find found under a name: the file, or why there is none.
struct Found {
  // The name the look settled on, for the file's messages and its opens.
  std::string name;
  // Null when there is none.
  std::unique_ptr<FoundFile> file;
  // When there is none: 2 or 3 when nothing is there; else 5 with what is
  // there in the host's words: refused (cause().refused: a link or a name
  // the host does not follow for this run, its reason naming it), or not a
  // regular file (a directory, a device, a FIFO, a file the kernel makes up
  // as it is read).
  Failure why{dos::kFileNotFound};

  // Opens the file found under a DOS open mode; why there is none when
  // there is none.
  Result<std::unique_ptr<RecordFile>> Open(std::uint8_t mode) const;
  bool missing() const {
    return !file && (why.error() == dos::kFileNotFound || why.error() == dos::kPathNotFound);
  }
};

// The file a replacing write would replace, as one look found it
// (FileSystem::FindTarget): the steps of a bulletin's write on it, each
// with the contract of the FileSystem call of its name.
class ReplaceTarget {
 public:
  virtual ~ReplaceTarget() = default;
  virtual bool RefreshIfUnchanged(std::string_view bytes) = 0;
  // Once; after it, the target has served.
  virtual Result<std::unique_ptr<ScratchFile>> CreateScratch() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Looks for a file the program reads (and may write back): path itself
  // when something is there, else the single entry of its directory that
  // matches its last component without regard to case, else path as it
  // stands. Hidden and read-only files count; a directory does not.
  virtual Found Find(const std::string& path) = 0;
  // Find(path) and an open of what it found, in one step: the failure of
  // the look or of the open.
  virtual Result<std::unique_ptr<RecordFile>> Open(const std::string& path, std::uint8_t mode);

  // Looks at the file a replacing write of path would replace, for the
  // steps that follow on that very look: RefreshIfUnchanged, then
  // CreateScratch (ReplaceTarget). A DOS error when the look fails as
  // CreateScratch would (3 for a missing directory, 5 for a refused link).
  // By default the target's steps are RefreshIfUnchanged(path, ...) and
  // CreateScratch(path) of this file system, each looking for itself.
  virtual Result<std::unique_ptr<ReplaceTarget>> FindTarget(const std::string& path);

  // Starts a replacing write of path: an empty scratch file of this run
  // (its name the host's choice, ScratchFileName's shape) in the directory
  // of the file that path names at the end of its symbolic links, or,
  // where a name cannot be replaced whole, path itself opened for writing
  // in place. A DOS error when it cannot be started (3 for a missing
  // directory, 5 where the run may not write the file, 150 for a read-only
  // disk); nothing then changed.
  virtual Result<std::unique_ptr<ScratchFile>> CreateScratch(const std::string& path) = 0;

  // True when path already holds exactly `bytes`, in a file that a
  // replacement would leave with the owner, group and permission bits it
  // has: its times are then brought up to now, as a replacement's new file
  // would have them, and nothing else changes. False, with nothing changed,
  // in every other case (a file the run may not change among them); the
  // caller then replaces the file. By default always false.
  virtual bool RefreshIfUnchanged(const std::string& path, std::string_view bytes);

  // Writes path whole or not at all. The text file buffers what it is
  // given and goes to the scratch file of CreateScratch; its
  // StartWriteOut, where called, writes out and starts the write-out, its
  // Close writes out what is left, flushes and renames. When a step fails, or the text file is
  // destroyed before a successful Close, the scratch file is removed and
  // the file it would have replaced stays exactly as it was; a Close that
  // failed returns the first failure. Readers of path see the earlier file
  // or the new one, never a part of either.
  Result<std::unique_ptr<TextFile>> Replace(const std::string& path);
  // The same for the target a look found.
  static Result<std::unique_ptr<TextFile>> Replace(ReplaceTarget& target);
};

// The name of a run's scratch file for the file `base` (a name without a
// directory): a hidden name (no reader of bulletins takes it for one) that
// holds the host name and the process id, so that a run can tell its
// host's leftovers from other machines' over a network file system, and a
// part `unique` that tells apart the names one process tries (the host's
// choice: random where it can, so that nobody can take the names first).
//   ScratchFileName("KESTRAVO.ASC", "bbs1", 4711, "9f0c")
//     == ".KESTRAVO.ASC.bbs1.4711.9f0c.tmp"
std::string ScratchFileName(std::string_view base, std::string_view host, long processId,
                            std::string_view unique);

// A machine's name as the host part of a scratch name, the same rule on
// every host: ASCII letters, digits, "-", "_" and "." kept, any other byte
// "_", at most 64 characters; "host" for an empty name.
std::string HostNamePart(std::string_view name);

std::unique_ptr<FileSystem> MakeHostFileSystem();

}  // namespace kestravo::platform
