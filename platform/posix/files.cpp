// The host file layer on POSIX.
//
// Every name is walked one component at a time from directory descriptors
// (posix/path_walk.h), and opened relative to the directory the walk
// reached, never by its path again: another account's link is followed
// only to that account's own files, and a directory swapped meanwhile
// cannot redirect an open. A path opened a second time (a session file's
// write-back) reaches the very file the first open reached, or nothing.
// The calls the program makes on a name one after the other (resolve it,
// ask whether it is a file, open it) share one walk, and the open checks
// that what it opened is the file that walk found.
//
// Sharing modes are open file description locks (F_OFD_SETLK) taken right
// after the open: they belong to the open file, not to the process, so they
// are not lost when some other descriptor of the same file is closed, and
// they go with the close. A lock another process holds makes the open fail
// at once, as a DOS sharing violation would; the caller decides whether to
// try again.
//
// Bulletins are replaced whole: written under a scratch name of the run in
// the directory of the file they replace (a name with a random part, so
// that nobody can take it first), waited for until its data is on the disk
// (posix/durable.cpp), then renamed over it, so a reader (another node, a
// BBS showing the bulletin to a caller), and the board after a power cut,
// sees the earlier file or the new one and never a part of either, and a
// failed write leaves the earlier file as it was. rename is atomic for readers on local file
// systems and on NFS and SMB alike. A bulletin that already holds every
// byte the run would write is not replaced: its times are set, which is
// all a reader could tell of a replacement by the same text.
//
// Record files must be regular files: a FIFO or a device in place of a user
// or session file would block the run or feed it endless bytes, and a file
// of procfs or sysfs is made up as it is read, so such a name counts as no
// file at all and an open of it is refused (5) before it is opened.
//
// A file of several names written in place is written only where the
// directory holding the name is root's or the file owner's.
#include <fcntl.h>
#if defined(__linux__)
#include <linux/falloc.h>
#endif
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/posix/durable.h"
#include "platform/posix/path_walk.h"
#include "platform/posix/mapped_scan.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/waiting_write.h"
#include "platform/scratch_file.h"

namespace kestravo::platform {
namespace {

using posix::Cause;
using posix::Descriptor;
using posix::LastCallFailedWith;
using posix::Operation;
using posix::RetryOnInterrupt;
using posix::WalkedName;

class HostRecordFile final : public RecordFile {
 public:
  // atOpen: the file's status as the open found it, at position 0.
  HostRecordFile(Descriptor fd, const struct stat& atOpen) : fd_(std::move(fd)), atOpen_(atOpen) {}

  Result<std::size_t> Read(std::span<std::uint8_t> dst) override {
    if (!fd_.open()) return Failure(dos::kFileNotOpen);
    atOpen_.reset();
    std::size_t done = 0;
    while (done < dst.size()) {
      const ssize_t n =
          RetryOnInterrupt([&] { return ::read(fd_.get(), dst.data() + done, dst.size() - done); });
      if (n < 0) return posix::LastCallFailure("read", Operation::kRead);
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  // In place where the file can be mapped, else with read()
  // (posix/mapped_scan.h).
  Result<ScanEnd> ScanRecords(std::size_t recordSize, RecordVisitor visit,
                              void* context) override {
    if (!fd_.open()) return Failure(dos::kFileNotOpen);
    atOpen_.reset();
    return posix::ScanRecordsOf(fd_.get(), recordSize, visit, context);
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
      if (::lseek(fd_.get(), static_cast<off_t>(bytes.size()), SEEK_SET) < 0) {
        return posix::LastCallFailure("lseek", Operation::kWrite);
      }
      timesOnly_ = true;
      return {};
    }
    if (auto reserved = ReserveGrowth(src.size()); !reserved.ok()) return reserved;
    if (auto written = posix::WriteAll(fd_.get(), bytes); !written.ok()) return written;
    if (!written_) written_ = posix::DataWaitFor(fd_.get());  // the close waits for it
    return {};
  }

  // A file written to is on the disk before it is closed: a failure to get
  // it there is a failed write of it, reported at the close.
  Result<void> Close() override {
    if (fd_.open() && timesOnly_ && !written_) {
      const std::array<struct timespec, 2> times{{{0, UTIME_OMIT}, {0, UTIME_NOW}}};
      (void)::futimens(fd_.get(), times.data());
    }
    if (!fd_.open() || !written_) return fd_.Close();
    auto synced = posix::SyncWrittenInPlace(fd_.get(), *written_);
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
      position = ::lseek(fd_.get(), 0, SEEK_CUR);
      if (position < 0 || ::fstat(fd_.get(), &st) != 0) return {};
    }
    const off_t end = position + static_cast<off_t>(bytes);
    if (end <= st.st_size) return {};
#if defined(__linux__)
    const int reserved = RetryOnInterrupt(
        [&] { return ::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, st.st_size, end - st.st_size); });
    if (reserved == 0 || LastCallFailedWith(Cause::kUnsupported)) return {};
    return posix::LastCallFailure("fallocate", Operation::kWrite);
#else
    return {};
#endif
  }

