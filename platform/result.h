// A value or a DOS error number, for host operations whose failure is an
// expected outcome (a missing file, a refused lock) rather than a bug.
#pragma once

#include <utility>

namespace kestravo {

template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  static Result Failure(int error) { return Result(error, 0); }

  bool ok() const { return error_ == 0; }
  int error() const { return error_; }
  T& value() & { return value_; }
  T&& value() && { return std::move(value_); }

 private:
  Result(int error, int /*tag*/) : value_(), error_(error) {}
  T value_;
  int error_ = 0;
};

}  // namespace kestravo
