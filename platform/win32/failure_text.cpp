// A failed file operation in the sysop's words, on Windows. Access is
// decided by the file's access control list, which has no owner and mode
// to show in one line: a refusal names the read-only attribute where the
// file has it, and the account the run has. Names are told apart without
// regard to case, so no two names of a folder differ only in case.
#include "platform/failure_text.h"

#include <string>

#include "platform/directory.h"
#include "platform/dos_error.h"
#include "platform/win32/win32_calls.h"

namespace kestravo::platform {
namespace {

// The account the run has, as its environment names it (USERNAME, which
// Windows sets for every logon, a scheduled task's included).
std::string RunAccount() {
  std::wstring name(256, L'\0');
  const DWORD size =
      ::GetEnvironmentVariableW(L"USERNAME", name.data(), static_cast<DWORD>(name.size()));
  if (size == 0 || size >= name.size()) return "an unnamed account";
  name.resize(size);
  return win32::Narrow(name);
}

// The first folder on the way to path (a full path) that is not there.
std::string MissingFolder(const std::string& path) {
  // After the root: "C:\", or "\\server\share\" of a network path.
  std::size_t from = path.find_first_of("\\/", path.starts_with("\\\\") ? 2 : 0);
  if (path.starts_with("\\\\") && from != std::string::npos) {
    from = path.find_first_of("\\/", from + 1);
  }
  if (from == std::string::npos) return {};
  for (std::size_t at = path.find_first_of("\\/", from + 1); at != std::string::npos;
       at = path.find_first_of("\\/", at + 1)) {
    const std::string folder = path.substr(0, at);
    if (::GetFileAttributesW(win32::Widen(folder).c_str()) == INVALID_FILE_ATTRIBUTES) {
      return folder;
    }
  }
  return {};
}

}  // namespace

std::string FailureInWords(const Failure& failure, std::string_view /*call*/,
                           const std::string& path) {
  const HostCause& cause = failure.cause();
  if (cause.heldElsewhere) return "held by another program";
  if (win32::ErrorIs(static_cast<DWORD>(cause.code), win32::Cause::kNotPermitted)) {
    std::string text = "permission denied";
    const DWORD attributes = ::GetFileAttributesW(win32::Widen(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      text += ": the file is read-only";
    }
    return text + "; this run is " + RunAccount();
  }
  if (failure.error() == dos::kPathNotFound &&
      (cause.reason.empty() ||
       win32::ErrorIs(static_cast<DWORD>(cause.code), win32::Cause::kFileMissing) ||
       cause.code == ERROR_PATH_NOT_FOUND)) {
    const std::string folder = MissingFolder(AbsolutePath(path));
    if (!folder.empty()) return "no such file or directory: " + folder + " is missing";
  }
  if (!cause.reason.empty()) return cause.reason;
  return DosErrorInWords(failure.error());
}

std::vector<std::string> NamesDifferingOnlyInCase(const std::string& /*path*/) { return {}; }

}  // namespace kestravo::platform
