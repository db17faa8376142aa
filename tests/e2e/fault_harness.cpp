/*
 * Runs the kestravo binary under a deadline and builds the conditions that tests put it in. A run
 * is started by one object that owns the process until it is reaped, and the result carries its
 * exit, its output and clock readings from either side. While it is still running, its state is
 * read from /proc: caught signals, the call it sleeps in, files open for writing. Mounts are made
 * in a mount namespace entered once per process, and undone by the object that holds each. A full
 * FIFO and a stopped pseudo-terminal offer outputs that take no more bytes.
 */
#include "tests/e2e/fault_harness.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace kestravo::e2e {
namespace {

using Clock = std::chrono::steady_clock;

using test::ThrowErrno;

void Pause(std::chrono::milliseconds length) { std::this_thread::sleep_for(length); }

// A file that cannot be opened, as when the process has gone, gives an empty string and no error;
// callers take that as "not known".
std::string ProcFile(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The system calls in which a process waits for a descriptor or for time.
bool IsWaitCall(long number) {
  // Some architectures lack the older calls, so those are listed only where the headers define
  // them.
  const long waits[] = {
#ifdef SYS_poll
      SYS_poll,
#endif
#ifdef SYS_select
      SYS_select,
#endif
#ifdef SYS_epoll_wait
      SYS_epoll_wait,
#endif
      SYS_ppoll,      SYS_pselect6, SYS_epoll_pwait, SYS_nanosleep, SYS_clock_nanosleep,
  };
  for (const long wait : waits) {
    if (wait == number) return true;
  }
  return false;
}

}  // namespace

RunningKestravo::RunningKestravo(const RunOptions& options) {
  // Read before the start, so that nothing the run does can come earlier than this time.
  before_ = ReadClock();
  pid_ = StartKestravo(options, capture_.path());
}

RunningKestravo::~RunningKestravo() {
  // pid_ is still positive only when Wait() did not reap the process, for instance because a test
  // left early. The kill is followed by a wait so that no zombie stays behind.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// Polls without blocking so that the deadline can be kept. It may be called once only: afterwards
// pid_ is -1, which waitpid would read as "any child".
BoundedRun RunningKestravo::Wait() {
  BoundedRun result;
  result.before = before_;
  const auto deadline = Clock::now() + kPatience;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) ThrowErrno("waitpid");
    if (Clock::now() >= deadline) {
      result.hung = true;
      kill(pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) ThrowErrno("waitpid");
      }
      break;
    }
    Pause(std::chrono::milliseconds(2));
  }
  // The number is free for reuse once reaped; clearing it keeps the destructor from killing a
  // stranger.
  pid_ = -1;
  result.after = ReadClock();
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = ReadText(capture_.path() / "stdout");
  result.err = ReadText(capture_.path() / "stderr");
  return result;
}

BoundedRun RunBounded(const RunOptions& options) {
  RunningKestravo run(options);
  return run.Wait();
}

testing::AssertionResult EndedByItself(const BoundedRun& run) {
  if (!run.hung && run.signal == 0) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure();
  if (run.hung) {
    failure << "the run hung and was killed after " << kPatience.count() << " s";
  } else {
    failure << "the run was killed by signal " << run.signal;
  }
  return failure << "\n  stdout: " << run.out << "\n  stderr: " << run.err;
}

// The condition is tested before the clock, so it is tried at least once, and one that already
// holds costs no pause.
bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + kPatience;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    Pause(std::chrono::milliseconds(1));
  }
  return true;
}

