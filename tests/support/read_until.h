// Test support: reading what the door sends to the caller's end of a line.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace kestravo::test {

// Reads from fd until `stop` has come (not included in the result), or
// returns what came with "<nothing more>" when nothing comes for five
// seconds, or with `endNote` when the line ends.
inline std::string ReadUntil(int fd, char stop, std::string_view endNote = "<end of line>") {
  constexpr int kPatienceMs = 5000;
  std::string got;
  for (;;) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, kPatienceMs) <= 0) return got + "<nothing more>";
    char byte = 0;
    const ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got + std::string(endNote);
    if (byte == stop) return got;
    got.push_back(byte);
  }
}

}  // namespace kestravo::test
