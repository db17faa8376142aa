/*
 * Works on the text alone and never asks the file system. Split and Parent return views into the
 * caller's path, which must outlive them; the other functions return strings of their own.
 */
#include "platform/path.h"

namespace kestravo::platform {

std::string_view SplitPath::Parent() const {
  // Cutting a lone "/" would turn the root into an empty name.
  if (directory.size() <= 1) return directory;
  return directory.substr(0, directory.size() - 1);
}

SplitPath Split(std::string_view path, PathSyntax syntax) {
  const auto last = path.find_last_of(syntax.separators);
  if (last == std::string_view::npos) return {{}, path};
  return {path.substr(0, last + 1), path.substr(last + 1)};
}

std::string DirectoryOf(std::string_view path, PathSyntax syntax) {
  const SplitPath split = Split(path, syntax);
  if (split.directory.empty()) return ".";
  return std::string(split.Parent());
}

std::string DirectoryPrefix(std::string_view directory, PathSyntax syntax) {
  std::string prefix(directory);
  // Either separator counts as an ending: under kWindowsPaths "a/" stays as it is, while "a" gets
  // a backslash.
  if (!prefix.empty() && syntax.separators.find(prefix.back()) == std::string_view::npos) {
    prefix += syntax.appended;
  }
  return prefix;
}

std::string JoinPath(std::string_view directory, std::string_view name, PathSyntax syntax) {
  std::string path = DirectoryPrefix(directory, syntax);
  path += name;
  return path;
}

}  // namespace kestravo::platform
