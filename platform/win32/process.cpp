// The process on Windows: the environment through GetEnvironmentVariableW
// (a variable that is set but empty is an empty value, not an unset one) and
// the program's own path from GetModuleFileNameW, both as UTF-8.
#include "platform/process.h"

#include <string>

#include "platform/win32/win32_calls.h"

namespace kestravo::platform {
namespace {

class HostProcess final : public Process {
 public:
  std::optional<std::string> Environment(const std::string& name) override {
    const std::wstring wideName = win32::Widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
      ::SetLastError(ERROR_SUCCESS);
      const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                                     static_cast<DWORD>(value.size()));
      if (length == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      // Too small: length is the size needed, the terminator included.
      if (length >= value.size()) {
        value.assign(length, L'\0');
        continue;
      }
      value.resize(length);
      return win32::Narrow(value);
    }
  }

  std::string ExecutablePath() override {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length =
          ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (length == 0) return "kestravo.exe";
      if (length < path.size()) {
        path.resize(length);
        return win32::Narrow(path);
      }
      path.assign(path.size() * 2, L'\0');
    }
  }
};

}  // namespace

std::unique_ptr<Process> MakeHostProcess() { return std::make_unique<HostProcess>(); }

// Windows never gives a file the program opens the place of a standard
// stream: GetStdHandle keeps its own record, which a later CreateFileW
// leaves alone, so a stream the process was started without stays without
// one (the console then writes nowhere).
void GuardStandardStreams() {}

}  // namespace kestravo::platform
