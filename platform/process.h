// The process: its environment and its own path.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kestravo::platform {

class Process {
 public:
  virtual ~Process() = default;
  // The value of an environment variable, or nothing when it is unset.
  virtual std::optional<std::string> Environment(const std::string& name) = 0;
  // The resolved full path of the running program.
  virtual std::string ExecutablePath() = 0;
};

std::unique_ptr<Process> MakeHostProcess();

// Gives each standard stream (input, output, error) that the process was
// started without the null device, so that no file the program opens later
// can take its place and receive console text. The first call of all.
void GuardStandardStreams();

}  // namespace kestravo::platform
