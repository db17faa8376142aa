// The in-memory file store; see memory_files.h.
#include "tests/doubles/memory_files.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

#include "platform/dos_error.h"

namespace kestravo::test {
namespace {

using platform::kAccessMask;
using platform::kShareDenyAll;
using platform::kShareDenyWrite;
using platform::kShareMask;

// The directory part of a path: "" for a bare name, "/" for a name in the
// root, else everything before the last "/".
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  // The root keeps its slash, since cutting at 0 would give "", the current directory. "/" is thus
  // its own directory, as "" is, and a walk upwards comes to rest at one of the two.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values other than EOF, which a plain char can
           // hold for bytes above 127; hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Access bits 1: write only (the interface names only read and read/write).
constexpr std::uint8_t kOpenWriteOnly = 0x01;

// What one open file holds on its node. The open file remembers it, so that the release undoes
// just what was taken.
enum class Lock { kNone, kShared, kExclusive };

// Takes the lock an open mode's sharing asks for, or says why not (5).
int TakeLock(MemoryFileSystem::Node& node, Lock lock) {
  switch (lock) {
    case Lock::kNone: return 0;
    case Lock::kShared:
      if (node.exclusiveLock) return dos::kAccessDenied;
      ++node.sharedLocks;
      return 0;
    case Lock::kExclusive:
      // An exclusive lock needs the node free of both kinds. A refusal changes nothing on the
      // node, so a failed open has nothing to give back.
      if (node.exclusiveLock || node.sharedLocks > 0) return dos::kAccessDenied;
      node.exclusiveLock = true;
      return 0;
  }
  return 0;
}

// Call it once for each lock taken: a second release would bring sharedLocks below zero or clear
// another file's exclusive lock.
void ReleaseLock(MemoryFileSystem::Node& node, Lock lock) {
  if (lock == Lock::kShared) --node.sharedLocks;
  if (lock == Lock::kExclusive) node.exclusiveLock = false;
}

// An open file shares ownership of its node. It goes on reading and writing those bytes after
// AddFile or a rename has put another node under the name.
class MemoryRecordFile final : public platform::RecordFile {
 public:
  // The lock has already been taken by Open; from here on this object owes its release.
  MemoryRecordFile(std::shared_ptr<MemoryFileSystem::Node> node, std::uint8_t access, Lock lock)
      : node_(std::move(node)), access_(access), lock_(lock) {}
  // Covers a file destroyed unclosed. Close leaves node_ null, so the lock is not released twice.
  ~MemoryRecordFile() override {
    if (node_) ReleaseLock(*node_, lock_);
  }
  // A copy would release the same lock a second time.
  MemoryRecordFile(const MemoryRecordFile&) = delete;
  MemoryRecordFile& operator=(const MemoryRecordFile&) = delete;

  Result<std::size_t> Read(std::span<std::uint8_t> dst) override {
    if (!node_) return Failure(dos::kFileNotOpen);
    if (access_ == kOpenWriteOnly) return Failure(dos::kBadHandle);
    const MemoryFileSystem::Bytes& bytes = node_->bytes;
    // At the end this is 0, so the read succeeds with no bytes instead of failing. With 10 bytes,
    // position 8 and room for 4, n is 2.
    const std::size_t available = position_ < bytes.size() ? bytes.size() - position_ : 0;
    const std::size_t n = std::min(dst.size(), available);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position_), n, dst.begin());
    position_ += n;
    return n;
  }

  Result<void> Write(std::span<const std::uint8_t> src) override {
    if (!node_) return Failure(dos::kFileNotOpen);
    if (access_ == platform::kOpenRead) return Failure(dos::kBadHandle);
    MemoryFileSystem::Bytes& bytes = node_->bytes;
    // Only a write past the end grows the file: 8 bytes at position 4 of a 10-byte file make it
    // 12, while 2 bytes at 0 leave it at 10. The resize may move the storage, so the iterator for
    // the copy is taken after it.
    if (bytes.size() < position_ + src.size()) bytes.resize(position_ + src.size(), 0);
    std::copy(src.begin(), src.end(), bytes.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ += src.size();
    return {};
  }

  Result<void> Close() override {
    if (!node_) return Failure(dos::kFileNotOpen);
    // The release needs the node, so it comes before the reset that marks the file closed.
    ReleaseLock(*node_, lock_);
    node_.reset();
    return {};
  }

 private:
  std::shared_ptr<MemoryFileSystem::Node> node_;  // null once closed
  std::uint8_t access_;
  Lock lock_;
  std::size_t position_ = 0;
};

}  // namespace

