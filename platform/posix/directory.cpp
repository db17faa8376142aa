// On POSIX the one separator is "/".
#include "platform/directory.h"

#include "platform/path.h"
#include "platform/posix/system_calls.h"

namespace kestravo::platform {

PathSyntax HostPaths() { return kPosixPaths; }

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  const auto directory = posix::CurrentDirectory();
  // With no current directory to be had, the path comes back still relative, so callers cannot
  // count on a leading slash.
  if (!directory) return path;
  // Only leading "./" is dropped: "././a" is joined as "a", while "../a" keeps its dots.
  std::string relative = path;
  while (relative.starts_with("./")) relative.erase(0, 2);
  return InDirectory(*directory, relative);
}

}  // namespace kestravo::platform
