#include "platform/posix/replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/dos_error.h"
#include "platform/path.h"
#include "platform/posix/durable.h"
#include "platform/posix/file_calls.h"
#include "platform/posix/found_file.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/waiting_write.h"
#include "platform/scratch_file.h"

namespace kestravo::platform::posix {
namespace {

constexpr int kScratchAttempts = 100;

// True when the walked file can be replaced by a rename: a regular file
// with no other hard link, that is no mount point of its own (a file bound
// over itself cannot be renamed over). Anything else is written in place:
// a rename would put a new file in place of a device or a FIFO, or part it
// from its other names.
bool Replaceable(const WalkedName& walked) {
  const struct stat& st = *walked.found;
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return false;
  auto attributes = AttributesAt(walked.directory.get(), walked.name);
  if (attributes.ok() && attributes.value().mountRootKnown) return !attributes.value().mountRoot;
  auto directory = StatOf(walked.directory.get(), walked.directoryPath);
  return !directory.ok() || directory.value().st_dev == st.st_dev;
}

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
// (SyncWrittenInPlace); a FIFO or a device, nothing. Either file's writes
// may be started ahead of the wait (StartWritingOut).
enum class Written { kReplacing, kInPlace, kNotAFile };

// The open file under a scratch file (Base: ScratchOpenFile, or
// ScratchNames for one that replaces): a descriptor, and the wait for its
// data (posix/durable.h).
template <typename Base>
class ScratchDescriptor : public Base {
 public:
  ScratchDescriptor(Descriptor fd, Written written)
      : fd_(std::move(fd)), written_(written), way_(DataWaitFor(fd_.get())) {}

  bool IsOpen() const final { return fd_.open(); }
  Result<void> WriteBytes(std::string_view bytes) final {
    return WriteLettingStopsIn(fd_.get(), bytes);
  }
  Result<void> CloseFile() final { return fd_.Close(); }
  Result<void> StartWriteOut() final {
    if (written_ == Written::kNotAFile) return {};
    return StartWritingOut(fd_.get(), way_);
  }
  Result<void> WaitWrittenOut() final {
    if (written_ == Written::kReplacing) return WaitForData(fd_.get(), way_);
    if (written_ == Written::kInPlace) return SyncWrittenInPlace(fd_.get(), way_);
    return {};
  }

 protected:
  Descriptor fd_;

 private:
  Written written_;
  DataWait way_;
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
    UnmarkBoot(fd_.get());  // the bulletin does not keep it
    if (!keep_) return {};
    // The owner first: a change of owner clears set-id bits, and the mode
    // must be the last word. Only root may give a file away and a group
    // must be one's own, so either may be refused; the bulletin is then the
    // run's own, with the earlier bits. What the scratch file has already
    // is not given again (CreateScratch looked).
    if (!keep_->ownerKept && !ChangeOwner(fd_.get(), keep_->uid, keep_->gid).ok()) {
      (void)ChangeOwner(fd_.get(), static_cast<uid_t>(-1), keep_->gid);
    }
    if (keep_->modeKept) return {};
    return ChangeMode(fd_.get(), keep_->mode);
  }

  Result<Placed> PlaceOverTarget() override {
    if (keep_ && Exchange()) return Placed::kExchanged;
    if (auto renamed = RenameAt(walked_.directory.get(), scratch_, walked_.name); !renamed.ok()) {
      return renamed.failure();
    }
    return Placed::kRenamed;
  }

  Result<void> RemoveScratchName() override {
    return RemoveAt(walked_.directory.get(), scratch_, scratch_);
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
      auto st = StatAt(directory, name, name);
      return st.ok() && S_ISREG(st.value().st_mode) && SameFile(st.value(), keep_->found);
    };
    if (!same(walked_.name)) return false;
    auto exchanged = ExchangeAt(directory, scratch_, walked_.name);
    if (!exchanged.ok() || !exchanged.value()) return false;
    if (same(scratch_)) return true;
    // Changed between the look and the swap: put both back.
    (void)ExchangeAt(directory, scratch_, walked_.name);
    return false;
  }

