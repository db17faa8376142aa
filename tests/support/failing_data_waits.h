// Test support: a process whose waits for file data fail as on a disk that
// cannot write. A seccomp filter makes every later sync_file_range,
// fdatasync and fsync of the process, and of the programs it starts, fail
// with EIO (under Wine, FlushFileBuffers is an fsync of the program's own
// process); every other call goes through.
#pragma once

#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <functional>

namespace kestravo::test {

// Installs the filter in this process; false where it cannot be installed.
inline bool FailDataWaits() {
  std::array<sock_filter, 6> program = {{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sync_file_range, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fdatasync, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fsync, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
  }};
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

inline constexpr int kNoFilter = 255;

// Runs body in a child process whose data waits fail; body's result is the
// child's exit code, kNoFilter when the filter could not be installed.
inline int WithFailingDataWaits(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) _exit(FailDataWaits() ? body() : kNoFilter);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 254;
  return WEXITSTATUS(status);
}

}  // namespace kestravo::test
