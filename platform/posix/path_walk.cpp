#include "platform/posix/path_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/dos_error.h"
#include "platform/path.h"

namespace kestravo::platform::posix {
namespace {

constexpr int kMaxLinks = 40;
constexpr int kStaleRetries = 5;
constexpr int kStepFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// A symbolic link on the way, until what it leads to is known.
struct LinkSeen {
  uid_t owner;
  std::string where;  // the link's own path
  bool named;         // the link is the name the walk was given
};

// One name still to walk, and the links whose text ends with it: what it
// turns out to be (after its own links) is what those links lead to.
struct Step {
  std::string name;
  std::vector<std::size_t> linksEndingHere;
};

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return parts;
}


// The current directory as a path for messages; "." where it cannot be had.
std::string CurrentDirectoryShown() { return CurrentDirectory().value_or("."); }

Failure Refusal(const LinkSeen& link, const std::string& ledTo, uid_t ledToOwner) {
  std::string reason = "symbolic link ";
  if (!link.named) reason += link.where + " ";
  reason += "owned by " + AccountText(link.owner) + " leads to " + ledTo + " owned by " +
            AccountText(ledToOwner);
  return Failure(dos::kAccessDenied, HostCause{nullptr, 0, std::move(reason), true, false});
}

// The refusal of a symbolic link with other names; where: the link's path,
// or empty for the very name the walk was given.
Failure HardLinkedLink(const std::string& where, uid_t owner) {
  std::string reason = "hard-linked symbolic link ";
  if (!where.empty()) reason += where + " ";
  reason += "owned by " + AccountText(owner) + ": not followed";
  return Failure(dos::kAccessDenied, HostCause{nullptr, 0, std::move(reason), true, false});
}

// The name ends at a directory, no file.
Failure ADirectory() {
  return Failure(dos::kAccessDenied, HostCause{nullptr, 0, "a directory", false, false});
}

class Walk {
 public:
  Walk(uid_t runAccount, Operation operation, const WalkStep& afterStep,
       bool rootsDevices = false)
      : runAccount_(runAccount),
        operation_(operation),
        afterStep_(afterStep),
        rootsDevices_(rootsDevices) {}

  Result<WalkedName> Run(const std::string& path) {
    given_ = path;
    const bool fromRoot = !path.empty() && path.front() == '/';
    for (std::string& part : Components(path)) todo_.push_back(Step{std::move(part), {}});
    if (!InOneCall(fromRoot)) {
      if (auto started = Restart(fromRoot); !started.ok()) return started.failure();
    }
    if (todo_.empty()) return ADirectory();
    lastGiven_ = todo_.back().name;
    while (!todo_.empty()) {
      Step step = std::move(todo_.front());
      todo_.pop_front();
      const bool last = todo_.empty();
      auto taken = Take(step, last);
      if (!taken.ok()) return taken.failure();
      if (done_) return std::move(*done_);
    }
    // The last name was a link whose text named only directories ("/",
    // ".."): a directory, no file.
    return ADirectory();
  }

 private:
  // Starts again from the root, or from the current directory.
  Result<void> Restart(bool fromRoot) {
    auto opened = OpenAt(AT_FDCWD, fromRoot ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0,
                         Operation::kOpen, fromRoot ? "/" : ".");
    if (!opened.ok()) return opened.failure();
    directory_ = std::move(opened).value();
    directoryPath_ = fromRoot ? "/" : CurrentDirectoryShown();
    return {};
  }

  // Opens the directory that holds the last name in one call that follows
  // no link, and takes the names on the way off what is still to walk. The
  // walk one step at a time would enter the same directories: with no link
  // on the way there are none to settle, and each step's checks (a
  // directory, searchable) are the kernel's checks of the one call. Not for
  // "..", whose path the step-by-step walk works out from the directory it
  // stands in, nor where a test looks at each step. False when it did not
  // open (a link on the way, a name missing, no such call): the step-by-step
  // walk then starts and decides.
  bool InOneCall(bool fromRoot) {
    if (todo_.size() < 2 || afterStep_) return false;
    for (const Step& step : todo_) {
      if (step.name == "..") return false;
    }
    std::string way = fromRoot ? "/" : "";
    for (std::size_t i = 0; i + 1 < todo_.size(); ++i) {
      if (i > 0) way += '/';
      way += todo_[i].name;
    }
    Descriptor opened = OpenFollowingNoLink(AT_FDCWD, way, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!opened.open()) return false;
    std::string shown = fromRoot ? "/" : CurrentDirectoryShown();
    while (todo_.size() > 1) {
      shown = JoinPath(shown, todo_.front().name, kPosixPaths);
      todo_.pop_front();
    }
    directory_ = std::move(opened);
    directoryPath_ = std::move(shown);
    inOneCall_ = true;
    return true;
  }

