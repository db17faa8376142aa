// Windows tests: the programs built beside the test, by their Windows
// names, and whole files read back.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/win32/win32_calls.h"

namespace kestravo::test {

// The Windows name of a program built beside this one. Under Wine a Unix
// path is the same path on drive Z:.
inline std::wstring WindowsPath(const char* built) {
  std::wstring path = platform::win32::Widen(built);
  if (!path.empty() && path.front() == L'/') path = L"Z:" + path;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kestravo::test
