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
//   if (!read.ok()) return Failure(read.error());
#pragma once

#include <utility>

namespace kestravo {

// A DOS error number (never 0) on its way to a Result of any type.
class Failure {
 public:
  explicit constexpr Failure(int error) : error_(error) {}
  constexpr int error() const { return error_; }

 private:
  int error_;
};

template <typename T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Failure failure)
      : value_(), error_(failure.error()) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return error_ == 0; }
  // The DOS error number; 0 when ok().
  int error() const { return error_; }
  // The value; only when ok().
  T& value() & { return value_; }
  T&& value() && { return std::move(value_); }

 private:
  T value_;
  int error_ = 0;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : error_(failure.error()) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return error_ == 0; }
  int error() const { return error_; }

 private:
  int error_ = 0;
};

}  // namespace kestravo
