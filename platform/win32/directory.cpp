// On Windows both "\" and "/" separate directories; a name that ends in
// neither gets "\".
#include "platform/directory.h"

namespace kestravo::platform {

std::string DirectoryPrefix(std::string_view directory) {
  std::string prefix(directory);
  if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/') prefix += '\\';
  return prefix;
}

}  // namespace kestravo::platform
