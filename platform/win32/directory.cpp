// On Windows both "\" and "/" separate directories; a name that ends in
// neither gets "\".
#include "platform/directory.h"

#include <windows.h>

#include "platform/path.h"
#include "platform/win32/win32_calls.h"

namespace kestravo::platform {

PathSyntax HostPaths() { return kWindowsPaths; }

std::string AbsolutePath(const std::string& path) {
  const std::wstring wide = win32::Widen(path);
  const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return path;
  full.resize(written);
  return win32::Narrow(full);
}

}  // namespace kestravo::platform
