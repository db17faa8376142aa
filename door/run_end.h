// How a run ends early.
//
// Nothing below main() exits the process. A run-time error (a failed file
// operation, a short record, ...) is thrown as RunTimeError carrying its DOS
// error number; an orderly stop with an exit code of its own (the help
// screen, a switch error, a port failure, a lost carrier) is thrown as
// OrderlyStop. The top level catches both and runs the exit procedure once.
#pragma once

#include <string>

namespace kestravo {

class RunTimeError {
 public:
  RunTimeError(int code, std::string where) : code_(code), where_(std::move(where)) {}
  int code() const { return code_; }
  // The call and the file that failed, for the termination's one-line message.
  const std::string& where() const { return where_; }

 private:
  int code_;
  std::string where_;
};

class OrderlyStop {
 public:
  explicit OrderlyStop(int exitCode) : exitCode_(exitCode) {}
  int exitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

}  // namespace kestravo
