// kestravo_serial_wait_bench: what the door's waits for room on the caller's
// line cost in processor time.
//
//   kestravo_serial_wait_bench [--bytes N] [--rate BYTES_PER_SECOND]
//
// For each driver it sets up a real line with a slow reader on the far side
// (a child process that reads 64 bytes at a time and sleeps between):
//
//   - UART driver: a pseudo-terminal in raw mode, its slave linked as
//     <tmp>/COM1, the child reading the master;
//   - FOSSIL driver: a stream socketpair, one end on standard input, the
//     child reading the other.
//
// It then sends N bytes (65,536 unless told: well past what a
// pseudo-terminal buffers) through the host serial layer the way the door
// does (while CanSend is false: WaitForRoom 100 ms; then PutByte) while the
// reader takes BYTES_PER_SECOND (16,384 unless told). It reports, for the
// sending process alone (getrusage, user + system; the reader is another
// process):
//
//   - waiting: the wall time spent inside WaitForRoom, the processor time
//     used meanwhile, and their ratio, with the target that the wait uses at
//     most 5% of its time (a spinning wait would use all of it);
//   - whole send: the wall and processor time of the whole transfer, which
//     adds the cost of the bytes themselves (a poll and a write each).
//
// Exit code 0 when both drivers meet the target, 1 when one misses, 2 when
// the benchmark could not run.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/serial.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kestravo::platform::PortHandle;
using kestravo::platform::SerialDriver;
using kestravo::platform::SerialLayer;

constexpr double kCpuShareTarget = 0.05;
constexpr int kWaitMs = 100;  // the door's time slice
constexpr int kReaderChunk = 64;

struct Options {
  long bytes = 65536;
  long rate = 16384;
};

struct Measurement {
  double wallMs = 0;  // the whole send
  double cpuMs = 0;
  double waitWallMs = 0;  // inside WaitForRoom
  double waitCpuMs = 0;
  long waits = 0;
  long received = 0;  // -1 when the reader missed bytes
};

using WallClock = std::chrono::steady_clock;

double MsSince(WallClock::time_point start) {
  return std::chrono::duration<double, std::milli>(WallClock::now() - start).count();
}

double CpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The slow reader, in the child: reads `total` bytes in small chunks at
// about `rate` bytes per second, then exits with 0 when all of them came.
[[noreturn]] void SlowReader(int fd, long total, long rate) {
  const long pauseNs = 1'000'000'000L / (rate / kReaderChunk > 0 ? rate / kReaderChunk : 1);
  char chunk[kReaderChunk];
  long got = 0;
  while (got < total) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
    timespec pause{pauseNs / 1'000'000'000L, pauseNs % 1'000'000'000L};
    ::nanosleep(&pause, nullptr);
  }
  ::_exit(got == total ? 0 : 1);
}

Measurement Send(SerialLayer& serial, PortHandle port, long bytes) {
  Measurement m;
  const double cpuBefore = CpuMs();
  const auto wallBefore = WallClock::now();
  for (long i = 0; i < bytes; ++i) {
    while (!serial.CanSend(port)) {
      if (!serial.CarrierPresent(port)) throw std::runtime_error("the reader hung up early");
      const double waitCpuBefore = CpuMs();
      const auto waitBefore = WallClock::now();
      serial.WaitForRoom(port, kWaitMs);
      m.waitWallMs += MsSince(waitBefore);
      m.waitCpuMs += CpuMs() - waitCpuBefore;
      ++m.waits;
    }
    serial.PutByte(port, static_cast<std::uint8_t>(i % 251));
  }
  serial.DrainOutput(port, 10);
  m.wallMs = MsSince(wallBefore);
  m.cpuMs = CpuMs() - cpuBefore;
  return m;
}

long Collect(pid_t child, long bytes) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? bytes : -1;
}

