// Directory names as the host writes them.
#pragma once

#include <string>
#include <string_view>

namespace kestravo::platform {

// A directory name ready to have a file name appended: empty stays empty
// (names are then relative to the current directory); otherwise the host's
// separator is appended unless the name already ends in one. Never cut.
std::string DirectoryPrefix(std::string_view directory);

}  // namespace kestravo::platform