  // The links whose text ended at what is now reached (shown as ledTo)
  // lead to it: each must be root's or have its owner, unless anyMayLead
  // (a device of root's, for a device walk).
  Result<void> Settle(const std::vector<std::size_t>& ending, const std::string& ledTo,
                      uid_t ledToOwner, bool anyMayLead = false) {
    if (anyMayLead) return {};
    for (const std::size_t index : ending) {
      const LinkSeen& link = links_[index];
      if (link.owner != 0 && link.owner != ledToOwner) return Refusal(link, ledTo, ledToOwner);
    }
    return {};
  }

  Result<void> Take(Step& step, bool last) {
    if (step.name == "..") {
      const std::string parent = DirectoryOf(directoryPath_, kPosixPaths);
      auto opened = OpenAt(directory_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC, 0,
                           Operation::kOpen, parent);
      if (!opened.ok()) return opened.failure();
      auto st = StatOf(opened.value().get(), parent);
      if (!st.ok()) return st.failure();
      directory_ = std::move(opened).value();
      directoryPath_ = parent;
      if (auto settled = Settle(step.linksEndingHere, parent, st.value().st_uid); !settled.ok()) {
        return settled;
      }
      if (last) return ADirectory();
      return {};
    }

    const std::string shown = JoinPath(directoryPath_, step.name, kPosixPaths);
    if (last && operation_ == Operation::kCreate) {
      // The file a replacing write replaces is looked at by its name and
      // never held: on NFS a file this client holds is not replaced by a
      // rename over it but hidden under a name of its own first, and the
      // renames of other runs at the same moment then fail (ETXTBSY). A
      // link is held all the same, to read the very link looked at.
      auto there = StatAt(directory_.get(), step.name, shown);
      if (there.ok() && !S_ISLNK(there.value().st_mode)) {
        if (auto settled = Settle(step.linksEndingHere, shown, there.value().st_uid);
            !settled.ok()) {
          return settled;
        }
        Finish(std::move(step.name), Descriptor(), there.value());
        return {};
      }
    }
    // On NFS a name that another machine replaces between the lookup and
    // the look at what it found leaves a stale handle: the step is taken
    // again, and finds the file now there.
    Result<Descriptor> opened = Failure(dos::kAccessDenied);
    Result<struct stat> status = Failure(dos::kAccessDenied);
    for (int attempt = 0;; ++attempt) {
      opened = OpenAt(directory_.get(), step.name, kStepFlags, 0, Operation::kOpen, shown);
      if (opened.ok()) status = StatOf(opened.value().get(), shown);
      const Failure& failed = opened.ok() ? status.failure() : opened.failure();
      if ((opened.ok() && status.ok()) || !FailureIs(failed, Cause::kStale) ||
          attempt == kStaleRetries) {
        break;
      }
    }
    if (!opened.ok()) {
      if (last && FailureIs(opened.failure(), Cause::kMissing)) {
        // Nothing there: the file a create makes here will be the run's
        // own. Nothing can be read through such a link.
        if (operation_ == Operation::kCreate) {
          if (auto settled = Settle(step.linksEndingHere, shown, runAccount_); !settled.ok()) {
            return settled;
          }
        }
        Finish(std::move(step.name), Descriptor(), std::nullopt);
        return {};
      }
      if (FailureIs(opened.failure(), Cause::kMissing)) return MissingNameFailure(operation_, given_);
      return opened.failure();
    }
    Descriptor child = std::move(opened).value();
    if (!status.ok()) return status.failure();
    const struct stat& st = status.value();

    if (S_ISLNK(st.st_mode)) return Follow(std::move(step), child, st, shown);
    const bool rootsDevice = rootsDevices_ && S_ISCHR(st.st_mode) && st.st_uid == 0;
    if (auto settled = Settle(step.linksEndingHere, shown, st.st_uid, rootsDevice);
        !settled.ok()) {
      return settled;
    }
    if (last) {
      Finish(std::move(step.name), std::move(child), st);
      return {};
    }
    if (!S_ISDIR(st.st_mode)) {
      return Failure(dos::kPathNotFound,
                     HostCause{nullptr, 0, shown + " on the way is not a directory", false, false});
    }
    directory_ = std::move(child);
    directoryPath_ = shown;
    if (afterStep_) afterStep_(directoryPath_);
    return {};
  }

