// On POSIX the one separator is "/".
#include "platform/directory.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/path.h"

namespace kestravo::platform {

PathSyntax HostPaths() { return kPosixPaths; }

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  // getcwd with no buffer allocates one of the length needed (glibc, musl).
  char* const current = ::getcwd(nullptr, 0);
  if (current == nullptr) return path;
  const std::string directory(current);
  std::free(current);  // NOLINT(cppcoreguidelines-no-malloc): getcwd's own allocation
  std::string relative = path;
  while (relative.starts_with("./")) relative.erase(0, 2);
  return InDirectory(directory, relative);
}

}  // namespace kestravo::platform
