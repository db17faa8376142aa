// Paths split into directory and name and joined again, by one set of
// rules for every host: only the separators differ. Each host's own paths
// are platform/directory.h.
#pragma once

#include <string>
#include <string_view>

namespace kestravo::platform {

// How a host writes paths: the characters that separate directories, and
// the one it appends where a separator is missing.
struct PathSyntax {
  std::string_view separators;
  char appended;
};

inline constexpr PathSyntax kPosixPaths{"/", '/'};
inline constexpr PathSyntax kWindowsPaths{"\\/", '\\'};

// A path split at its last separator.
//   "a/b/c" -> directory "a/b/", name "c";  "/c" -> "/", "c";  "c" -> "", "c"
struct SplitPath {
  std::string_view directory;  // through the last separator; empty when there is none
  std::string_view name;       // after it; the whole path when there is none

  // The directory without its last separator, a lone root separator kept:
  // "a/b" of "a/b/c", "/" of "/c"; empty when the path has no separator.
  std::string_view Parent() const;
};

SplitPath Split(std::string_view path, PathSyntax syntax);

// The directory a path names its file in: "a/b" of "a/b/c", "/" of "/c",
// "." of a bare name "c" (the current directory).
std::string DirectoryOf(std::string_view path, PathSyntax syntax);

// A directory name ready to have a name appended: empty stays empty (names
// are then relative to the current directory); otherwise a separator is
// appended unless it ends in one. Never cut.
std::string DirectoryPrefix(std::string_view directory, PathSyntax syntax);

// name in directory: DirectoryPrefix(directory) followed by name.
std::string JoinPath(std::string_view directory, std::string_view name, PathSyntax syntax);

}  // namespace kestravo::platform
