// Test support: a temporary directory of one test, on either host (the unit
// and end-to-end tests, the Windows tests, the LAN cases and the benchmarks).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#else
#include <stdlib.h>

#include "tests/support/system_error.h"
#endif

namespace kestravo::test {

// A new directory under `parent` (the system's temporary directory unless
// named), named from `prefix`, removed with all it holds when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "kestravo",
                   const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
#ifdef _WIN32
    // No mkdtemp here: a name of this process and a count, taken again while
    // another holds it.
    static std::atomic<unsigned> serial{0};
    for (;;) {
      path_ = parent / (std::string(prefix) + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
                        std::to_string(++serial));
      if (std::filesystem::create_directory(path_)) break;
    }
#else
    std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) ThrowErrno("mkdtemp " + pattern);
    path_ = pattern;
#endif
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` in the directory, as a string.
  std::string File(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace kestravo::test