// A scratch file of the store: a file of its own under its scratch name.
class MemoryFileSystem::Scratch final : public platform::ScratchFile {
 public:
  Scratch(MemoryFileSystem& store, std::string scratch, std::string target)
      : store_(store), scratch_(std::move(scratch)), target_(std::move(target)) {}

  Result<void> Write(std::string_view bytes) override {
    if (closed_) return Failure(dos::kFileNotOpen);
    // The scratch file is looked up by name at each write, and the bytes go to its end; it keeps
    // no position.
    const auto it = store_.files_.find(scratch_);
    if (it == store_.files_.end()) return Failure(dos::kDiskWrite);
    it->second->bytes.insert(it->second->bytes.end(), bytes.begin(), bytes.end());
    return {};
  }
  Result<void> StartWriteOut() override {
    if (closed_) return Failure(dos::kFileNotOpen);
    return {};
  }
  Result<void> Flush() override {
    if (closed_) return Failure(dos::kFileNotOpen);
    return {};
  }
  Result<void> Rename() override {
    if (closed_) return Failure(dos::kFileNotOpen);
    // Set before the outcome is known: after a rename that failed, Write and a second Rename
    // answer 103 as well.
    closed_ = true;
    // extract takes the entry out of the map with its node, so the scratch name vanishes and no
    // bytes are copied.
    auto node = store_.files_.extract(scratch_);
    if (node.empty()) return Failure(dos::kFileNotFound);
    // The target name gets another node; the earlier node is not written to. That is why open
    // files keep the old bytes and why a FoundNode notices the change.
    store_.files_[target_] = std::move(node.mapped());
    renamed_ = true;
    return {};
  }
  // closed_ is not checked, so a removal can follow a failed rename. Only a completed rename
  // refuses it, since the scratch name is then gone.
  Result<void> Remove() override {
    closed_ = true;
    if (renamed_) return Failure(dos::kFileNotOpen);
    store_.files_.erase(scratch_);
    return {};
  }

 private:
  MemoryFileSystem& store_;
  std::string scratch_;
  std::string target_;
  bool closed_ = false;
  bool renamed_ = false;
};

void MemoryFileSystem::AddFile(const std::string& path, std::span<const std::uint8_t> bytes,
                               bool readOnly) {
  // Walks up until it meets a known directory: "/d/e/F" adds "/d/e" and "/d" and stops at "/". The
  // loop ends because "" and "/" are in the set from the start.
  for (std::string dir = DirectoryOf(path); !directories_.contains(dir); dir = DirectoryOf(dir)) {
    directories_.insert(dir);
  }
  // A new node even when the name is taken: files open on the earlier one keep its bytes and
  // locks, and this one starts unlocked.
  auto node = std::make_shared<Node>();
  node->bytes.assign(bytes.begin(), bytes.end());
  node->readOnly = readOnly;
  files_[path] = std::move(node);
}

void MemoryFileSystem::AddDirectory(const std::string& path) {
  for (std::string dir = path; !directories_.contains(dir); dir = DirectoryOf(dir)) {
    directories_.insert(dir);
  }
}

std::optional<MemoryFileSystem::Bytes> MemoryFileSystem::FileBytes(const std::string& path) const {
  const auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second->bytes;
}

std::vector<std::string> MemoryFileSystem::FileNames() const {
  std::vector<std::string> names;
  for (const auto& [name, node] : files_) names.push_back(name);
  return names;
}

// Counts the locks on the node the name holds now. Locks on a node since replaced under that name
// are not seen here.
int MemoryFileSystem::SharedLocks(const std::string& path) const {
  const auto it = files_.find(path);
  return it == files_.end() ? 0 : it->second->sharedLocks;
}

bool MemoryFileSystem::ExclusiveLock(const std::string& path) const {
  const auto it = files_.find(path);
  return it != files_.end() && it->second->exclusiveLock;
}

bool MemoryFileSystem::DirectoryExists(const std::string& directory) const {
  return directories_.contains(directory) || directory == ".";
}

// Only directories count, so a path that goes through a file, such as "FILE/F", gives 3 too.
int MemoryFileSystem::PathError(const std::string& path) const {
  return DirectoryExists(DirectoryOf(path)) ? 0 : dos::kPathNotFound;
}

std::string MemoryFileSystem::ResolveName(const std::string& path) const {
  // An exact name wins, however many others differ from it only in case.
  if (files_.contains(path) || directories_.contains(path)) return path;
  const std::string dir = DirectoryOf(path);
  const std::string base = BaseOf(path);
  std::vector<std::string> matches;
  for (const auto& [name, node] : files_) {
    if (DirectoryOf(name) == dir && SameIgnoringCase(BaseOf(name), base)) matches.push_back(name);
  }
  for (const std::string& name : directories_) {
    // "" and "/" are their own directory and must not be taken for entries of themselves.
    // Directories are gathered along with files, so a file and a directory that differ only in
    // case count as two matches.
    if (name != dir && DirectoryOf(name) == dir && SameIgnoringCase(BaseOf(name), base)) {
      matches.push_back(name);
    }
  }
  return matches.size() == 1 ? matches.front() : path;
}

