// Test support: a failed system call in a test's own set-up, as an
// exception that names it.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace kestravo::test {

// Throws std::system_error for errno, with `what` (the call and its path).
[[noreturn]] inline void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace kestravo::test