  WalkedName walked_;
  std::string scratch_;
  std::optional<Owner> keep_;
};

// The scratch file's place-holder: where a name cannot be replaced whole,
// the walked file itself opened for writing from its start, where the
// hard-link rule lets the run write it (judged on the file opened).
Result<std::unique_ptr<ScratchFile>> WriteInPlace(const WalkedName& walked) {
  const std::string path = walked.Path();
  // O_NONBLOCK keeps the open from waiting for a reader when the name is a
  // FIFO (with none it fails at once, as access denied), and stays on
  // anything but a regular file (posix/waiting_write.h).
  auto opened =
      OpenSameFile(walked.directory.get(), walked.name, path, *walked.found,
                   O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, "changed while it was opened");
  if (!opened.ok()) return opened.failure();
  OpenedFile file = std::move(opened).value();
  if (auto allowed = HardLinkAllowed(walked.directory.get(), path, file.st); !allowed.ok()) {
    return allowed.failure();
  }
  const int fd = file.fd.get();
  if (S_ISREG(file.st.st_mode)) {
    if (auto blocking = SetBlocking(fd); !blocking.ok()) return blocking.failure();
    if (auto emptied = TruncateToEmpty(fd); !emptied.ok()) return emptied.failure();
  }
  const Written written = S_ISREG(file.st.st_mode) ? Written::kInPlace : Written::kNotAFile;
  return InPlaceScratch(
      std::make_unique<ScratchDescriptor<ScratchOpenFile>>(std::move(file.fd), written));
}

}  // namespace

Result<std::unique_ptr<ScratchFile>> CreateScratchFor(WalkedName walked, ScratchRun& run) {
  const bool exists = walked.found.has_value();
  if (exists && !Replaceable(walked)) return WriteInPlace(walked);
  // The rename needs only the directory's permission; the file's own
  // says whether this run may change it at all, as it did for a write in
  // place (a bulletin the sysop made read-only stays as it is).
  if (exists) {
    if (auto writable = MayWriteAt(walked.directory.get(), walked.name, walked.Path());
        !writable.ok()) {
      return writable.failure();
    }
  }
  // A new file gets 0666 less the umask, as a created one does; the
  // scratch file of an existing one is never readable by more than that
  // file is, and takes its exact bits at the rename.
  const mode_t createMode = exists ? (walked.found->st_mode & 0666) : 0666;
  const std::string& host = run.Host();
  run.RemoveLeftovers(walked);
  for (int attempt = 0; attempt < kScratchAttempts; ++attempt) {
    auto random = run.RandomPart();
    if (!random.ok()) return random.failure();
    const std::string scratch =
        ScratchFileName(walked.name, host, static_cast<long>(run.Process()), random.value());
    const std::string scratchPath = JoinPath(walked.directoryPath, scratch, kPosixPaths);
    auto created = OpenAt(walked.directory.get(), scratch,
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW,
                          createMode, Operation::kCreate, scratchPath);
    if (!created.ok()) {
      // Taken, by chance or on purpose: another random name will not be.
      if (FailureIs(created.failure(), Cause::kNameTaken)) continue;
      // A bulletin directory the run may not add files to, with bulletins
      // in it that it may write: they are written in place, as they always
      // were there, rather than not at all.
      if (exists && FailureIs(created.failure(), Cause::kNotPermitted)) {
        return WriteInPlace(walked);
      }
      return created.failure();
    }
    MarkBoot(created.value().get());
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
      if (auto made = StatOf(created.value().get(), scratchPath); made.ok()) {
        keep->ownerKept = made.value().st_uid == keep->uid && made.value().st_gid == keep->gid;
        keep->modeKept = keep->ownerKept && (made.value().st_mode & 07777) == keep->mode;
      }
    }
    return ReplacingScratch(std::make_unique<HostScratchNames>(std::move(created).value(),
                                                               std::move(walked), scratch, keep));
  }
  return Failure(dos::kAccessDenied);
}

}  // namespace kestravo::platform::posix
