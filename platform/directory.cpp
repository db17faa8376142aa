// The host's directory names over the rules every host shares
// (platform/path.h).
#include "platform/directory.h"

#include "platform/path.h"

namespace kestravo::platform {

std::string DirectoryPrefix(std::string_view directory) {
  return DirectoryPrefix(directory, HostPaths());
}

std::string InDirectory(std::string_view directory, std::string_view name) {
  return JoinPath(directory, name, HostPaths());
}

}  // namespace kestravo::platform