  // True when the file (status st) starts with bytes.
  static bool StartsWith(int fd, const struct stat& st, std::string_view bytes) {
    if (static_cast<std::uintmax_t>(st.st_size) < bytes.size()) return false;
    std::array<char, 4096> buffer{};
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t want = std::min(buffer.size(), bytes.size() - at);
      const ssize_t got = RetryOnInterrupt(
          [&] { return ::pread(fd, buffer.data(), want, static_cast<off_t>(at)); });
      if (got <= 0 ||
          std::memcmp(buffer.data(), bytes.data() + at, static_cast<std::size_t>(got)) != 0) {
        return false;
      }
      at += static_cast<std::size_t>(got);
    }
    return true;
  }

  Descriptor fd_;
  // Until the first read, scan or write: the status the open found.
  std::optional<struct stat> atOpen_;
  // Once written to: how its data is brought to the disk.
  std::optional<posix::DataWait> written_;
  // A write that found its bytes there already: only the times change.
  bool timesOnly_ = false;
};

// True when a and b are the same file.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Failure Refused(std::string reason) {
  return Failure(dos::kAccessDenied, HostCause{nullptr, 0, std::move(reason), true, false});
}

Failure NotARegularFile(const std::string& why = "not a regular file") {
  return Failure(dos::kAccessDenied, HostCause{nullptr, 0, why, false, false});
}

// A name in a directory held open, and what was found under it: a walk's
// end (WalkedName), or the name an earlier open reached, looked at again.
struct NameAt {
  int directory;
  const std::string& directoryPath;
  const std::string& name;
  const struct stat& found;

  explicit NameAt(const WalkedName& walked)
      : directory(walked.directory.get()),
        directoryPath(walked.directoryPath),
        name(walked.name),
        found(*walked.found) {}
  NameAt(const WalkedName& walked, const struct stat& now)
      : directory(walked.directory.get()),
        directoryPath(walked.directoryPath),
        name(walked.name),
        found(now) {}
  std::string Path() const { return JoinPath(directoryPath, name, kPosixPaths); }
};

// A file of several names, written in place, is written only where the
// directory that holds this name is root's or its owner's: another
// account's hard link to root's file is that account's name for a file it
// could not write.
Result<void> MayWriteThroughHardLink(const NameAt& at) {
  const struct stat& st = at.found;
  if (!S_ISREG(st.st_mode) || st.st_nlink <= 1) return {};
  auto directory = posix::StatOf(at.directory, at.directoryPath);
  if (!directory.ok()) return directory.failure();
  const uid_t holder = directory.value().st_uid;
  if (holder == 0 || holder == st.st_uid) return {};
  return Refused("hard link in a directory owned by " + posix::AccountText(holder) + " to " +
                 at.Path() + " owned by " + posix::AccountText(st.st_uid));
}

Result<void> MayWriteThroughHardLink(const WalkedName& walked) {
  return MayWriteThroughHardLink(NameAt(walked));
}

// An open descriptor and the status of what it opened.
struct OpenedFile {
  Descriptor fd;
  struct stat st;
};

// Opens the name with flags (O_NOFOLLOW added: the name must still be
// what was found) and checks that it is: a name swapped meanwhile is not
// opened as if it were the file found.
Result<OpenedFile> OpenNameAt(const NameAt& at, int flags) {
  const std::string path = at.Path();
  auto opened = posix::OpenAt(at.directory, at.name, flags | O_NOFOLLOW, 0, Operation::kOpen, path);
  if (!opened.ok()) return opened.failure();
  auto st = posix::StatOf(opened.value().get(), path);
  if (!st.ok()) return st.failure();
  if (!SameFile(st.value(), at.found)) return Refused("changed while it was opened");
  return OpenedFile{std::move(opened).value(), st.value()};
}

Result<Descriptor> OpenWalked(const WalkedName& walked, int flags) {
  if (!walked.found) return Refused("changed while it was opened");
  auto opened = OpenNameAt(NameAt(walked), flags);
  if (!opened.ok()) return opened.failure();
  return std::move(opened).value().fd;
}

// A name the scratch files of the run for `base` start with, in the
// directory of base, on this host: "." base "." host "."; the process id
// and a random part follow.
std::string ScratchPrefix(const std::string& base, const std::string& host) {
  return "." + base + "." + host + ".";
}

// The process id in a scratch name this host's runs choose for the
// bulletin (the prefix, a process id, a dot, 16 hex digits, ".tmp"), or 0
// for a name of some other kind: names of another shape may be another
// program's (a Windows build under Wine numbers its processes its own way).
pid_t ScratchOwnerProcess(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr std::size_t kRandomDigits = 16;
  if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) return 0;
  name.remove_prefix(prefix.size());
  name.remove_suffix(kSuffix.size());
  const auto dot = name.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot > 9) return 0;
  const std::string_view random = name.substr(dot + 1);
  if (random.size() != kRandomDigits) return 0;
  for (const char c : random) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return 0;
  }
  pid_t process = 0;
  for (const char c : name.substr(0, dot)) {
    if (c < '0' || c > '9') return 0;
    process = process * 10 + (c - '0');
  }
  return process;
}

