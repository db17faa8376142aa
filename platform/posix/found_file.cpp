#include "platform/posix/found_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/dos_error.h"
#include "platform/failure_text.h"
#include "platform/path.h"
#include "platform/posix/file_calls.h"
#include "platform/posix/record_file.h"

namespace kestravo::platform::posix {
namespace {

constexpr const char* kChangedAtOpen = "changed while it was opened";
constexpr const char* kNoLonger = "no longer the file read at the start";

Failure NotARegularFile(std::string why) {
  return Failure(dos::kAccessDenied, HostCause{nullptr, 0, std::move(why), false, false});
}

std::string ModeText(mode_t mode) {
  std::string text = "mode ";
  for (int shift = 9; shift >= 0; shift -= 3) {
    text += static_cast<char>('0' + ((mode >> shift) & 07));
  }
  return text;
}

// A file found: the walk that reached it, which holds its directory and
// the file itself.
class HostFoundFile final : public FoundFile {
 public:
  explicit HostFoundFile(WalkedName walked) : walked_(std::move(walked)) {}

  Result<std::unique_ptr<RecordFile>> Open(std::uint8_t mode) override {
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (mode & kAccessMask) {
      case 0: flags |= O_RDONLY; break;
      case 1: flags |= O_WRONLY; break;
      default: flags |= O_RDWR; break;
    }
    const int directory = walked_.directory.get();
    const std::string path = walked_.Path();
    const struct stat& found = *walked_.found;
    const char* changed = kChangedAtOpen;
    if (openedBefore_) {
      // A later open (the write-back): the name is looked at first, and
      // nothing is opened unless it still holds the file found.
      changed = kNoLonger;
      auto now = StatAt(directory, walked_.name, path);
      if (!now.ok() || !SameFile(now.value(), found) ||
          (now.value().st_mode & S_IFMT) != (found.st_mode & S_IFMT)) {
        return Refused(changed);
      }
    }
    auto opened = OpenSameFile(directory, walked_.name, path, found, flags, changed);
    if (!opened.ok()) return opened.failure();
    OpenedFile file = std::move(opened).value();
    const int fd = file.fd.get();
    if (auto allowed = HardLinkAllowed(directory, path, file.st); !allowed.ok()) {
      return allowed.failure();
    }
    // O_NONBLOCK only kept the open itself from waiting, should the file
    // have become a FIFO after all.
    if (auto blocking = SetBlocking(fd, flags); !blocking.ok()) return blocking.failure();
    const int sharing = mode & kShareMask;
    if (sharing == kShareDenyWrite || sharing == kShareDenyAll) {
      const short type = sharing == kShareDenyAll ? F_WRLCK : F_RDLCK;
      if (auto locked = LockWholeFile(fd, type); !locked.ok()) return locked.failure();
    }
    openedBefore_ = true;
    return MakeRecordFile(std::move(file.fd), file.st);
  }

 private:
  WalkedName walked_;
  bool openedBefore_ = false;
};

// What the walk of name reached, judged: a found file, or why it is none.
Found Judged(std::string name, WalkedName walked) {
  Found found;
  found.name = std::move(name);
  if (auto kind = RecordFileKind(walked.file.get(), *walked.found); !kind.ok()) {
    found.why = kind.failure();
    return found;
  }
  found.file = std::make_unique<HostFoundFile>(std::move(walked));
  return found;
}

// Nothing found under name: why, from its walk.
Found Nothing(std::string name, const Result<WalkedName>& walk) {
  Found found;
  found.name = std::move(name);
  if (!walk.ok()) found.why = walk.failure();
  return found;
}

}  // namespace

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Failure Refused(std::string reason) {
  return Failure(dos::kAccessDenied, HostCause{nullptr, 0, std::move(reason), true, false});
}

Result<void> HardLinkAllowed(int directory, const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_nlink <= 1) return {};
  auto holding = StatOf(directory, path);
  if (!holding.ok()) return holding.failure();
  const uid_t holder = holding.value().st_uid;
  const mode_t bits = holding.value().st_mode & 07777;
  const bool othersAdd = (bits & (S_IWGRP | S_IWOTH)) != 0;
  if ((holder == 0 || holder == st.st_uid) && !othersAdd) return {};
  std::string where = "hard link in a directory ";
  if (othersAdd) where += "others may add names to (" + ModeText(bits) + ") ";
  return Refused(where + "owned by " + AccountText(holder) + " to " + path + " owned by " +
                 AccountText(st.st_uid));
}

Result<void> RecordFileKind(int fd, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return NotARegularFile("not a regular file");
  if (const char* kernel = KernelFileSystemOf(fd)) {
    return NotARegularFile(std::string("not a regular file (a file of ") + kernel + ")");
  }
  return {};
}

Result<OpenedFile> OpenSameFile(int directory, const std::string& name, const std::string& path,
                                const struct stat& found, int flags, const char* changed) {
  auto opened = OpenAt(directory, name, flags | O_NOFOLLOW, 0, Operation::kOpen, path);
  if (!opened.ok()) {
    // Gone, or something else under the name now (a link, a directory):
    // the name no longer holds the file, whatever the open says.
    auto now = StatAt(directory, name, path);
    if (!now.ok() || !SameFile(now.value(), found)) return Refused(changed);
    return opened.failure();
  }
  auto st = StatOf(opened.value().get(), path);
  if (!st.ok()) return st.failure();
  if (!SameFile(st.value(), found)) return Refused(changed);
  return OpenedFile{std::move(opened).value(), st.value()};
}

Found FindFile(const std::string& path) {
  // A name that is there as it stands is used as it stands, even a
  // dangling link: it is never swapped for another file. A walk that
  // reached a file found it there; anything else is looked at by the
  // kernel's lookup, which follows whatever links are on the way.
  auto walk = WalkPath(path, ::geteuid(), Operation::kOpen);
  if (walk.ok() && walk.value().found) return Judged(path, std::move(walk).value());
  // None when the name is there as it stands (a dangling link, a link the
  // walk refused) or the directory cannot be listed. Two names that differ
  // only in case: neither is taken, as either could be the wrong one.
  const std::vector<std::string> matches = NamesDifferingOnlyInCase(path);
  if (matches.size() != 1) return Nothing(path, walk);
  std::string matched = std::string(Split(path, kPosixPaths).directory) + matches.front();
  auto again = WalkPath(matched, ::geteuid(), Operation::kOpen);
  if (again.ok() && again.value().found)
    return Judged(std::move(matched), std::move(again).value());
  return Nothing(std::move(matched), again);
}

}  // namespace kestravo::platform::posix