Measurement OverPseudoTerminal(const Options& options) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) throw std::runtime_error("ptsname_r failed");
  // The far side holds the line as the BBS would: raw, and open throughout.
  const int slave = ::open(name, O_RDWR | O_NOCTTY);
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);

  const kestravo::test::TempDir scratch("kestravo-serial-bench");
  const fs::path& dir = scratch.path();
  fs::create_symlink(name, dir / "COM1");

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::close(slave);
    SlowReader(master, options.bytes, options.rate);
  }
  ::close(master);

  auto serial = kestravo::platform::MakeHostSerialLayer();
  serial->SelectDriver(SerialDriver::kUart);
  serial->SetDeviceDirectory(dir.string() + "/");
  const PortHandle port = serial->OpenPort(0, 5000, 5000);
  if (port == kestravo::platform::kNoPort)
    throw std::runtime_error("the UART driver did not open COM1");
  Measurement m = Send(*serial, port, options.bytes);
  m.received = Collect(child, options.bytes);
  serial->ClosePort(port);
  ::close(slave);
  return m;
}

Measurement OverSocket(const Options& options) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
    throw std::runtime_error("socketpair failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::close(ends[0]);
    SlowReader(ends[1], options.bytes, options.rate);
  }
  ::close(ends[1]);
  const int savedInput = ::dup(0);
  ::dup2(ends[0], 0);
  ::close(ends[0]);

  auto serial = kestravo::platform::MakeHostSerialLayer();
  serial->SelectDriver(SerialDriver::kFossil);
  const PortHandle port = serial->OpenPort(0, 5000, 5000);
  if (port == kestravo::platform::kNoPort)
    throw std::runtime_error("the FOSSIL driver did not open");
  Measurement m = Send(*serial, port, options.bytes);
  m.received = Collect(child, options.bytes);
  serial->ClosePort(port);
  ::dup2(savedInput, 0);
  ::close(savedInput);
  return m;
}

bool Report(const char* name, const Measurement& m) {
  const double waitShare = m.waitWallMs > 0 ? m.waitCpuMs / m.waitWallMs : 0;
  const double sendShare = m.wallMs > 0 ? m.cpuMs / m.wallMs : 0;
  // A line that never filled measured no wait at all.
  const bool met = m.waits > 0 && waitShare <= kCpuShareTarget && m.received >= 0;
  std::printf("%s\n", name);
  std::printf("  waiting     %6ld waits  wall %8.1f ms  cpu %7.2f ms  cpu/wall %5.2f%%  %s%s%s\n",
              m.waits, m.waitWallMs, m.waitCpuMs, waitShare * 100, met ? "PASS" : "MISS",
              m.waits == 0 ? " (the line never filled: send more bytes)" : "",
              m.received < 0 ? " (the reader did not get every byte)" : "");
  std::printf("  whole send                wall %8.1f ms  cpu %7.2f ms  cpu/wall %5.2f%%\n",
              m.wallMs, m.cpuMs, sendShare * 100);
  return met;
}

long NumberAfter(int& i, int argc, char** argv) {
  if (i + 1 >= argc) throw std::invalid_argument(std::string(argv[i]) + " needs a number");
  const long value = std::strtol(argv[++i], nullptr, 10);
  if (value <= 0)
    throw std::invalid_argument(std::string(argv[i - 1]) + " needs a positive number");
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--bytes") == 0) {
        options.bytes = NumberAfter(i, argc, argv);
      } else if (std::strcmp(argv[i], "--rate") == 0) {
        options.rate = NumberAfter(i, argc, argv);
      } else {
        throw std::invalid_argument(std::string("unknown option ") + argv[i]);
      }
    }
    // A write to a line whose reader has gone must not end the benchmark.
    (void)::signal(SIGPIPE, SIG_IGN);
    std::printf(
        "%ld bytes to a reader taking about %ld bytes per second; "
        "target: cpu/wall while waiting at most %.0f%%\n",
        options.bytes, options.rate, kCpuShareTarget * 100);
    const bool uart = Report("UART driver, pseudo-terminal", OverPseudoTerminal(options));
    const bool fossil = Report("FOSSIL driver, socketpair", OverSocket(options));
    return uart && fossil ? 0 : 1;
  } catch (const std::exception& e) {
    (void)std::fprintf(stderr, "kestravo_serial_wait_bench: %s\n", e.what());
    return 2;
  }
}