// True when the walked file can be replaced by a rename: a regular file
// with no other hard link, that is no mount point of its own (a file bound
// over itself cannot be renamed over). Anything else is written in place:
// a rename would put a new file in place of a device or a FIFO, or part it
// from its other names.
bool Replaceable(const WalkedName& walked) {
  const struct stat& st = *walked.found;
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return false;
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
  struct statx sx {};
  if (RetryOnInterrupt([&] {
        return ::statx(walked.directory.get(), walked.name.c_str(), AT_SYMLINK_NOFOLLOW,
                       STATX_BASIC_STATS, &sx);
      }) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0;
  }
#endif
  auto directory = posix::StatOf(walked.directory.get(), walked.directoryPath);
  return !directory.ok() || directory.value().st_dev == st.st_dev;
}

// True when a replacement of the file by this run would give the new file
// the owner and group that `st` shows: root gives it both; another account
// keeps only a file of its own, in one of its own groups (any other owner
// or group is refused it, and the bulletin becomes the run's).
bool ReplacementKeepsOwner(const struct stat& st) {
  const uid_t self = ::geteuid();
  if (self == 0) return true;
  if (st.st_uid != self) return false;
  if (st.st_gid == ::getegid()) return true;
  std::array<gid_t, 256> groups{};
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  return count > 0 &&
         std::find(groups.begin(), groups.begin() + count, st.st_gid) != groups.begin() + count;
}

// True when the file open on fd may be given new times in place of a
// replacement by `size` bytes: what CreateScratch would replace whole (a
// regular file of one name, no mount point, one this run may write,
// neither immutable nor append-only) and the replacement would leave as it
// is (that size, no set-id bits, an owner and group it would keep). Judged
// on the open file alone: a look by the name sees whatever is under it at
// that moment, and an account that may rename in the directory could put a
// file this run may write there for the look and the run's read-only
// bulletin back for the open. False where the host cannot say.
bool MayRefreshOpenFile(int fd, std::size_t size) {
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
  struct stat st {};
  if (RetryOnInterrupt([&] { return ::fstat(fd, &st); }) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_mode & 07000) != 0 ||
      static_cast<std::uintmax_t>(st.st_size) != size || !ReplacementKeepsOwner(st)) {
    return false;
  }
  struct statx sx {};
  const auto describe = [&] { return ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx); };
  if (RetryOnInterrupt(describe) != 0) return false;
  constexpr std::uint64_t kLocked = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  if ((sx.stx_attributes_mask & kLocked) != kLocked || (sx.stx_attributes & kLocked) != 0 ||
      (sx.stx_attributes & sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return false;
  }
  const auto mayWrite = [&] { return ::faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH); };
  return RetryOnInterrupt(mayWrite) == 0;
#else
  (void)fd;
  (void)size;
  return false;
#endif
}