  // Puts the link's text in front of what is still to walk; the links that
  // ended at the link now end where its text ends.
  Result<void> Follow(Step step, const Descriptor& link, const struct stat& st,
                      const std::string& shown) {
    // A link of several names is one that somebody hard-linked: its owner
    // need not be who put this name here, so its owner says nothing of
    // where this name may lead. Such a link is never followed.
    const bool named = linksFollowed_ == 0 && todo_.empty() && step.name == lastGiven_;
    if (st.st_nlink > 1) return HardLinkedLink(named ? std::string() : shown, st.st_uid);
    if (++linksFollowed_ > kMaxLinks) {
      return Failure(dos::kPathNotFound,
                     HostCause{nullptr, 0, "too many levels of symbolic links", false, false});
    }
    auto text = ReadLinkOf(link.get(), shown);
    if (!text.ok()) return text.failure();
    if (text.value().empty()) {
      return Failure(dos::kFileNotFound,
                     HostCause{nullptr, 0, shown + " is an empty symbolic link", false, false});
    }
    links_.push_back(LinkSeen{st.st_uid, shown, named});
    step.linksEndingHere.push_back(links_.size() - 1);
    if (text.value().front() == '/') {
      if (auto restarted = Restart(true); !restarted.ok()) return restarted;
    }
    std::vector<std::string> parts = Components(text.value());
    if (parts.empty()) {
      // A text of directories alone ("/", "."): it leads to where the walk
      // now stands.
      auto here = StatOf(directory_.get(), directoryPath_);
      if (!here.ok()) return here.failure();
      if (auto settled = Settle(step.linksEndingHere, directoryPath_, here.value().st_uid);
          !settled.ok()) {
        return settled;
      }
      return {};
    }
    todo_.push_front(Step{std::move(parts.back()), std::move(step.linksEndingHere)});
    parts.pop_back();
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
      todo_.push_front(Step{std::move(*part), {}});
    }
    return {};
  }

  void Finish(std::string name, Descriptor file, std::optional<struct stat> found) {
    done_.emplace();
    done_->directory = std::move(directory_);
    done_->directoryPath = std::move(directoryPath_);
    done_->name = std::move(name);
    done_->file = std::move(file);
    done_->found = found;
    done_->directoryInOneCall = inOneCall_;
  }

  uid_t runAccount_;
  Operation operation_;
  const WalkStep& afterStep_;
  bool rootsDevices_;
  std::string given_;
  Descriptor directory_;
  std::string directoryPath_;
  std::deque<Step> todo_;
  std::vector<LinkSeen> links_;
  std::string lastGiven_;
  int linksFollowed_ = 0;
  bool inOneCall_ = false;
  std::optional<WalkedName> done_;
};

}  // namespace

std::string WalkedName::Path() const { return JoinPath(directoryPath, name, kPosixPaths); }

Result<WalkedName> WalkPath(const std::string& path, uid_t runAccount, Operation operation,
                            const WalkStep& afterStep) {
  return Walk(runAccount, operation, afterStep).Run(path);
}

Result<WalkedName> WalkDevicePath(const std::string& path, uid_t runAccount) {
  const WalkStep none;
  return Walk(runAccount, Operation::kOpen, none, true).Run(path);
}

std::string AccountText(uid_t uid) {
  std::string number = "uid " + std::to_string(uid);
  // The program is linked statically, without the name service's modules:
  // the local account database is read as it lies.
  std::ifstream accounts("/etc/passwd");
  std::string line;
  while (std::getline(accounts, line)) {
    // name:password:uid:...
    const auto first = line.find(':');
    if (first == std::string::npos || first == 0) continue;
    const auto second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const auto third = line.find(':', second + 1);
    if (line.substr(second + 1, third - second - 1) == std::to_string(uid)) {
      return line.substr(0, first) + " (" + number + ")";
    }
  }
  return number;
}

}  // namespace kestravo::platform::posix