bool CatchesSignals(pid_t pid, std::initializer_list<int> signals) {
  std::istringstream status(ProcFile(pid, "status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    // The mask is hexadecimal, with signal n at bit n - 1: SIGTERM, 15, is bit 14, or 0x4000.
    // strtoull skips the tab after the seven characters of "SigCgt:".
    const unsigned long long caught = std::strtoull(line.c_str() + 7, nullptr, 16);
    for (const int signal : signals) {
      if ((caught >> (signal - 1) & 1U) == 0) return false;
    }
    return true;
  }
  return false;
}

bool SleepsInAWait(pid_t pid) {
  // The first field is the number of the call the process is blocked in,
  // or "running"; where the kernel does not offer the file, the function it
  // sleeps in tells the same.
  const std::string call = ProcFile(pid, "syscall");
  if (!call.empty()) {
    if (call.rfind("running", 0) == 0) return false;
    char* end = nullptr;
    const long number = std::strtol(call.c_str(), &end, 10);
    // Text that starts with no number leaves end at its beginning and counts as not waiting. The
    // -1 shown for a process blocked outside a system call matches no entry either.
    return end != call.c_str() && IsWaitCall(number);
  }
  const std::string where = ProcFile(pid, "wchan");
  for (const char* wait : {"poll", "select", "nanosleep", "hrtimer"}) {
    if (where.find(wait) != std::string::npos) return true;
  }
  return false;
}

bool HasOpenForWriting(pid_t pid, const std::filesystem::path& path) {
  std::error_code error;
  // The links in /proc name resolved paths, so the wanted path has its symbolic links resolved
  // before the comparison.
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(path, error);
  const std::string proc = "/proc/" + std::to_string(pid);
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path(), linkError) != wanted) continue;
    // "flags:" in fdinfo is the open's flags, in octal.
    std::istringstream info(ProcFile(pid, ("fdinfo/" + entry.path().filename().string()).c_str()));
    std::string line;
    while (std::getline(info, line)) {
      if (line.rfind("flags:", 0) != 0) continue;
      const unsigned long flags = std::strtoul(line.c_str() + 6, nullptr, 8);
      // The access mode is the lowest two bits: flags of 0100002 leave 2, which is O_RDWR.
      const unsigned long access = flags & static_cast<unsigned long>(O_ACCMODE);
      if (access == O_WRONLY || access == O_RDWR) return true;
    }
  }
  return false;
}

bool RunningAsRoot() { return geteuid() == 0; }