// A file Find found: its node, while the store holds it under that name.
class MemoryFileSystem::FoundNode final : public platform::FoundFile {
 public:
  FoundNode(MemoryFileSystem& store, std::string name, std::shared_ptr<Node> node)
      : store_(store), name_(std::move(name)), node_(std::move(node)) {}

  // An open of the name, once the name is seen to hold the node found.
  Result<std::unique_ptr<platform::RecordFile>> Open(std::uint8_t mode) override {
    const auto it = store_.files_.find(name_);
    // Compares nodes, not bytes: a replacement with the same contents is refused too. Holding
    // node_ keeps the found node alive, so a new one cannot turn up at its address.
    if (it == store_.files_.end() || it->second != node_) {
      return Failure(dos::kAccessDenied,
                     HostCause{nullptr, 0, "no longer the file read at the start", true, false});
    }
    return store_.Open(name_, mode);
  }

 private:
  MemoryFileSystem& store_;
  std::string name_;
  std::shared_ptr<Node> node_;
};

Result<std::unique_ptr<platform::RecordFile>> MemoryFileSystem::Open(const std::string& path,
                                                                     std::uint8_t mode) {
  using R = Result<std::unique_ptr<platform::RecordFile>>;
  // Checked before the name itself, so that a missing directory gives 3 and not the 2 of a missing
  // file.
  if (const int error = PathError(path)) return Failure(error);
  if (directories_.contains(path)) return Failure(dos::kAccessDenied);
  const auto it = files_.find(path);
  if (it == files_.end()) return Failure(dos::kFileNotFound);
  Node& node = *it->second;
  const auto access = static_cast<std::uint8_t>(mode & kAccessMask);
  if (access != platform::kOpenRead && node.readOnly) return Failure(dos::kAccessDenied);
  const int sharing = mode & kShareMask;
  const Lock lock = sharing == kShareDenyAll     ? Lock::kExclusive
                    : sharing == kShareDenyWrite ? Lock::kShared
                                                 : Lock::kNone;
  // The lock comes after the other checks, so an open they refuse leaves no lock behind.
  if (const int error = TakeLock(node, lock)) return Failure(error);
  return R(std::make_unique<MemoryRecordFile>(it->second, access, lock));
}

platform::Found MemoryFileSystem::Find(const std::string& path) {
  platform::Found found;
  // The name is filled in whatever follows, so a caller has one to report or create even when no
  // file was found.
  found.name = ResolveName(path);
  if (const int error = PathError(found.name)) {
    found.why = Failure(error);
  } else if (directories_.contains(found.name)) {
    found.why = Failure(dos::kAccessDenied, HostCause{nullptr, 0, "not a regular file", false, false});
  } else if (const auto it = files_.find(found.name); it != files_.end()) {
    // When nothing is there, neither file nor why is set, and the result keeps the defaults of
    // platform::Found. The contract tests expect those to read as missing, error 2.
    found.file = std::make_unique<FoundNode>(*this, found.name, it->second);
  }
  return found;
}

}  // namespace kestravo::test

namespace kestravo::test {

Result<std::unique_ptr<platform::ScratchFile>> MemoryFileSystem::CreateScratch(
    const std::string& path) {
  using R = Result<std::unique_ptr<platform::ScratchFile>>;
  if (const int error = PathError(path)) return Failure(error);
  if (directories_.contains(path)) return Failure(dos::kAccessDenied);
  const auto it = files_.find(path);
  // Refused before a scratch file is made, because Rename does not look at the target's read-only
  // mark.
  if (it != files_.end() && it->second->readOnly) return Failure(dos::kAccessDenied);
  const auto slash = path.rfind('/');
  const std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  // Attempts count up until a name is free: two replacements of "/d/B" at once get
  // "/d/.B.memory.1.0.tmp" and "/d/.B.memory.1.1.tmp". The store is finite, so the loop ends.
  for (int attempt = 0;; ++attempt) {
    const std::string scratch =
        prefix + platform::ScratchFileName(BaseOf(path), "memory", 1, std::to_string(attempt));
    if (files_.contains(scratch) || directories_.contains(scratch)) continue;
    // Entered at once, empty, so that the next CreateScratch finds the name taken.
    files_[scratch] = std::make_shared<Node>();
    return R(std::make_unique<Scratch>(*this, scratch, path));
  }
}

}  // namespace kestravo::test
