// The outcome of a host operation: a value, or the DOS error number of its
// failure (platform/dos_error.h), for operations whose failure is an
// expected outcome (a missing file, a refused lock) rather than a bug.
//
// A Result must be looked at: dropping one is a compile-time warning, and a
// caller that means to ignore a failure says so with a (void) cast. An
// operation that yields nothing but success returns Result<void>. Any
// Result is made from a Failure, so a failure reads the same everywhere:
//
//   if (fd_ < 0) return Failure(dos::kFileNotOpen);
//   auto read = file.Read(buffer);
//   if (!read.ok()) return read.failure();
#pragma once

#include <string>
#include <utility>

namespace kestravo {

// What the host said of a failure, beyond its DOS number: the system call
// that failed and its own error code, and the host's words for why, where
// that is more than the number says (a file that is no regular file, a link
// the host would not follow). Kept for the lines that tell the sysop what
// happened; the number the program shows stays the DOS one.
struct HostCause {
  const char* call = nullptr;  // the failed system call, or null
  int code = 0;                // its error code (errno on POSIX), 0 when none
  std::string reason;          // empty when the number says it all
  bool refused = false;        // the host would not follow the name as given
  bool heldElsewhere = false;  // another program holds the file (a sharing conflict)
};

// A DOS error number (never 0) on its way to a Result of any type.
class Failure {
 public:
  explicit Failure(int error) : error_(error) {}
  Failure(int error, HostCause cause) : error_(error), cause_(std::move(cause)) {}
  // A wait for a file that took no more bytes, given up because a stop
  // request or a hangup arrived: the run ends with that request's code, not
  // with this error's.
  static Failure WaitGivenUp(int error, HostCause cause) {
    Failure failure(error, std::move(cause));
    failure.waitGivenUp_ = true;
    return failure;
  }
  int error() const { return error_; }
  const HostCause& cause() const { return cause_; }
  bool waitGivenUp() const { return waitGivenUp_; }

 private:
  int error_;
  HostCause cause_;
  bool waitGivenUp_ = false;
};

template <typename T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Failure failure)  // NOLINT(google-explicit-constructor)
      : value_(), failure_(std::move(failure)) {}

  bool ok() const { return failure_.error() == 0; }
  // The DOS error number; 0 when ok().
  int error() const { return failure_.error(); }
  // The failure with what the host said of it; only when !ok().
  const Failure& failure() const { return failure_; }
  // The value; only when ok().
  T& value() & { return value_; }
  T&& value() && { return std::move(value_); }

 private:
  T value_;
  Failure failure_{0};
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure)  // NOLINT(google-explicit-constructor)
      : failure_(std::move(failure)) {}

  bool ok() const { return failure_.error() == 0; }
  int error() const { return failure_.error(); }
  const Failure& failure() const { return failure_; }

 private:
  Failure failure_{0};
};

}  // namespace kestravo