bool EnterPrivateMountNamespace() {
  // The static keeps the first answer, failure included, so later mounts share one namespace.
  // Making every mount private stops the tests' mounts from spreading to the host; children
  // started afterwards inherit the namespace and see them.
  static const bool entered = [] {
    if (unshare(CLONE_NEWNS) != 0) return false;
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return entered;
}

ScopedMount ScopedMount::Tmpfs(const std::filesystem::path& at, std::size_t bytes) {
  if (!EnterPrivateMountNamespace()) ThrowErrno("unshare(CLONE_NEWNS)");
  const std::string options = "size=" + std::to_string(bytes);
  if (mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    ThrowErrno("mount tmpfs on " + at.string());
  }
  return ScopedMount(at);
}

// A file system type that cannot be mounted gives nullopt, so the caller can go on without it;
// failing to enter the namespace still throws.
std::optional<ScopedMount> ScopedMount::Kernel(const std::string& type,
                                               const std::filesystem::path& at) {
  if (!EnterPrivateMountNamespace()) ThrowErrno("unshare(CLONE_NEWNS)");
  if (mount("none", at.c_str(), type.c_str(), 0, nullptr) != 0) return std::nullopt;
  return ScopedMount(at);
}

ScopedMount ScopedMount::ReadOnly(const std::filesystem::path& at) {
  if (!EnterPrivateMountNamespace()) ThrowErrno("unshare(CLONE_NEWNS)");
  // Two steps are needed, because a first bind ignores MS_RDONLY; only the remount applies it. The
  // path may be a single file, and the rest of its file system stays writable.
  if (mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    ThrowErrno("bind " + at.string());
  }
  // Owned before the remount, so a throw below undoes the bind.
  ScopedMount bound(at);
  if (mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    ThrowErrno("remount read-only " + at.string());
  }
  return bound;
}

ScopedMount ScopedMount::Bind(const std::filesystem::path& from, const std::filesystem::path& at) {
  if (!EnterPrivateMountNamespace()) ThrowErrno("unshare(CLONE_NEWNS)");
  if (mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    ThrowErrno("bind " + from.string() + " on " + at.string());
  }
  return ScopedMount(at);
}

ScopedMount::ScopedMount(ScopedMount&& other) noexcept : at_(std::move(other.at_)) {
  // A moved-from path need not be empty; clearing it leaves one owner to unmount.
  other.at_.clear();
}

ScopedMount::~ScopedMount() {
  if (!at_.empty()) umount2(at_.c_str(), MNT_DETACH);
}

namespace {

bool KeyboardLightsReachable() {
  const int fd = open("/dev/tty0", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  char flags = 0;
  const bool reachable = ioctl(fd, KDGKBLED, &flags) == 0;
  close(fd);
  return reachable;
}

}  // namespace

QuietKeyboard::QuietKeyboard() {
  if (RunningAsRoot() && std::filesystem::exists("/dev/tty0") && EnterPrivateMountNamespace()) {
    try {
      cover_.emplace(ScopedMount::Bind("/dev/null", "/dev/tty0"));
    } catch (const std::system_error&) {
      cover_.reset();
    }
  }
  // Decided by probing, not by whether the cover was mounted: a host without /dev/tty0 is quiet
  // too, and /dev/null in its place refuses the ioctl.
  quiet_ = !KeyboardLightsReachable();
}

// The file is left in place, since it is what holds the space. Short writes are followed by more
// until ENOSPC; any other failure throws.
void FillFileSystem(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) ThrowErrno("create " + path.string());
  const std::string block(4096, 'F');
  for (;;) {
    const ssize_t n = write(fd, block.data(), block.size());
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    // Saved because close may change errno.
    const int error = errno;
    close(fd);
    if (n < 0 && error == ENOSPC) return;
    errno = error;
    ThrowErrno("fill " + path.string());
  }
}

FifoGate::FifoGate(const std::filesystem::path& path) : path_(path) {
  if (mkfifo(path.c_str(), 0644) != 0) ThrowErrno("mkfifo " + path.string());
  // The reader comes first: a non-blocking open for writing fails with ENXIO while a FIFO has no
  // reader.
  reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader_ < 0) ThrowErrno("open for reading " + path.string());
  const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer < 0) ThrowErrno("open for writing " + path.string());
  // The smallest pipe the kernel gives (one page): the gate fills fast, and
  // any bulletin finds it full.
  fcntl(writer, F_SETPIPE_SZ, 4096);
  const std::string block(4096, 'F');
  // A non-blocking write of up to a page goes in whole or not at all, so single bytes then fill
  // whatever gap the blocks left.
  for (std::size_t chunk : {block.size(), std::size_t{1}}) {
    for (;;) {
      const ssize_t n = write(writer, block.data(), chunk);
      if (n > 0) {
        filled_ += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
  }
  // With this writer gone, end of file in Drain() means that the run has closed its own end.
  close(writer);
}

FifoGate::~FifoGate() {
  if (reader_ >= 0) close(reader_);
}

// Call it once, after the run has opened the FIFO: with no writer, it ends as soon as the filler
// is read. The filler is cut from the front, so 4096 bytes of it and 300 from the run return the
// 300. At the deadline, it returns what has come so far.
std::string FifoGate::Drain() {
  std::string got;
  const auto deadline = Clock::now() + kPatience;
  char buffer[4096];
  while (Clock::now() < deadline) {
    pollfd wait{reader_, POLLIN, 0};
    if (poll(&wait, 1, 10) < 0 && errno != EINTR) ThrowErrno("poll " + path_.string());
    const ssize_t n = read(reader_, buffer, sizeof buffer);
    if (n == 0) break;  // every writer has closed it
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
  }
  return got.size() > filled_ ? got.substr(filled_) : std::string();
}

StoppedPseudoTerminal::StoppedPseudoTerminal(const std::filesystem::path& link) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname_r");
  name_ = name;
  // Non-blocking, so that the probe below gets EAGAIN from a stopped terminal instead of hanging.
  slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_ < 0) throw std::runtime_error("open the pseudo-terminal's slave");
  termios settings{};
  tcgetattr(slave_, &settings);
  cfmakeraw(&settings);
  // cfmakeraw clears IXON, so it is set again afterwards; without it the XOFF would be plain input
  // and stop nothing.
  settings.c_iflag |= IXON;
  tcsetattr(slave_, TCSANOW, &settings);
  std::filesystem::create_symlink(name, link);
  const char xoff = '\x13';
  if (write(master_, &xoff, 1) != 1) throw std::runtime_error("XOFF");
  // The XOFF takes effect once the line discipline has read it: from then
  // on the slave takes no byte. (What goes out before is never read.)
  const bool stopped = WaitUntil([&] {
    const char probe = 'L';
    return write(slave_, &probe, 1) < 0 && errno == EAGAIN;
  });
  if (!stopped) throw std::runtime_error("the pseudo-terminal did not stop its output");
}

StoppedPseudoTerminal::~StoppedPseudoTerminal() {
  close(master_);
  close(slave_);
}

}  // namespace kestravo::e2e
