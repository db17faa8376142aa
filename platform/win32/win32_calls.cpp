/*
 * Turns what the Windows API reports and expects into the program's own terms, and keeps the few
 * handles and waits that the host layer shares. A failed call's error number is read straight
 * after the call and passed down as a plain value, so one mapping yields both the DOS number and
 * the cause kept beside it. Closing and writing report failures through that same path. The stop
 * event is the one piece of process-wide state: the console control handler sets it and the serial
 * lines' waits watch it.
 */
#include "platform/win32/win32_calls.h"

#include <algorithm>
#include <climits>
#include <string>

#include "platform/dos_error.h"

namespace kestravo::platform::win32 {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(utf8.size(), INT_MAX));
  // The first call has no buffer and only measures. Because the size is passed explicitly, no
  // terminator is counted, and the string gets exactly the converted length.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

int DosErrorOf(DWORD error, Operation operation) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return dos::kAccessDenied;
  if (error >= 1 && error <= 18) return static_cast<int>(error);
  // The critical errors shift by a constant: 19 becomes 150 and 31 becomes 162.
  if (error >= 19 && error <= 31) return static_cast<int>(error) + 131;
  if (error == ERROR_HANDLE_DISK_FULL || error == ERROR_DISK_FULL) return dos::kDiskWrite;
  switch (operation) {
    case Operation::kRead: return dos::kDiskRead;
    case Operation::kWrite:
    case Operation::kClose: return dos::kDiskWrite;
    default: return dos::kAccessDenied;
  }
}

int LastCallDosError(Operation operation) { return DosErrorOf(::GetLastError(), operation); }

Failure FailureOf(DWORD error, const char* call, Operation operation) {
  // The Windows number is kept whatever the DOS number becomes. For error 0 no branch below
  // matches, so the reason stays empty.
  HostCause cause{call, static_cast<int>(error), {}, false, false};
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
    cause.reason = "held by another program";
    cause.heldElsewhere = true;
  } else if (error == ERROR_ACCESS_DENIED) {
    cause.reason = "permission denied (not a lock)";
  } else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    cause.reason = "no such file or directory";
  } else if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ||
             error == ERROR_PIPE_NOT_CONNECTED) {
    cause.reason = "broken pipe";
  } else if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
    cause.reason = "no space left on device";
  } else if (error != 0) {
    cause.reason = "Windows error " + std::to_string(error);
  }
  return Failure(DosErrorOf(error, operation), std::move(cause));
}

Failure LastCallFailure(const char* call, Operation operation) {
  return FailureOf(::GetLastError(), call, operation);
}

bool ErrorIs(DWORD error, Cause cause) {
  switch (cause) {
    case Cause::kFileMissing: return error == ERROR_FILE_NOT_FOUND;
    case Cause::kNameTaken: return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    case Cause::kNotPermitted: return error == ERROR_ACCESS_DENIED;
    case Cause::kHeldElsewhere:
      return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
  }
  return false;
}

bool LastCallFailedWith(Cause cause) { return ErrorIs(::GetLastError(), cause); }

Handle::~Handle() {
  if (open()) ::CloseHandle(handle_);
}

Handle& Handle::operator=(Handle&& other) noexcept {
  // Without this test, a self-move would close the handle and then keep its stale value.
  if (this != &other) {
    if (open()) ::CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
  }
  return *this;
}

Result<void> Handle::Close(Operation operation) {
  if (!open()) return Failure(dos::kFileNotOpen);
  // The member is cleared before the call, so even a failed close is not tried again by the
  // destructor, and a second Close gives kFileNotOpen.
  const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
  if (!::CloseHandle(handle)) return LastCallFailure("CloseHandle", operation);
  return {};
}

HANDLE StopRequestEvent() {
  // Created on first use and shared from then on. Install calls this before registering the
  // handler, so the event is already made when a control request arrives.
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

Result<void> WriteAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile counts in a DWORD, so large data goes in pieces of at most 1 GiB: 2.5 GiB takes at
    // least three rounds.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return LastCallFailure("WriteFile", Operation::kWrite);
    }
    // A write that succeeds with no bytes taken would otherwise repeat forever.
    if (written == 0) {
      return Failure(dos::kDiskWrite,
                     HostCause{"WriteFile", 0, "the disk took no more bytes", false, false});
    }
    // After a partial write the next round resumes at the first byte not taken.
    bytes.remove_prefix(written);
  }
  return {};
}

std::string LastCallInWords() {
  // Read first, since a later API call could overwrite the thread's last error.
  const DWORD error = ::GetLastError();
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "missing";
    case ERROR_ACCESS_DENIED: return "permission denied, or in use by another program";
    case ERROR_SHARING_VIOLATION: return "in use by another program";
    default: break;
  }
  return "Windows error " + std::to_string(error);
}

}  // namespace kestravo::platform::win32
