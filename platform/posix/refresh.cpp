#include "platform/posix/refresh.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/posix/file_calls.h"
#include "platform/posix/found_file.h"
#include "platform/posix/system_calls.h"

namespace kestravo::platform::posix {
namespace {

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
  auto status = StatOf(fd, {});
  if (!status.ok()) return false;
  const struct stat& st = status.value();
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_mode & 07000) != 0 ||
      static_cast<std::uintmax_t>(st.st_size) != size || !ReplacementKeepsOwner(st)) {
    return false;
  }
  auto attributes = AttributesOf(fd);
  if (!attributes.ok() || !attributes.value().lockedKnown || attributes.value().locked ||
      attributes.value().mountRoot) {
    return false;
  }
  return MayWriteOpenFile(fd).ok();
}

// True when the file open on fd holds exactly bytes: no byte other, none
// missing, none more.
bool HoldsExactly(int fd, std::string_view bytes) {
  std::array<char, 4096> buffer{};
  std::size_t matched = 0;
  for (;;) {
    auto got = ReadSome(fd, buffer);
    if (!got.ok()) return false;
    const std::size_t size = got.value();
    if (size == 0) return matched == bytes.size();
    if (size > bytes.size() - matched ||
        std::memcmp(buffer.data(), bytes.data() + matched, size) != 0) {
      return false;
    }
    matched += size;
  }
}

}  // namespace

// A bulletin made again from the same counts is byte for byte the file
// that is there. Replacing it would create, write, swap in and remove a
// file, four changes to the directory where ext4 journals each, and most
// of a small board's run; setting the file's times gives readers what a
// replacement by the same text would. Taken only where CreateScratch
// would replace the file whole, after its own check that the run may
// change it, and where the replacement would leave the same owner, group
// and bits, all judged on the file opened (the one whose times are set);
// leftovers of killed runs go as they would at a replacement.
bool RefreshFound(const WalkedName& walked, std::string_view bytes, ScratchRun& run) {
  if (!walked.found) return false;
  const struct stat& st = *walked.found;
  // What the walk saw decides whether the name is worth opening: only a
  // regular file of one name and the bulletin's size is.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      static_cast<std::uintmax_t>(st.st_size) != bytes.size()) {
    return false;
  }
  auto opened =
      OpenSameFile(walked.directory.get(), walked.name, walked.Path(), st,
                   O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, "changed while it was opened");
  if (!opened.ok()) return false;
  const int fd = opened.value().fd.get();
  if (!MayRefreshOpenFile(fd, bytes.size()) || !HoldsExactly(fd, bytes)) return false;
  if (!TouchTimes(fd).ok()) return false;
  run.RemoveLeftovers(walked);
  return true;
}

}  // namespace kestravo::platform::posix
