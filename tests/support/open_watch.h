// Test support: whether a file (a device node) was opened for writing while
// it was watched, told by inotify.
//
// A program that opens a file for writing and has ended has closed it, and
// the close shows as IN_CLOSE_WRITE. Opens for reading are not told apart:
// a walk's O_PATH look at a name opens no device, yet some kernels report it
// as IN_OPEN and IN_CLOSE_NOWRITE.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kestravo::test {

class OpenWatch {
 public:
  explicit OpenWatch(const std::filesystem::path& path)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error(std::string("inotify_init1: ") + std::strerror(errno));
    if (::inotify_add_watch(fd_, path.c_str(), IN_ALL_EVENTS) < 0) {
      const int error = errno;
      ::close(fd_);
      throw std::runtime_error("inotify_add_watch " + path.string() + ": " + std::strerror(error));
    }
  }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // The masks of the events so far that show a write or an open for
  // writing, in hexadecimal; empty when there were none.
  std::string Writes() const {
    std::ostringstream writes;
    alignas(inotify_event) char events[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, events, sizeof events);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) throw std::runtime_error(std::string("inotify read: ") + std::strerror(errno));
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if ((event->mask & (IN_CLOSE_WRITE | IN_MODIFY)) != 0) {
          writes << (writes.tellp() > 0 ? " " : "") << std::hex << event->mask;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return writes.str();
  }

 private:
  int fd_;
};

}  // namespace kestravo::test
