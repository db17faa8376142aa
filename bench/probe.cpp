// kestravo_bench_probe: the small parent that kestravo_bench starts a
// measured program under, so that what it reports belongs to that program
// alone.
//
//   kestravo_bench_probe rss PROGRAM [ARG...]
//       runs PROGRAM and prints (as the last line of the standard output it
//       shares with PROGRAM) "<peak KiB> <probe's own peak KiB> <status>".
//       A child's peak resident memory (ru_maxrss from wait4) counts the
//       pages of its parent at the fork; this parent is a few hundred KiB,
//       so the figure is the program's own. The probe prints its own peak
//       (VmHWM) beside it to show that.
//   kestravo_bench_probe writes FD PROGRAM [ARG...]
//       runs PROGRAM under ptrace and prints "<writes> <status>": the number
//       of write, writev, pwrite, send, sendto and sendmsg calls it makes on
//       the open file of the probe's descriptor FD, through whatever
//       descriptor of its own (the program may duplicate it).
//
// The program inherits the probe's descriptors, environment and working
// directory. <status> is the wait status. Exit code 0, or 2 when the probe
// could not run the program.
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool IsWrite(unsigned long long call) {
  switch (call) {
    case SYS_write:
    case SYS_writev:
    case SYS_pwrite64:
    case SYS_pwritev:
    case SYS_sendto:
    case SYS_sendmsg:
#if defined(SYS_send)
    case SYS_send:
#endif
      return true;
    default: return false;
  }
}

// What /proc shows a descriptor as ("socket:[1234]"), empty when closed.
std::string LinkOf(const std::string& path) {
  char target[256];
  const ssize_t n = readlink(path.c_str(), target, sizeof target);
  return n <= 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// This process's own peak resident memory (VmHWM) in KiB: the probe's
// pages alone, whatever process it was started from.
long OwnPeakKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      kib = std::strtol(line + 6, nullptr, 10);
      break;
    }
  }
  (void)std::fclose(status);
  return kib;
}

int Rss(char** argv) {
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 2;
  }
  std::printf("%ld %ld %d\n", usage.ru_maxrss, OwnPeakKiB(), status);
  return 0;
}

int Writes(int fd, char** argv) {
  const std::string line = LinkOf("/proc/self/fd/" + std::to_string(fd));
  if (line.empty()) return 2;
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    (void)raise(SIGSTOP);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return 2;
  // ptrace takes its option bits and signal numbers in the pointer argument.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  auto* options = reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, options) != 0) return 2;
  long writes = 0;
  int deliver = 0;
  for (;;) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    auto* signal = reinterpret_cast<void*>(static_cast<long>(deliver));
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, signal) != 0) {
      return 2;
    }
    deliver = 0;
    if (waitpid(pid, &status, 0) != pid) return 2;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // A signal for the program: passed on.
      if (WSTOPSIG(status) != SIGTRAP) deliver = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    auto* size = reinterpret_cast<void*>(sizeof info);
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, size, &info) <= 0) {
      continue;
    }
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY && IsWrite(info.entry.nr) &&
        LinkOf("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(info.entry.args[0])) ==
            line) {
      ++writes;
    }
  }
  std::printf("%ld %d\n", writes, status);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "rss") == 0) return Rss(argv + 2);
  if (argc >= 4 && std::strcmp(argv[1], "writes") == 0) {
    return Writes(static_cast<int>(std::strtol(argv[2], nullptr, 10)), argv + 3);
  }
  (void)std::fprintf(stderr, "usage: kestravo_bench_probe rss|writes FD PROGRAM [ARG...]\n");
  return 2;
}
