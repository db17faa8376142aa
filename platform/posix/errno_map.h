// The one place where host error codes become DOS error numbers.
#pragma once

namespace kestravo::platform::posix {

enum class Operation { Open, Read, Write, Close, Lock, Rename, Remove };

// The DOS error number for errno `error` raised by `operation`.
int DosErrorFromErrno(int error, Operation operation);

}  // namespace kestravo::platform::posix