// True when the file open on fd holds exactly bytes: no byte other, none
// missing, none more.
bool HoldsExactly(int fd, std::string_view bytes) {
  std::array<char, 4096> buffer{};
  std::size_t matched = 0;
  for (;;) {
    const ssize_t got = RetryOnInterrupt([&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (got < 0) return false;
    if (got == 0) return matched == bytes.size();
    const auto size = static_cast<std::size_t>(got);
    if (size > bytes.size() - matched ||
        std::memcmp(buffer.data(), bytes.data() + matched, size) != 0) {
      return false;
    }
    matched += size;
  }
}

// This machine's name as a part of a file name (HostNamePart).
std::string HostName() {
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return HostNamePart({});
  return HostNamePart(buffer.data());
}

// Calls visit(name) for every entry of the directory that `directory` (an
// O_PATH descriptor will do) is, and fills `status` with that directory's
// status. The entries are read with getdents64 from one descriptor of it,
// into a buffer on the stack: a directory stream (fdopendir) would also
// look at the descriptor three more times and take 32 KiB of the heap for
// a directory of a few names. False when the directory cannot be opened or
// the listing fails part way; the entries read before have been visited.
template <typename Visit>
bool ListEntries(int directory, struct stat& status, Visit visit) {
#if !defined(__linux__)
  if (RetryOnInterrupt([&] { return ::fstat(directory, &status); }) != 0) return false;
  return posix::ListDirectory(directory, visit);
#else
  auto opened = posix::OpenAt(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0,
                              Operation::kOpen, ".");
  if (!opened.ok()) return false;
  const int fd = opened.value().get();
  if (RetryOnInterrupt([&] { return ::fstat(fd, &status); }) != 0) return false;
  alignas(8) std::array<char, 4096> buffer{};
  constexpr std::size_t kLengthAt = offsetof(struct dirent64, d_reclen);
  constexpr std::size_t kNameAt = offsetof(struct dirent64, d_name);
  for (;;) {
    const ssize_t got =
        RetryOnInterrupt([&] { return ::getdents64(fd, buffer.data(), buffer.size()); });
    if (got < 0) return false;
    if (got == 0) return true;
    const auto end = static_cast<std::size_t>(got);
    for (std::size_t at = 0; at + kNameAt < end;) {
      unsigned short length = 0;
      std::memcpy(&length, buffer.data() + at + kLengthAt, sizeof length);
      if (length <= kNameAt || at + length > end) return false;
      const char* name = buffer.data() + at + kNameAt;
      visit(std::string_view(name, ::strnlen(name, length - kNameAt)));
      at += length;
    }
  }
#endif
}

// What the replacing writes of one run share: this machine's name and the
// process id, which stay the same for the whole run; the kernel's random
// bytes, fetched for several scratch names at once; and the names in the
// directory last listed that may be scratch files of this host's runs.
// Both bulletins are written in the same directory one after the other,
// so one listing serves both.
class ScratchRun {
 public:
  const std::string& Host() {
    if (host_.empty()) host_ = HostName();
    return host_;
  }

  pid_t Process() {
    if (process_ == 0) process_ = ::getpid();
    return process_;
  }

  // 16 hex digits from the kernel's random source; no byte is handed out
  // twice.
  Result<std::string> RandomPart() {
    constexpr std::size_t kBytes = 8;
    if (randomUsed_ + kBytes > random_.size()) {
      if (auto filled = posix::FillRandom(random_); !filled.ok()) return filled.failure();
      randomUsed_ = 0;
    }
    static constexpr std::string_view kDigits = "0123456789abcdef";
    std::string text;
    text.reserve(2 * kBytes);
    for (std::size_t i = 0; i < kBytes; ++i) {
      const unsigned char b = random_[randomUsed_ + i];
      text += kDigits[b >> 4];
      text += kDigits[b & 0x0F];
    }
    randomUsed_ += kBytes;
    return text;
  }

  // Removes what runs of this host and account left under scratch names
  // for the file (names that start with prefix) when they were stopped
  // before they could (a kill, a power cut): their processes are gone, or
  // they ran before the machine last started.
  // Files of live runs, of other hosts sharing the directory, or of other
  // accounts stay.
  //
  // The directory is listed once for all the files of the run in it: the
  // listing keeps every name that may be a scratch name of this host, for
  // any file, and a later call for the same directory (the same device and
  // inode) takes the names of its file from there. Whatever is taken, it
  // is looked at again before it is removed, exactly as a name just listed
  // is: its process gone, a regular file, the run's account's.
  void RemoveLeftovers(const WalkedName& walked, const std::string& prefix) {
    const int directory = walked.directory.get();
    struct stat here {};
    const bool listedHere =
        listed_ && RetryOnInterrupt([&] { return ::fstat(directory, &here); }) == 0 &&
        here.st_dev == listedDevice_ && here.st_ino == listedInode_;
    if (!listedHere) {
      listed_ = false;
      candidates_.clear();
      const std::string mark = "." + Host() + ".";
      struct stat status {};
      const bool complete = ListEntries(directory, status, [&](std::string_view entry) {
        if (MayBeScratchName(entry, mark)) candidates_.emplace_back(entry);
      });
      // A listing cut short serves only this file: the next lists again.
      listed_ = complete;
      listedDevice_ = status.st_dev;
      listedInode_ = status.st_ino;
    }
    const pid_t self = Process();
    std::vector<std::string> kept;
    for (std::string& name : candidates_) {
      // A run is over when its process is gone, or when it ran before the
      // machine last started, whatever process has its number now.
      const pid_t process = ScratchOwnerProcess(name, prefix);
      if (process > 0 &&
          ((process != self && !posix::ProcessMayBeAlive(process)) ||
           posix::MadeInEarlierBoot(directory, name)) &&
          RemoveLeftover(directory, name)) {
        continue;
      }
      kept.push_back(std::move(name));
    }
    candidates_ = std::move(kept);
  }

 private:
  // True for a name that starts with "." and ends with ".tmp" and holds
  // mark ("." host "."): every name ScratchOwnerProcess takes for a prefix
  // of this host (ScratchPrefix), whatever the file, is one.
  static bool MayBeScratchName(std::string_view entry, std::string_view mark) {
    return entry.starts_with('.') && entry.ends_with(".tmp") &&
           entry.find(mark) != std::string_view::npos;
  }

  // Removes name when it is a regular file of the run's account; true
  // when it is gone.
  static bool RemoveLeftover(int directory, const std::string& name) {
    auto st = posix::StatAt(directory, name, name);
    if (!st.ok() || !S_ISREG(st.value().st_mode) || st.value().st_uid != ::geteuid()) {
      return false;
    }
    return posix::RemoveAt(directory, name, name).ok();  // another run may be quicker
  }

  std::string host_;
  pid_t process_ = 0;
  std::array<unsigned char, 32> random_{};
  std::size_t randomUsed_ = random_.size();
  bool listed_ = false;
  dev_t listedDevice_ = 0;
  ino_t listedInode_ = 0;
  std::vector<std::string> candidates_;
};

// The file a scratch file replaces: which file it was, its owner and its
// permission bits, and whether the scratch file has that owner and group,
// and those bits, from its creation already.
struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  struct stat found;
  bool ownerKept = false;
  bool modeKept = false;
};

// How the data of a scratch file's descriptor is brought to the disk: a
// scratch file that takes a name's place needs its data there before the
// rename (WaitForData); a regular file written in place, with its size
// (SyncWrittenInPlace); a FIFO or a device, nothing.
enum class Written { kReplacing, kInPlace, kNotAFile };

// The open file under a scratch file (Base: ScratchOpenFile, or
// ScratchNames for one that replaces): a descriptor, and the wait for its
// data (posix/durable.h).
template <typename Base>
class ScratchDescriptor : public Base {
 public:
  ScratchDescriptor(Descriptor fd, Written written)
      : fd_(std::move(fd)), written_(written), way_(posix::DataWaitFor(fd_.get())) {}

  bool IsOpen() const final { return fd_.open(); }
  Result<void> WriteBytes(std::string_view bytes) final {
    return posix::WriteLettingStopsIn(fd_.get(), bytes);
  }
  Result<void> CloseFile() final { return fd_.Close(); }
  Result<void> WaitWrittenOut() final {
    if (written_ == Written::kReplacing) return posix::WaitForData(fd_.get(), way_);
    if (written_ == Written::kInPlace) return posix::SyncWrittenInPlace(fd_.get(), way_);
    return {};
  }

 protected:
  Descriptor fd_;

 private:
  Written written_;
  posix::DataWait way_;
};

// A scratch file of this run, put over its target at the end. Both names
// are taken in the directory the walk reached, through its descriptor: a
// directory swapped in under the same path meanwhile is never written.
class HostScratchNames final : public ScratchDescriptor<ScratchNames> {
 public:
  HostScratchNames(Descriptor fd, WalkedName walked, std::string scratch, std::optional<Owner> keep)
      : ScratchDescriptor(std::move(fd), Written::kReplacing),
        walked_(std::move(walked)),
        scratch_(std::move(scratch)),
        keep_(keep) {}

  Result<void> KeepReplacedAttributes() override {
    posix::UnmarkBoot(fd_.get());  // the bulletin does not keep it
    if (!keep_) return {};
    // The owner first: a change of owner clears set-id bits, and the mode
    // must be the last word. Only root may give a file away and a group
    // must be one's own, so either may be refused; the bulletin is then the
    // run's own, with the earlier bits. What the scratch file has already
    // is not given again (CreateScratch looked).
    if (!keep_->ownerKept && !posix::ChangeOwner(fd_.get(), keep_->uid, keep_->gid).ok()) {
      (void)posix::ChangeOwner(fd_.get(), static_cast<uid_t>(-1), keep_->gid);
    }
    if (keep_->modeKept) return {};
    return posix::ChangeMode(fd_.get(), keep_->mode);
  }

  Result<Placed> PlaceOverTarget() override {
    if (keep_ && Exchange()) return Placed::kExchanged;
    if (auto renamed = posix::RenameAt(walked_.directory.get(), scratch_, walked_.name);
        !renamed.ok()) {
      return renamed.failure();
    }
    return Placed::kRenamed;
  }

  Result<void> RemoveScratchName() override {
    return posix::RemoveAt(walked_.directory.get(), scratch_, scratch_);
  }

 private:
  // Swaps the scratch file and the file it replaces in one step, as a
  // rename over it would; false where the file system cannot (NFS, SMB,
  // an older kernel: the plain rename follows) or the file has gone.
  //
  // Why not the plain rename everywhere: ext4 treats a rename over an
  // existing file as a replace that must survive a power cut and starts
  // writing the new file out before the rename returns, which costs more
  // than the whole tally of a small board (CONTRIBUTING.md has the figures).
  // Readers see the exchange exactly as a rename. The scratch file's data
  // has been waited for before it (posix/durable.cpp), so a power cut
  // leaves the earlier bulletin or the new one, whole.
  //
  // Only the very file found at the start is swapped: an exchange would as
  // readily swap in a directory put in its place meanwhile, where a rename
  // is refused.
  bool Exchange() {
    const int directory = walked_.directory.get();
    const auto same = [&](const std::string& name) {
      auto st = posix::StatAt(directory, name, name);
      return st.ok() && S_ISREG(st.value().st_mode) && SameFile(st.value(), keep_->found);
    };
    if (!same(walked_.name)) return false;
    auto exchanged = posix::ExchangeAt(directory, scratch_, walked_.name);
    if (!exchanged.ok() || !exchanged.value()) return false;
    if (same(scratch_)) return true;
    // Changed between the look and the swap: put both back.
    (void)posix::ExchangeAt(directory, scratch_, walked_.name);
    return false;
  }

  WalkedName walked_;
  std::string scratch_;
  std::optional<Owner> keep_;
};

// The scratch file's place-holder: where a name cannot be replaced whole,
// the walked file itself opened for writing from its start.
Result<std::unique_ptr<ScratchFile>> WriteInPlace(const WalkedName& walked) {
  if (auto allowed = MayWriteThroughHardLink(walked); !allowed.ok()) return allowed.failure();
  // O_NONBLOCK keeps the open from waiting for a reader when the name is a
  // FIFO (with none it fails at once, as access denied), and stays on
  // anything but a regular file (posix/waiting_write.h).
  auto opened = OpenWalked(walked, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (!opened.ok()) return opened.failure();
  const int fd = opened.value().get();
  if (S_ISREG(walked.found->st_mode)) {
    if (auto blocking = posix::SetBlocking(fd); !blocking.ok()) return blocking.failure();
    if (auto emptied = posix::TruncateToEmpty(fd); !emptied.ok()) return emptied.failure();
  }
  const Written written = S_ISREG(walked.found->st_mode) ? Written::kInPlace : Written::kNotAFile;
  return InPlaceScratch(
      std::make_unique<ScratchDescriptor<ScratchOpenFile>>(std::move(opened).value(), written));
}

// Where an Open reached a file: the directory, the name in it, and which
// file it was, so that a later Open of the same path reaches that file or
// none.
struct Anchor {
  WalkedName walked;
};

class HostFileSystem final : public FileSystem {
 public:
  // The walk of path is kept for the call that follows (the program looks
  // for the name it resolved, or opens it, at once).
  std::string ResolveName(const std::string& path) override {
    kept_.reset();
    // A name that is there as it stands is used as it stands, even a
    // dangling link: it is never swapped for another file. A walk that
    // reached a file found it there; anything else is looked at by the
    // kernel's lookup, which follows whatever links are on the way.
    auto walk = posix::WalkPath(path, ::geteuid(), Operation::kOpen);
    const bool reached = walk.ok() && walk.value().found.has_value();
    kept_.emplace(Kept{path, std::move(walk), std::nullopt});
    if (reached) return path;
    if (posix::StatAt(AT_FDCWD, path, path).ok()) return path;
    const SplitPath split = Split(path, kPosixPaths);
    const std::string dir = split.directory.empty() ? "." : std::string(split.directory);
    const std::string base(split.name);
    std::vector<std::string> matches;
    // A directory that cannot be listed offers no match.
    posix::ListDirectory(dir, [&](std::string_view entry) {
      if (::strcasecmp(std::string(entry).c_str(), base.c_str()) == 0) {
        matches.emplace_back(entry);
      }
    });
    // Two names that differ only in case: neither is taken, as either
    // could be the wrong one.
    if (matches.size() != 1) return path;
    kept_.reset();
    return std::string(split.directory) + matches.front();
  }

  // The walk is kept for the call that follows: the Open of the file found
  // (a session file is looked for, then opened), or the question why there
  // is none.
  bool IsExistingFile(const std::string& path) override {
    // A question asked again is answered by a walk of its own.
    if (kept_ && kept_->regular) kept_.reset();
    Kept& kept = Judged(path);
    return kept.walk.ok() && kept.regular->ok();
  }

  Failure WhyNoExistingFile(const std::string& path) override {
    const Kept kept = std::move(Judged(path));
    kept_.reset();
    if (!kept.walk.ok()) return kept.walk.failure();
    if (!kept.regular->ok()) return kept.regular->failure();
    return Failure(dos::kFileNotFound);
  }

  Result<std::unique_ptr<RecordFile>> Open(const std::string& path, std::uint8_t mode) override {
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (mode & kAccessMask) {
      case 0: flags |= O_RDONLY; break;
      case 1: flags |= O_WRONLY; break;
      default: flags |= O_RDWR; break;
    }
    std::optional<Kept> kept = TakeKept(path);
    const auto anchor = anchors_.find(path);
    if (anchor != anchors_.end()) {
      if (auto quick = OpenAgainQuickly(anchor->second.walked, mode, flags)) {
        return std::move(*quick);
      }
      auto reached = Again(anchor->second.walked);
      if (!reached.ok()) return reached.failure();
      return OpenFound(NameAt(reached.value()), mode, flags);
    }
    if (kept && kept->walk.ok()) {
      // The file the call before found just now, still under its name in
      // the directory that walk holds. Whatever fails here is tried once
      // more with a walk of its own, which decides as it always did.
      const Result<void> regular = kept->regular ? *kept->regular : RegularFile(kept->walk.value());
      if (regular.ok()) {
        auto opened = OpenFound(NameAt(kept->walk.value()), mode, flags);
        if (opened.ok()) {
          anchors_.emplace(path, Anchor{std::move(kept->walk).value()});
          return opened;
        }
      }
    }
    auto walked = posix::WalkPath(path, ::geteuid(), Operation::kOpen);
    if (!walked.ok()) return walked.failure();
    if (auto regular = RegularFile(walked.value()); !regular.ok()) return regular.failure();
    auto opened = OpenFound(NameAt(walked.value()), mode, flags);
    if (!opened.ok()) return opened;
    // The anchor keeps its descriptor of the file: while it is held, no
    // file made later can have the same device and inode numbers.
    anchors_.emplace(path, Anchor{std::move(walked).value()});
    return opened;
  }

  Result<std::unique_ptr<ScratchFile>> CreateScratch(const std::string& path) override {
    kept_.reset();
    auto walkedResult = posix::WalkPath(path, ::geteuid(), Operation::kCreate);
    if (!walkedResult.ok()) return walkedResult.failure();
    WalkedName walked = std::move(walkedResult).value();
    const bool exists = walked.found.has_value();
    if (exists && !Replaceable(walked)) return WriteInPlace(walked);
    // The rename needs only the directory's permission; the file's own
    // says whether this run may change it at all, as it did for a write in
    // place (a bulletin the sysop made read-only stays as it is).
    if (exists) {
      if (auto writable = posix::MayWriteAt(walked.directory.get(), walked.name, walked.Path());
          !writable.ok()) {
        return writable.failure();
      }
    }
    // A new file gets 0666 less the umask, as a created one does; the
    // scratch file of an existing one is never readable by more than that
    // file is, and takes its exact bits at the rename.
    const mode_t createMode = exists ? (walked.found->st_mode & 0666) : 0666;
    const std::string& host = run_.Host();
    const std::string prefix = ScratchPrefix(walked.name, host);
    run_.RemoveLeftovers(walked, prefix);
    for (int attempt = 0; attempt < kScratchAttempts; ++attempt) {
      auto random = run_.RandomPart();
      if (!random.ok()) return random.failure();
      const std::string scratch =
          ScratchFileName(walked.name, host, static_cast<long>(run_.Process()), random.value());
      const std::string scratchPath = JoinPath(walked.directoryPath, scratch, kPosixPaths);
      auto created = posix::OpenAt(walked.directory.get(), scratch,
                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW,
                                   createMode, Operation::kCreate, scratchPath);
      if (!created.ok()) {
        // Taken, by chance or on purpose: another random name will not be.
        if (posix::FailureIs(created.failure(), Cause::kNameTaken)) continue;
        // A bulletin directory the run may not add files to, with bulletins
        // in it that it may write: they are written in place, as they always
        // were there, rather than not at all.
        if (exists && posix::FailureIs(created.failure(), Cause::kNotPermitted)) {
          return WriteInPlace(walked);
        }
        return created.failure();
      }
      posix::MarkBoot(created.value().get());
      std::optional<Owner> keep;
      if (exists) {
        const struct stat& st = *walked.found;
        keep = Owner{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 0777), st};
        // The run's own bulletin made again, by the same account under the
        // same umask, has the earlier owner, group and bits from its
        // creation: one look at the new file then saves a fchown and a
        // fchmod that would change nothing (a new file has no set-id bits
        // or capabilities for them to clear). The look is taken before any
        // byte is written, so that a network file system has nothing to
        // send for it. Where it fails, both calls are made.
        struct stat made {};
        if (RetryOnInterrupt([&] { return ::fstat(created.value().get(), &made); }) == 0) {
          keep->ownerKept = made.st_uid == keep->uid && made.st_gid == keep->gid;
          keep->modeKept = keep->ownerKept && (made.st_mode & 07777) == keep->mode;
        }
      }
      return ReplacingScratch(std::make_unique<HostScratchNames>(std::move(created).value(),
                                                                 std::move(walked), scratch, keep));
    }
    return Failure(dos::kAccessDenied);
  }

  // A bulletin made again from the same counts is byte for byte the file
  // that is there. Replacing it would create, write, swap in and remove a
  // file, four changes to the directory where ext4 journals each, and most
  // of a small board's run; setting the file's times gives readers what a
  // replacement by the same text would. Taken only where CreateScratch
  // would replace the file whole, after its own check that the run may
  // change it, and where the replacement would leave the same owner, group
  // and bits, all judged on the file opened (the one whose times are set);
  // leftovers of killed runs go as they would at a replacement.
  bool RefreshIfUnchanged(const std::string& path, std::string_view bytes) override {
    kept_.reset();
    auto walkedResult = posix::WalkPath(path, ::geteuid(), Operation::kCreate);
    if (!walkedResult.ok() || !walkedResult.value().found) return false;
    const WalkedName& walked = walkedResult.value();
    const struct stat& st = *walked.found;
    // What the walk saw decides whether the name is worth opening: only a
    // regular file of one name and the bulletin's size is.
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        static_cast<std::uintmax_t>(st.st_size) != bytes.size()) {
      return false;
    }
    auto opened = OpenWalked(walked, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (!opened.ok()) return false;
    const int fd = opened.value().get();
    if (!MayRefreshOpenFile(fd, bytes.size()) || !HoldsExactly(fd, bytes)) return false;
    if (RetryOnInterrupt([&] { return ::futimens(fd, nullptr); }) != 0) return false;
    run_.RemoveLeftovers(walked, ScratchPrefix(walked.name, run_.Host()));
    return true;
  }

 private:
  static constexpr int kScratchAttempts = 100;
  ScratchRun run_;

  // The walk of path one call made, for the call that follows (the
  // program asks of a name, then opens it, at once): it is what a walk of
  // that call's own would find.
  struct Kept {
    std::string path;
    Result<WalkedName> walk;
    std::optional<Result<void>> regular;  // RegularFile of what the walk reached, once asked
  };

  // The kept walk of path, taken; nothing when the last walk was of
  // another name, or none is kept.
  std::optional<Kept> TakeKept(const std::string& path) {
    std::optional<Kept> kept = std::move(kept_);
    kept_.reset();
    if (kept && kept->path != path) kept.reset();
    return kept;
  }

  // The walk of path (kept, or made now) with RegularFile's verdict on what
  // it reached, kept for the call that follows.
  Kept& Judged(const std::string& path) {
    std::optional<Kept> kept = TakeKept(path);
    if (!kept) {
      kept.emplace(Kept{path, posix::WalkPath(path, ::geteuid(), Operation::kOpen), std::nullopt});
    }
    if (!kept->regular) {
      kept->regular = kept->walk.ok() ? RegularFile(kept->walk.value())
                                      : Result<void>(Failure(dos::kFileNotFound));
    }
    kept_ = std::move(kept);
    return *kept_;
  }

  // A user or session file must be a regular file that holds what was
  // written to it: a FIFO or a device would block the run or feed it
  // endless bytes, a file of procfs or sysfs is made up as it is read.
  static Result<void> RegularFile(const WalkedName& walked) {
    if (!walked.found) return Failure(dos::kFileNotFound);
    if (!S_ISREG(walked.found->st_mode)) return NotARegularFile();
    if (posix::OnKernelFileSystem(walked.file.get())) {
      return NotARegularFile("not a regular file (a file of procfs or sysfs)");
    }
    return {};
  }

  // Opens a name found a regular file (RegularFile) under mode (open(2)
  // flags: flags) and takes its sharing lock.
  static Result<std::unique_ptr<RecordFile>> OpenFound(const NameAt& at, std::uint8_t mode,
                                                       int flags) {
    if ((mode & kAccessMask) != kOpenRead) {
      if (auto allowed = MayWriteThroughHardLink(at); !allowed.ok()) return allowed.failure();
    }
    auto opened = OpenNameAt(at, flags);
    if (!opened.ok()) return opened.failure();
    OpenedFile file = std::move(opened).value();
    const int fd = file.fd.get();
    // O_NONBLOCK only kept the open itself from waiting, should the file
    // have become a FIFO after all.
    if (auto blocking = posix::SetBlocking(fd, flags); !blocking.ok()) return blocking.failure();
    const int sharing = mode & kShareMask;
    if (sharing == kShareDenyWrite || sharing == kShareDenyAll) {
      const short type = sharing == kShareDenyAll ? F_WRLCK : F_RDLCK;
      if (auto locked = posix::LockWholeFile(fd, type); !locked.ok()) return locked.failure();
    }
    return std::unique_ptr<RecordFile>(
        std::make_unique<HostRecordFile>(std::move(file.fd), file.st));
  }

  // The name an earlier Open reached, looked at again by its name in the
  // directory that held it then and opened when it is still that very
  // file: the file is a regular one on a file system of files (the earlier
  // Open saw to both, and the same device and inode are the same file while
  // the anchor holds it). Nothing when the look finds anything else, or
  // fails: Again and the open after it then decide, as they always did.
  static std::optional<Result<std::unique_ptr<RecordFile>>> OpenAgainQuickly(
      const WalkedName& earlier, std::uint8_t mode, int flags) {
    if (!earlier.found) return std::nullopt;
    auto looked = posix::StatAt(earlier.directory.get(), earlier.name, earlier.Path());
    if (!looked.ok()) return std::nullopt;
    const struct stat& now = looked.value();
    if (!SameFile(now, *earlier.found) || !S_ISREG(now.st_mode) ||
        (now.st_mode & S_IFMT) != (earlier.found->st_mode & S_IFMT)) {
      return std::nullopt;
    }
    return OpenFound(NameAt(earlier, now), mode, flags);
  }

  // The name an earlier Open reached, looked up again in the directory
  // that held it then: the same file, or a failure.
  static Result<WalkedName> Again(const WalkedName& earlier) {
    WalkedName again;
    auto directory = posix::OpenAt(earlier.directory.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC,
                                   0, Operation::kOpen, earlier.directoryPath);
    if (!directory.ok()) return directory.failure();
    again.directory = std::move(directory).value();
    again.directoryPath = earlier.directoryPath;
    again.name = earlier.name;
    auto file = posix::OpenAt(again.directory.get(), again.name, O_PATH | O_NOFOLLOW | O_CLOEXEC,
                              0, Operation::kOpen, again.Path());
    if (file.ok()) {
      auto st = posix::StatOf(file.value().get(), again.Path());
      if (st.ok() && SameFile(st.value(), *earlier.found) &&
          (st.value().st_mode & S_IFMT) == (earlier.found->st_mode & S_IFMT)) {
        again.file = std::move(file).value();
        again.found = st.value();
        if (auto regular = RegularFile(again); !regular.ok()) return regular.failure();
        return again;
      }
    }
    return Refused("no longer the file read at the start");
  }

  std::optional<Kept> kept_;
  std::map<std::string, Anchor> anchors_;
};

}  // namespace

std::unique_ptr<FileSystem> MakeHostFileSystem() { return std::make_unique<HostFileSystem>(); }

}  // namespace kestravo::platform
