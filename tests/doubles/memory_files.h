// A file store in memory with the host file layer's contracts, for tests and
// fuzz targets that want files without a disk.
//
// It keeps what platform/files.h promises and the host implementation does:
//   - Find: the path itself when a file or directory of that name is
//     there, else the one entry of its directory that matches the last
//     component without regard to case, else the path unchanged (two
//     matches: neither is taken); a found file for a file, never for a
//     directory (5, not a regular file); 2 for a missing file, 3 for a
//     missing directory on the way. Every Open of a found file reaches
//     that file while the name holds it, else 5, no longer the file read.
//   - Open: 2 for a missing file, 3 for a missing directory on the way, 5 for
//     a directory, for write access to a read-only file, and for a lock
//     conflict; deny write takes a shared lock and deny all an exclusive one,
//     compatibility none; locks conflict between any two open files, as the
//     host's open file description locks do, and go with the close or with
//     the destruction of the open file.
//   - Read fills from the position and returns fewer bytes only at the end;
//     Write writes all of its bytes at the position and grows the file; a
//     read of a file opened for writing only, or a write of one opened for
//     reading only, is 6; any operation after Close is 103.
//   - CreateScratch (and so Replace) makes a new file of the store under
//     the scratch name ScratchFileName gives (host "memory", process 1) in
//     the target's directory, the next attempt when that name is taken (3
//     for a missing directory, 5 for a directory or a read-only target).
//     Until the rename the target keeps its bytes, and an open file of it
//     keeps them after it too, as an open file keeps the replaced inode on
//     the host; Rename puts the scratch file in the target's place in one
//     step, Remove takes it away, StartWriteOut and Flush do nothing. The
//     store has no links or devices, so nothing is written in place.
//
// Directories: "" (the current directory) and "/" are always there; AddFile
// adds the directories on a file's path, AddDirectory adds one more.
//
//   MemoryFileSystem files;
//   files.AddFile("/bbs/USERS.DAT", bytes);
//   ... code under test ...
//   EXPECT_EQ(*files.FileBytes("KESTRAVO.ASC"), expected);
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"

namespace kestravo::test {

class MemoryFileSystem : public platform::FileSystem {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // Stores a file (replacing one of the same name) and the directories on
  // its path.
  void AddFile(const std::string& path, std::span<const std::uint8_t> bytes, bool readOnly = false);
  void AddDirectory(const std::string& path);
  // The bytes of a file, or nothing when there is no such file.
  std::optional<Bytes> FileBytes(const std::string& path) const;
  // The names of every file in the store, in order.
  std::vector<std::string> FileNames() const;
  // The locks open files hold on a file now: shared and exclusive.
  int SharedLocks(const std::string& path) const;
  bool ExclusiveLock(const std::string& path) const;

  platform::Found Find(const std::string& path) override;
  Result<std::unique_ptr<platform::RecordFile>> Open(const std::string& path,
                                                     std::uint8_t mode) override;
  Result<std::unique_ptr<platform::ScratchFile>> CreateScratch(const std::string& path) override;

  // One stored file; open files share it with the store.
  struct Node {
    Bytes bytes;
    bool readOnly = false;
    int sharedLocks = 0;
    bool exclusiveLock = false;
  };

 private:
  class Scratch;
  class FoundNode;

  // The name Find settles on for path.
  std::string ResolveName(const std::string& path) const;

  bool DirectoryExists(const std::string& directory) const;
  // 0 when the directories on the way to path exist, else 3.
  int PathError(const std::string& path) const;

  std::map<std::string, std::shared_ptr<Node>> files_;
  std::set<std::string> directories_{"", "/"};
};

}  // namespace kestravo::test
