#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/posix/system_calls.h"

namespace kestravo::platform {
namespace {

class HostProcess final : public Process {
 public:
  std::optional<std::string> Environment(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  // The program's file as the kernel names it, else "kestravo". Read with
  // readlink(2) itself: the standard library's filesystem calls would bring
  // its locale machinery into the program, and with it the static
  // initializers that set that up at the start of every run.
  std::string ExecutablePath() override {
    return posix::ReadSymbolicLink("/proc/self/exe").value_or("kestravo");
  }
};

}  // namespace

std::unique_ptr<Process> MakeHostProcess() { return std::make_unique<HostProcess>(); }

// A process started with descriptor 0, 1 or 2 closed (by a daemon, a
// careless BBS) would get the next open() on that number: a bulletin or a
// session file would become standard output. Each closed one is given
// /dev/null, read and write. Should even /dev/null not open, nothing
// better can be done; the run goes on as it was started.
void GuardStandardStreams() {
  for (int stream = 0; stream <= 2; ++stream) {
    if (posix::IsOpenDescriptor(stream)) continue;
    // open() takes the lowest free number, and the ones below are open by
    // now: the null device becomes this stream, and stays open as it.
    const int null = posix::RetryOnInterrupt([] { return ::open("/dev/null", O_RDWR); });
    if (null < 0) return;
  }
}

}  // namespace kestravo::platform
