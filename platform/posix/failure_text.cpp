// A failed file operation in the sysop's words, on POSIX.
//
// A permission is explained by what refused it, looked for the way the
// kernel decides (faccessat with the effective ids, so that access control
// lists and capabilities count): a directory on the way the run may not
// search, the file itself when the run may not read or write it, or, for a
// file to be made, the directory the run may not add names to.
#include "platform/failure_text.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/dos_error.h"
#include "platform/path.h"
#include "platform/posix/path_walk.h"
#include "platform/posix/system_calls.h"

namespace kestravo::platform {
namespace {

using posix::Cause;

// What refused a permission: a directory on the way, or the file.
struct Refuser {
  std::string path;
  bool directory = false;
  struct stat st {};
};

bool MayAccess(const std::string& path, int how) {
  return ::faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0;
}

std::optional<Refuser> Looked(const std::string& path, bool directory) {
  Refuser refuser{path, directory, {}};
  if (::stat(path.c_str(), &refuser.st) != 0) return std::nullopt;
  return refuser;
}

// The first thing on the way to path (a full path) that refuses the run
// what `write` asks (else reading): a directory it may not search, the
// file, or the directory a new file would go in.
std::optional<Refuser> WhatRefused(const std::string& path, bool write) {
  std::string directory;
  std::string_view rest = path;
  // Every directory on the way, from the root.
  for (std::size_t slash = rest.find('/'); slash != std::string_view::npos;
       slash = rest.find('/', slash + 1)) {
    directory = slash == 0 ? "/" : std::string(rest.substr(0, slash));
    if (!MayAccess(directory, X_OK)) return Looked(directory, true);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!MayAccess(path, write ? W_OK : R_OK)) return Refuser{path, false, st};
  } else if (write && !directory.empty() && !MayAccess(directory, W_OK | X_OK)) {
    return Looked(directory, true);
  }
  if (::stat(path.c_str(), &st) == 0) return Refuser{path, false, st};
  return std::nullopt;
}

// The first directory on the way to path (a full path) that is not there.
std::optional<std::string> MissingDirectory(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string directory = path.substr(0, slash);
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0) return directory;
  }
  return std::nullopt;
}

// An account as its owner line names it: "root", or "uid 1005" for an
// account the system does not know.
std::string OwnerName(uid_t uid) {
  std::string text = posix::AccountText(uid);
  const auto paren = text.find(" (uid ");
  if (paren != std::string::npos) text.erase(paren);
  return text;
}

// ", immutable" or ", append-only" for a file so marked (chattr +i, +a),
// which not even root may change; else empty.
std::string LockedAttribute(const std::string& path) {
#if defined(__linux__) && defined(STATX_ATTR_IMMUTABLE)
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &sx) != 0) return {};
  const auto has = [&](std::uint64_t attribute) {
    return (sx.stx_attributes_mask & sx.stx_attributes & attribute) != 0;
  };
  if (has(STATX_ATTR_IMMUTABLE)) return ", immutable";
  if (has(STATX_ATTR_APPEND)) return ", append-only";
#else
  (void)path;
#endif
  return {};
}

std::string PermissionInWords(const std::string& path, bool write) {
  std::string text = "permission denied";
  if (const auto refuser = WhatRefused(path, write)) {
    // The permission bits in four octal digits, as chmod takes them.
    std::string mode(4, '0');
    for (std::size_t digit = 0; digit < mode.size(); ++digit) {
      const auto shift = static_cast<unsigned>(3 * (mode.size() - 1 - digit));
      mode[digit] = static_cast<char>('0' + ((refuser->st.st_mode >> shift) & 07));
    }
    text += ": ";
    if (refuser->directory) text += "directory " + refuser->path + " ";
    text += "owned by " + OwnerName(refuser->st.st_uid) + ", mode " + mode +
            LockedAttribute(refuser->path);
  }
  text += "; this run is " + posix::AccountText(::geteuid());
  return text;
}

}  // namespace

std::string FailureInWords(const Failure& failure, std::string_view call, const std::string& path) {
  const HostCause& cause = failure.cause();
  if (cause.heldElsewhere) return "held by another program";
  const std::string full = AbsolutePath(path);
  if (posix::FailureIs(failure, Cause::kNotPermitted)) {
    return PermissionInWords(full, call != "open" && call != "read");
  }
  const bool missing =
      failure.error() == dos::kFileNotFound || failure.error() == dos::kPathNotFound;
  if (missing && (cause.reason.empty() || posix::FailureIs(failure, Cause::kMissing))) {
    const std::vector<std::string> names = NamesDifferingOnlyInCase(full);
    if (names.size() >= 2) return CaseOnlyMatchesInWords(names);
    std::string text = "no such file or directory";
    if (const auto directory = MissingDirectory(full)) text += ": " + *directory + " is missing";
    return text;
  }
  if (!cause.reason.empty()) return cause.reason;
  return DosErrorInWords(failure.error());
}

std::vector<std::string> NamesDifferingOnlyInCase(const std::string& path) {
  std::vector<std::string> names;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return names;
  const std::string name(Split(path, kPosixPaths).name);
  if (name.empty()) return names;
  (void)posix::ListDirectory(DirectoryOf(path, kPosixPaths), [&](std::string_view entry) {
    if (::strcasecmp(std::string(entry).c_str(), name.c_str()) == 0) names.emplace_back(entry);
  });
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kestravo::platform
