// The host file layer on POSIX: the FileSystem over its parts.
//
// Every name is walked one component at a time from directory descriptors
// (posix/path_walk.h), and opened relative to the directory the walk
// reached, never by its path again: another account's link is followed
// only to that account's own files, and a directory swapped meanwhile
// cannot redirect an open.
//
//   - posix/found_file.h: the look for a file the program reads, the found
//     file it gives and every open of it, and the rules a record file keeps;
//   - posix/record_file.h: the open record file;
//   - posix/replacement.h: a bulletin replaced whole, or written in place;
//   - posix/refresh.h: an unchanged bulletin given new times;
//   - posix/leftovers.h: what a run's replacements share, and the removal
//     of scratch files that stopped runs left.
//
// Sharing modes are open file description locks (F_OFD_SETLK) taken right
// after the open: they belong to the open file, not to the process, so they
// are not lost when some other descriptor of the same file is closed, and
// they go with the close. A lock another process holds makes the open fail
// at once, as a DOS sharing violation would; the caller decides whether to
// try again.
#include "platform/files.h"

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dos_error.h"
#include "platform/posix/found_file.h"
#include "platform/posix/leftovers.h"
#include "platform/posix/path_walk.h"
#include "platform/posix/refresh.h"
#include "platform/posix/replacement.h"
#include "platform/posix/system_calls.h"

namespace kestravo::platform {
namespace {

// The file a bulletin's write replaces, as the create's walk reached it.
class HostTarget final : public ReplaceTarget {
 public:
  HostTarget(posix::WalkedName walked, posix::ScratchRun& run)
      : walked_(std::move(walked)), run_(run) {}

  bool RefreshIfUnchanged(std::string_view bytes) override {
    return walked_ && posix::RefreshFound(*walked_, bytes, run_);
  }
  Result<std::unique_ptr<ScratchFile>> CreateScratch() override {
    if (!walked_) return Failure(dos::kFileNotOpen);
    posix::WalkedName walked = std::move(*walked_);
    walked_.reset();
    return posix::CreateScratchFor(std::move(walked), run_);
  }

 private:
  std::optional<posix::WalkedName> walked_;  // none once the scratch file is made
  posix::ScratchRun& run_;
};

class HostFileSystem final : public FileSystem {
 public:
  Found Find(const std::string& path) override { return posix::FindFile(path); }

  Result<std::unique_ptr<ReplaceTarget>> FindTarget(const std::string& path) override {
    auto walked = posix::WalkPath(path, ::geteuid(), posix::Operation::kCreate);
    if (!walked.ok()) return walked.failure();
    return std::unique_ptr<ReplaceTarget>(
        std::make_unique<HostTarget>(std::move(walked).value(), run_));
  }

  Result<std::unique_ptr<ScratchFile>> CreateScratch(const std::string& path) override {
    auto target = FindTarget(path);
    if (!target.ok()) return target.failure();
    return target.value()->CreateScratch();
  }

  bool RefreshIfUnchanged(const std::string& path, std::string_view bytes) override {
    auto target = FindTarget(path);
    return target.ok() && target.value()->RefreshIfUnchanged(bytes);
  }

 private:
  posix::ScratchRun run_;
};

}  // namespace

std::unique_ptr<FileSystem> MakeHostFileSystem() { return std::make_unique<HostFileSystem>(); }

}  // namespace kestravo::platform
