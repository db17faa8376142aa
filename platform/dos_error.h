// DOS error numbers as the program reports them.
//
// Every failure of a host operation is turned into one of these numbers in a
// single place of each host's implementation; nothing else looks at the
// host's own error codes.
#pragma once

namespace kestravo::dos {

inline constexpr int kOk = 0;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kBadHandle = 6;
inline constexpr int kDiskRead = 100;
inline constexpr int kDiskWrite = 101;
inline constexpr int kFileNotOpen = 103;
inline constexpr int kWriteProtected = 150;
inline constexpr int kDivisionByZero = 200;

}  // namespace kestravo::dos
