// On POSIX the one separator is "/".
#include "platform/directory.h"

#include <unistd.h>

#include <cstdlib>

namespace kestravo::platform {

std::string DirectoryPrefix(std::string_view directory) {
  std::string prefix(directory);
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  return prefix;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  // getcwd with no buffer allocates one of the length needed (glibc, musl).
  char* const current = ::getcwd(nullptr, 0);
  if (current == nullptr) return path;
  const std::string prefix = DirectoryPrefix(current);
  std::free(current);  // NOLINT(cppcoreguidelines-no-malloc): getcwd's own allocation
  std::string relative = path;
  while (relative.starts_with("./")) relative.erase(0, 2);
  return InDirectory(prefix, relative);
}

}  // namespace kestravo::platform
