// What the Windows host layer shares: text conversion between the program's
// UTF-8 names and the wide strings of the Windows API, one owner of an open
// handle, the map from Windows error numbers to DOS error numbers, and the
// event that a console control request sets.
//
// win32_calls.cpp is the only file that reads GetLastError for a DOS number
// or names Windows error numbers; the file layer asks Cause questions.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace kestravo::platform::win32 {

// UTF-8 to UTF-16 and back; bytes that are no UTF-8 become U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// What the failed call was doing, for the DOS error number of its failure.
enum class Operation { kOpen, kRead, kWrite, kClose, kRename, kRemove };

// The DOS error number of a Windows error: a sharing or lock violation (32,
// 33) is 5; 1 to 18 are the DOS numbers themselves; 19 to 31, the critical
// errors, are 150 to 162; a full disk (39, 112) is 101; anything else is
// 100 for a read, 101 for a write or a close, 5 for the rest.
int DosErrorOf(DWORD error, Operation operation);
// The same for the Windows call just made.
int LastCallDosError(Operation operation);

// The DOS error of a Windows error with its cause in a sysop's words, as
// the other host gives them: a sharing or lock violation is held by another
// program, access denied is permission denied (not a lock), a missing name
// is no such file or directory, a pipe whose reader has gone a broken pipe,
// a full disk no space left on device; anything else names its Windows
// number.
Failure FailureOf(DWORD error, const char* call, Operation operation);
// The same for the Windows call just made.
Failure LastCallFailure(const char* call, Operation operation);

// The failures the host layer tells apart to choose what to do next.
enum class Cause {
  kFileMissing,    // ERROR_FILE_NOT_FOUND: no such file in a directory that is there
  kNameTaken,      // ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS
  kNotPermitted,   // ERROR_ACCESS_DENIED
  kHeldElsewhere,  // ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION: another program has it
};

// True when the Windows error is of that cause.
bool ErrorIs(DWORD error, Cause cause);
// True when the Windows call just made failed for that cause.
bool LastCallFailedWith(Cause cause);

// The one owner of an open handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle();
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool open() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  // Closes the handle; the DOS error when Windows reports a failure.
  Result<void> Close(Operation operation = Operation::kClose);

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A manual-reset event set once a console control request (an interrupt, a
// termination, a hangup) has arrived, so that waits on the caller's line end
// at once; it stays set.
HANDLE StopRequestEvent();

// Writes all of bytes to handle; the DOS error of a write that failed or
// took nothing.
Result<void> WriteAll(HANDLE handle, std::string_view bytes);

// The failure of the Windows call just made in a sysop's plain words:
// "missing", "permission denied", else "Windows error <n>".
std::string LastCallInWords();

}  // namespace kestravo::platform::win32
