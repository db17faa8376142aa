// Real faults for the real binary: runs that are bounded in time, mounts in a
// private mount namespace (small or read-only file systems), locks of either
// kind held by the test as another program would hold them, a FIFO that
// holds a run at a known point, a terminal that takes nothing, and a look at
// what a running run is doing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "tests/e2e/harness.h"

namespace kestravo::e2e {

// How long a run may take before it counts as hung and is killed. Far beyond
// any sound run (the longest, a 50 MB user file with the keyboard flash, ends
// in well under a second), so only a run that waits for ever reaches it.
inline constexpr std::chrono::seconds kPatience{30};

// A run that is bounded in time.
struct BoundedRun : RunResult {
  bool hung = false;  // still running after kPatience, then killed
};

// kestravo started in the background as RunKestravo starts it. A run still
// going when the object goes is killed.
class RunningKestravo {
 public:
  explicit RunningKestravo(const RunOptions& options);
  ~RunningKestravo();
  RunningKestravo(const RunningKestravo&) = delete;
  RunningKestravo& operator=(const RunningKestravo&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the end of the run, at most kPatience; a run still going then
  // is killed and comes back with `hung` set.
  BoundedRun Wait();

 private:
  TempDir capture_;
  pid_t pid_ = -1;
  ClockReading before_;
};

// Starts a run and waits for its end, bounded as above.
BoundedRun RunBounded(const RunOptions& options);

// Passes when the run ended by itself with an exit code (did not hang, was
// not killed by a signal); the failure shows what it wrote.
testing::AssertionResult EndedByItself(const BoundedRun& run);

// Polls `condition` until it holds or kPatience has passed; true when it held.
bool WaitUntil(const std::function<bool()>& condition);

// What a running process is doing, from /proc.
bool CatchesSignals(pid_t pid, std::initializer_list<int> signals);
// True while the process sleeps in a wait for a descriptor or for time
// (poll, select, a sleep): where a run waits on a full line.
bool SleepsInAWait(pid_t pid);
// True when one of the process's descriptors is open on `path` for writing
// (a descriptor for reading may be one the test's own fork left behind).
bool HasOpenForWriting(pid_t pid, const std::filesystem::path& path);

// True when this test may run as root (mounts, namespaces); tests that need
// it skip themselves otherwise.
bool RunningAsRoot();

// Moves this test process, once, into a mount namespace of its own in which
// every mount is private: mounts made afterwards are seen by the test and by
// the runs it starts, by nobody else, and vanish with the process. False
// when the host does not allow it.
bool EnterPrivateMountNamespace();

// A mount in the private namespace, taken off again (lazily) when the object
// goes. All throw std::system_error when the host refuses.
class ScopedMount {
 public:
  // A tmpfs of `bytes` (rounded up to whole pages by the kernel) over `at`.
  static ScopedMount Tmpfs(const std::filesystem::path& at, std::size_t bytes);
  // `at` (a directory or a file) bound over itself and made read-only.
  static ScopedMount ReadOnly(const std::filesystem::path& at);
  // `from` bound over `at`.
  static ScopedMount Bind(const std::filesystem::path& from, const std::filesystem::path& at);
  // A file system of the kernel's own (cgroup2, debugfs, ...) over `at`;
  // nothing where the kernel has no such file system or will not mount it.
  static std::optional<ScopedMount> Kernel(const std::string& type, const std::filesystem::path& at);

  ScopedMount(ScopedMount&& other) noexcept;
  ScopedMount& operator=(ScopedMount&&) = delete;
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  ~ScopedMount();

 private:
  explicit ScopedMount(std::filesystem::path at) : at_(std::move(at)) {}
  std::filesystem::path at_;
};

// Keeps the runs of a test off the machine's keyboard lights (and so out of
// the 360 ms of their flash): where the test may, /dev/tty0 is covered with
// /dev/null in the private mount namespace for the object's lifetime.
// quiet() is false when the lights may still be reached, so a test that
// makes many runs can make fewer.
class QuietKeyboard {
 public:
  QuietKeyboard();
  bool quiet() const { return quiet_; }

 private:
  std::optional<ScopedMount> cover_;
  bool quiet_ = false;
};

// Fills `path` (on a small file system) with a file of its own until the
// file system has no free block left.
void FillFileSystem(const std::filesystem::path& path);

// A FIFO in place of a bulletin whose pipe is already full: a run that
// writes the bulletin is held in that write, after its start-up and its
// tally and before its write-back, until the test drains the FIFO.
class FifoGate {
 public:
  explicit FifoGate(const std::filesystem::path& path);
  ~FifoGate();
  FifoGate(const FifoGate&) = delete;
  FifoGate& operator=(const FifoGate&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Reads the FIFO until every writer has closed it (or kPatience has
  // passed); returns what came after the bytes that filled it.
  std::string Drain();

 private:
  std::filesystem::path path_;
  int reader_ = -1;
  std::size_t filled_ = 0;
};

// A pseudo-terminal in raw mode with output flow control (IXON), its slave
// linked as `link`; the test holds both sides, and the other side (the
// master) has sent XOFF: a write to the slave finds no room, and never will.
class StoppedPseudoTerminal {
 public:
  explicit StoppedPseudoTerminal(const std::filesystem::path& link);
  ~StoppedPseudoTerminal();
  StoppedPseudoTerminal(const StoppedPseudoTerminal&) = delete;
  StoppedPseudoTerminal& operator=(const StoppedPseudoTerminal&) = delete;

  const std::string& slaveName() const { return name_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

}  // namespace kestravo::e2e
