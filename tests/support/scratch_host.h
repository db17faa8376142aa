// Test support on POSIX hosts: what a run puts into its scratch names, and a
// process id that names no process, to lay out what runs leave behind.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <string>

namespace kestravo::test {

// This machine's name as the host layer puts it into scratch names.
inline std::string ScratchHostName() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return "host";
  std::string name(buffer);
  if (name.size() > 64) name.resize(64);
  for (char& c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '_' && c != '.') {
      c = '_';
    }
  }
  return name;
}

// A process id that no process has now: a child's, once it has been reaped.
inline pid_t GoneProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace kestravo::test
