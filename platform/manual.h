// Where the program's manual is, as the help screen tells the user.
#pragma once

#include <string_view>

namespace kestravo::platform {

// The help screen's last line, after its leading blank: where this host's
// users find the manual (the manual page on a POSIX host, the text file
// that comes with the program on Windows).
std::string_view ManualReference();

}  // namespace kestravo::platform
