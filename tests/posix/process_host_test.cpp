// The host process: the program's own file, as the report of a run-time
// error names it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/process.h"

namespace kestravo::platform {
namespace {

TEST(HostProcess, ExecutablePathIsTheFileTheSystemStarted) {
  const std::unique_ptr<Process> process = MakeHostProcess();
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(process->ExecutablePath(), self.string());
  EXPECT_TRUE(std::filesystem::equivalent(process->ExecutablePath(), self));
}

}  // namespace
}  // namespace kestravo::platform
