#include "platform/process.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kestravo::platform {
namespace {

class HostProcess final : public Process {
 public:
  std::optional<std::string> Environment(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  std::string ExecutablePath() override {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return path.string();
    return "kestravo";
  }
};

}  // namespace

std::unique_ptr<Process> MakeHostProcess() { return std::make_unique<HostProcess>(); }

}  // namespace kestravo::platform
