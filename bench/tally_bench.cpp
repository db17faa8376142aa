// kestravo_bench: the real kestravo binary as a whole process, against cat
// of the same user file in the page cache, and what a run costs in memory
// and in writes to the caller's line.
//
//   kestravo_bench [--records N] [--board N] [--rounds N] [--board-rounds N]
//                  [--kestravo PATH] [--versus PATH] [--probe PATH]
//                  [--bulletins DIR]
//
// It writes BBS homes into temporary directories, each with a drop file and
// a configuration for node 0: a large user file of --records records
// (200,000 unless told, some 356 MB) laid out in the page cache two ways,
// and a board of --board users (1,000 unless told). How the page cache
// holds a file decides how fast it maps, so the large file is measured in
// both states a board's file is found in:
//
//   (a) read back: written, flushed, dropped from the page cache with
//       POSIX_FADV_DONTNEED and read back once, as after a reboot (readahead
//       brings it in, in large folios where the kernel makes them);
//   (b) appended: written record by record, one 1781-byte write each, as a
//       board appends its users, and measured at once (small pages).
//
// For each it prints the FileHugePages line of /proc/meminfo before and
// after laying the file out (or "no such line"); the kernel release heads
// the output. Then it measures, paired and alternated (cat first in even
// rounds, kestravo first in odd ones), --rounds times for each large file
// (21) and --board-rounds times for the board (201):
//
//   - `kestravo -L` from its start to its exit, standard output to the null
//     device, in a scratch working directory;
//   - `cat USERS.DAT` with its output to the null device, the same way.
//
// After its warm-up runs the board's bulletins are those its counts make,
// and a run only gives them its time, as on a board whose counts did not
// change since the last run; a second board line shows runs whose
// bulletins must be made anew (a byte of each changed before every run,
// outside its time), each new bulletin on the disk before it takes the
// earlier one's place: what a run costs on a board whose counts moved.
//
// Each is shown as median, min and max; the target is on the median of the
// paired ratios kestravo / cat. Then:
//
//   - peak resident memory of kestravo alone: each run's ru_maxrss, taken
//     by the small static parent kestravo_bench_probe (a parent's own pages
//     count in its child's peak; the probe's are a few hundred KiB);
//   - writes to the caller's line for the run-time error report: a remote
//     run (FOSSIL driver, the line a socketpair on standard input, no
//     USERS.DAT so that the report follows the banner) under ptrace in the
//     probe, counting the write calls on the line; against the texts the
//     caller received (its lines, and the screen clears and colour sets sent
//     between lines, each one text of the door).
//
// The console keyboard: a run flashes the keyboard lights for 3 x 120 ms
// where it can reach them. As root the benchmark hides them from its runs
// (a private mount namespace with the null device bound over /dev/tty0) and
// says so; where it cannot and the lights are there, the flash is shown on
// its own line and taken out of kestravo's times.
//
// The runs' working directory, where they write the bulletins, is made in
// the temporary directory, or in DIR with --bulletins DIR; the benchmark
// names the file system that holds it, and for ext4 whether it keeps a
// journal, since that decides how a run waits for a new bulletin's data
// (an ext4 without one is synced file by file). The homes stay in the
// temporary directory.
//
// --versus PATH measures another build of kestravo where cat is measured,
// `PATH -L` in the same homes, so that each line is the ratio of the two
// builds, paired and alternated like the rest (the targets are on cat and
// are not judged then).
//
// Exit code 0 when every target is met, 1 when one is missed, 2 when the
// benchmark could not run.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/mount_of.h"
#include "platform/keyboard.h"
#include "tests/support/temp_dir.h"
#include "tools/bbs_home/bbs_home.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kReadBackTarget = 0.40;
constexpr double kAppendedTarget = 1.10;
constexpr double kBoardTarget = 1.0;
constexpr double kDurableBoardTarget = 1.5;
constexpr double kMemoryTargetMiB = 8.0;
constexpr double kFlashMs = 3 * 120.0;

struct Options {
  std::uint32_t records = 200000;
  std::uint32_t board = 1000;
  int rounds = 21;
  int boardRounds = 201;
  std::string kestravo;
  std::string versus;  // another kestravo in cat's place; empty: cat
  std::string probe;
  std::string bulletins;  // where the working directory is made; empty: the temporary one
};

[[noreturn]] void Fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::string BesideThisProgram(const char* name, int up) {
  std::error_code error;
  fs::path dir = fs::read_symlink("/proc/self/exe", error).parent_path();
  if (error) return name;
  for (int i = 0; i < up; ++i) dir = dir.parent_path();
  return (dir / name).string();
}

std::uint32_t Count(const char* text, const char* option) {
  const unsigned long value = std::strtoul(text, nullptr, 10);
  if (value == 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument(std::string(option) + " wants a count above 0");
  }
  return static_cast<std::uint32_t>(value);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--records" && hasValue) {
      options.records = Count(argv[++i], "--records");
    } else if (arg == "--board" && hasValue) {
      options.board = Count(argv[++i], "--board");
    } else if (arg == "--rounds" && hasValue) {
      options.rounds = static_cast<int>(Count(argv[++i], "--rounds"));
    } else if (arg == "--board-rounds" && hasValue) {
      options.boardRounds = static_cast<int>(Count(argv[++i], "--board-rounds"));
    } else if (arg == "--kestravo" && hasValue) {
      options.kestravo = argv[++i];
    } else if (arg == "--versus" && hasValue) {
      options.versus = argv[++i];
    } else if (arg == "--probe" && hasValue) {
      options.probe = argv[++i];
    } else if (arg == "--bulletins" && hasValue) {
      options.bulletins = argv[++i];
    } else {
      throw std::invalid_argument(
          "usage: kestravo_bench [--records N] [--board N] [--rounds N] [--board-rounds N] "
          "[--kestravo PATH] [--versus PATH] [--probe PATH] [--bulletins DIR]");
    }
  }
  if (options.kestravo.empty()) options.kestravo = BesideThisProgram("kestravo", 1);
  if (options.probe.empty()) options.probe = BesideThisProgram("kestravo_bench_probe", 0);
  return options;
}

// The users' types: mostly the ten counted ones, with a few out of range,
// in an order that no branch predictor learns (a fixed LCG, same every run).
void WriteUsers(const fs::path& dir, std::uint32_t records) {
  std::uint32_t state = 1781U;
  kestravo::fixture::WriteUsersFile(dir / "USERS.DAT", records, [&state](std::uint32_t) {
    state = state * 1664525U + 1013904223U;
    const std::uint32_t pick = (state >> 16) % 23U;
    const auto type = static_cast<std::uint16_t>(pick < 20 ? pick / 2 + 1 : pick == 20 ? 0 : 11);
    return kestravo::fixture::UserRecord{type, {}};
  });
}

// The same users as WriteUsers, appended a record at a time: one write of
// 1781 bytes each, as a board adds its users.
void AppendUsers(const fs::path& dir, std::uint32_t records) {
  const fs::path path = dir / "USERS.DAT";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) Fail("open " + path.string());
  std::uint32_t state = 1781U;
  for (std::uint32_t n = 0; n < records; ++n) {
    state = state * 1664525U + 1013904223U;
    const std::uint32_t pick = (state >> 16) % 23U;
    const auto type = static_cast<std::uint16_t>(pick < 20 ? pick / 2 + 1 : pick == 20 ? 0 : 11);
    const kestravo::fixture::Bytes record =
        kestravo::fixture::BuildUserRecord(kestravo::fixture::UserRecord{type, {}}, n);
    if (write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
      Fail("write " + path.string());
    }
  }
  if (close(fd) != 0) Fail("close " + path.string());
}

// Flushes the user file, drops it from the page cache and reads it back
// once, 128 KiB at a time, as a first reader after a reboot would.
void ReadBackUsers(const fs::path& dir) {
  const fs::path path = dir / "USERS.DAT";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open " + path.string());
  if (fsync(fd) != 0) Fail("fsync " + path.string());
  const int dropped = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  if (dropped != 0) {
    errno = dropped;
    Fail("posix_fadvise " + path.string());
  }
  std::vector<char> buffer(std::size_t{128} << 10);
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("read " + path.string());
    if (n == 0) break;
  }
  close(fd);
}

// The FileHugePages line of /proc/meminfo, as it stands, or "no such line".
std::string FileHugePagesLine() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    if (line.rfind("FileHugePages:", 0) == 0) return line;
  }
  return "no such line";
}

std::string KernelRelease() {
  struct utsname name {};
  if (uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release;
}

void WriteSessionFiles(const fs::path& dir, bool remoteFossil) {
  kestravo::fixture::DropFileFields drop;
  if (remoteFossil) {
    drop.LocalLogon = 0;
    drop.PortDriverType = 3;
  }
  kestravo::fixture::WriteFileBytes(dir / "PCEDOOR.DA0", kestravo::fixture::BuildDropFile(drop));
  kestravo::fixture::WriteFileBytes(
      dir / "EXPRESS.CF0",
      kestravo::fixture::BuildSystemConfig(kestravo::fixture::SystemConfigFields{}));
}

// Hides the console keyboard from this process and its runs: a private
// mount namespace with the null device over /dev/tty0. False where that is
// not allowed.
bool HideConsoleKeyboard() {
  if (geteuid() != 0) return false;
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (!fs::exists("/dev/tty0")) return true;
  return mount("/dev/null", "/dev/tty0", nullptr, MS_BIND, nullptr) == 0;
}

struct Child {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string workDir;
  int stdinFd = -1;  // -1: the null device
  bool captureStdout = false;
};

struct ChildEnd {
  double milliseconds = 0;
  int status = 0;
  std::string out;
};

// Starts the child with posix_spawn (the same way for cat and for
// kestravo), standard output to the null device or to a pipe, standard
// error to the null device, and waits for it.
ChildEnd Run(const Child& child) {
  std::vector<std::string> argStrings = child.args;
  std::vector<std::string> envStrings = child.env;
  std::vector<char*> argv;
  argv.reserve(argStrings.size() + 1);
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(envStrings.size() + 1);
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  if (child.captureStdout && pipe2(pipeFds, O_CLOEXEC) != 0) Fail("pipe2");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (child.stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, child.stdinFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (child.captureStdout) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, child.workDir.c_str());

  ChildEnd end;
  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    errno = spawned;
    Fail("posix_spawn " + child.args[0]);
  }
  if (child.captureStdout) {
    close(pipeFds[1]);
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      end.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
  }
  while (waitpid(pid, &end.status, 0) < 0) {
    if (errno != EINTR) Fail("waitpid");
  }
  end.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return end;
}

std::string FindCat() {
  for (const char* path : {"/usr/bin/cat", "/bin/cat"}) {
    if (access(path, X_OK) == 0) return path;
  }
  throw std::runtime_error("no cat in /usr/bin or /bin");
}

// The probe's line: the last of the output, which the program shares.
std::string LastLine(const std::string& out) {
  const std::size_t end = !out.empty() && out.back() == '\n' ? out.size() - 1 : out.size();
  const std::size_t start = out.rfind('\n', end == 0 ? 0 : end - 1);
  return out.substr(start == std::string::npos ? 0 : start + 1);
}

// Numbers separated by blanks, as many as asked for.
bool ParseLongs(const std::string& text, std::initializer_list<long*> values) {
  const char* at = text.c_str();
  for (long* value : values) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(at, &end, 10);
    if (end == at || errno != 0) return false;
    at = end;
  }
  return true;
}

struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};

Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

struct Paired {
  Spread kestravo;
  Spread cat;
  Spread ratio;
};

// Paired, alternated runs of kestravo -L and cat (or the --versus build) on
// a user file in the page cache; `beforeDoor`, where given, runs before each
// kestravo run (and each run of the --versus build), outside its time.
Paired Compare(const Options& options, const std::string& cat, const fs::path& home,
               const fs::path& work, int rounds, double flashMs,
               const std::function<void()>& beforeDoor = {}) {
  const std::string users = (home / "USERS.DAT").string();
  const Child door{{options.kestravo, "-L"}, {"PCEXPRESS=" + home.string()}, work.string()};
  const bool versus = !options.versus.empty();
  const Child other = versus ? Child{{options.versus, "-L"}, {"PCEXPRESS=" + home.string()},
                                     work.string()}
                             : Child{{cat, users}, {}, work.string()};
  // Warm: the file in the page cache, both programs' pages too.
  const auto runDoor = [&] {
    if (beforeDoor) beforeDoor();
    const ChildEnd end = Run(door);
    if (!WIFEXITED(end.status)) throw std::runtime_error("kestravo did not end by itself");
    return end.milliseconds - flashMs;
  };
  const auto runOther = [&] {
    if (!versus) return Run(other).milliseconds;
    if (beforeDoor) beforeDoor();
    const ChildEnd end = Run(other);
    if (!WIFEXITED(end.status)) throw std::runtime_error("the --versus build did not end by itself");
    return end.milliseconds - flashMs;
  };
  for (int i = 0; i < 2; ++i) {
    (void)runOther();
    (void)runDoor();
  }
  std::vector<double> doorMs;
  std::vector<double> catMs;
  std::vector<double> ratios;
  for (int i = 0; i < rounds; ++i) {
    double d = 0;
    double c = 0;
    if (i % 2 == 0) {
      c = runOther();
      d = runDoor();
    } else {
      d = runDoor();
      c = runOther();
    }
    doorMs.push_back(d);
    catMs.push_back(c);
    ratios.push_back(d / c);
  }
  return {SpreadOf(doorMs), SpreadOf(catMs), SpreadOf(ratios)};
}

// Peak resident memory of one kestravo run in KiB, and the probe's own.
struct Peak {
  long programKiB = 0;
  long probeKiB = 0;
};

Peak PeakOf(const Options& options, const Child& door) {
  Child probed = door;
  probed.args.insert(probed.args.begin(), {options.probe, "rss"});
  probed.captureStdout = true;
  const ChildEnd end = Run(probed);
  Peak peak{};
  long status = 0;
  if (!WIFEXITED(end.status) || WEXITSTATUS(end.status) != 0 ||
      !ParseLongs(LastLine(end.out), {&peak.programKiB, &peak.probeKiB, &status})) {
    throw std::runtime_error("the probe could not measure a run");
  }
  return peak;
}

// The texts a caller received: each line (ended by CR LF), and each
// control sequence sent between lines (a screen clear, a colour set).
int TextsIn(const std::string& bytes) {
  int texts = 0;
  bool lineStart = true;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (lineStart && bytes[i] == '\x1B' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < bytes.size() &&
             (std::isdigit(static_cast<unsigned char>(bytes[end])) != 0 || bytes[end] == ';')) {
        ++end;
      }
      if (end < bytes.size() && std::isalpha(static_cast<unsigned char>(bytes[end])) != 0) {
        ++texts;
        i = end;
        continue;
      }
    }
    lineStart = false;
    if (bytes[i] == '\n' && i > 0 && bytes[i - 1] == '\r') {
      ++texts;
      lineStart = true;
    }
  }
  if (!lineStart) ++texts;  // a last text without a line end
  return texts;
}

struct ReportWrites {
  long writes = 0;
  std::size_t bytes = 0;
  int lines = 0;
  int texts = 0;
  Peak peak{};
};

// A remote run whose tally fails (no USERS.DAT): the error report goes to
// the caller over a socketpair, the FOSSIL driver's line.
ReportWrites CountReportWrites(const Options& options, const fs::path& home, const fs::path& work) {
  ReportWrites result;
  for (const bool countWrites : {true, false}) {
    int line[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) Fail("socketpair");
    std::string received;
    std::thread caller([&] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = read(line[1], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
      }
    });
    Child door{{options.kestravo}, {"PCEXPRESS=" + home.string()}, work.string(), line[0]};
    if (countWrites) {
      door.args.insert(door.args.begin(), {options.probe, "writes", "0"});
      door.captureStdout = true;
      const ChildEnd end = Run(door);
      long status = 0;
      if (!ParseLongs(LastLine(end.out), {&result.writes, &status})) {
        close(line[0]);
        shutdown(line[1], SHUT_RDWR);
        caller.join();
        close(line[1]);
        throw std::runtime_error("the probe could not trace a run");
      }
    } else {
      result.peak = PeakOf(options, door);
    }
    close(line[0]);
    caller.join();
    close(line[1]);
    if (countWrites) {
      result.bytes = received.size();
      for (std::size_t at = received.find("\r\n"); at != std::string::npos;
           at = received.find("\r\n", at + 2)) {
        ++result.lines;
      }
      result.texts = TextsIn(received);
    }
  }
  return result;
}

const char* Verdict(bool met) { return met ? "PASS" : "MISS"; }

// The labels of the other program's lines: cat, or the --versus build.
const char* otherLabel = "cat USERS.DAT > /dev/null";
const char* ratioLabel = "kestravo / cat, paired";
bool judged = true;  // false with --versus: the targets are on cat

void PrintTarget(double target, bool met) {
  if (judged) std::printf("  %-38s %9s    target <= %.2f x cat  %s\n", "", "", target, Verdict(met));
}

void PrintSpread(const char* what, const Spread& s, const char* unit) {
  std::printf("  %-38s %9.3f %s  (min %.3f, max %.3f)\n", what, s.median, unit, s.min, s.max);
}

// One large file's layout and its measurement.
struct LargeState {
  const char* name;
  const char* how;
  double target;
  std::string hugeBefore{};
  std::string hugeAfter{};
  Paired paired{};
  Peak peak{};
  bool met = false;
};

void PrintLarge(const LargeState& state, const Options& options, double sizeMiB) {
  std::printf("\nlarge user file %s: %u records, %.1f MiB, %s; %d paired rounds, alternated\n",
              state.name, options.records, sizeMiB, state.how, options.rounds);
  std::printf("  %-38s %s\n", "/proc/meminfo before laying it out", state.hugeBefore.c_str());
  std::printf("  %-38s %s\n", "/proc/meminfo after", state.hugeAfter.c_str());
  PrintSpread("kestravo -L", state.paired.kestravo, "ms");
  PrintSpread(otherLabel, state.paired.cat, "ms");
  PrintSpread(ratioLabel, state.paired.ratio, "x ");
  PrintTarget(state.target, state.met);
}

int Bench(const Options& options) {
  for (const std::string& path : {options.kestravo, options.probe}) {
    if (!fs::exists(path)) throw std::runtime_error("no program at " + path + " (build it)");
  }
  const std::string cat = FindCat();
  if (!options.versus.empty()) {
    if (!fs::exists(options.versus)) throw std::runtime_error("no program at " + options.versus);
    otherLabel = "the --versus build, -L";
    ratioLabel = "kestravo / the --versus build, paired";
    judged = false;
    std::printf("versus: %s in cat's place (no targets judged)\n", options.versus.c_str());
  }
  const bool hidden = HideConsoleKeyboard();
  const bool lights = kestravo::platform::MakeHostKeyboardLights()->Read().has_value();
  const double flashMs = lights ? kFlashMs : 0.0;

  const kestravo::test::TempDir readBack("kestravo-bench-read-back");
  const kestravo::test::TempDir appended("kestravo-bench-appended");
  const kestravo::test::TempDir board("kestravo-bench-board");
  const kestravo::test::TempDir remote("kestravo-bench-remote");
  const kestravo::test::TempDir work("kestravo-bench-work", options.bulletins.empty()
                                                                ? fs::temp_directory_path()
                                                                : fs::path(options.bulletins));
  std::printf("kernel: %s\n", KernelRelease().c_str());
  const kestravo::bench::Mount homesMount = kestravo::bench::MountOf(board.path());
  const kestravo::bench::Mount bulletins = kestravo::bench::MountOf(work.path());
  std::printf("homes in %s: %s%s (%s)\n", board.path().parent_path().c_str(), homesMount.type.c_str(),
              kestravo::bench::JournalOf(homesMount), homesMount.options.c_str());
  std::printf("bulletins written in %s: %s%s (%s)\n", work.path().parent_path().c_str(),
              bulletins.type.c_str(), kestravo::bench::JournalOf(bulletins),
              bulletins.options.c_str());
  std::printf("writing a board of %u users ...\n", options.board);
  WriteUsers(board.path(), options.board);
  WriteSessionFiles(board.path(), false);
  WriteSessionFiles(remote.path(), true);
  WriteSessionFiles(readBack.path(), false);
  WriteSessionFiles(appended.path(), false);

  std::printf("\nconsole keyboard: %s\n",
              hidden && !lights ? "hidden from the runs (private mount namespace, /dev/null "
                                  "bound over /dev/tty0)"
              : lights ? "reachable: each run flashes it; the flash (360 ms) is taken out below"
                       : "not reachable here: the flash does not wait");

  const auto runIn = [&](const fs::path& home) {
    return Child{{options.kestravo, "-L"}, {"PCEXPRESS=" + home.string()}, work.path().string()};
  };

  // Each large file is laid out just before it is measured, so that nothing
  // in between changes how the page cache holds it.
  LargeState states[] = {
      {.name = "(a) read back",
       .how = "written, flushed, dropped from the page cache (POSIX_FADV_DONTNEED), read back "
              "once",
       .target = kReadBackTarget},
      {.name = "(b) appended",
       .how = "appended record by record (1781-byte writes), measured at once",
       .target = kAppendedTarget},
  };
  const fs::path homes[] = {readBack.path(), appended.path()};
  for (std::size_t i = 0; i < 2; ++i) {
    std::printf("laying out the large user file %s: %u records ...\n", states[i].name,
                options.records);
    (void)std::fflush(stdout);
    states[i].hugeBefore = FileHugePagesLine();
    if (i == 0) {
      WriteUsers(homes[i], options.records);
      ReadBackUsers(homes[i]);
    } else {
      AppendUsers(homes[i], options.records);
    }
    states[i].hugeAfter = FileHugePagesLine();
    states[i].paired = Compare(options, cat, homes[i], work.path(), options.rounds, flashMs);
    states[i].peak = PeakOf(options, runIn(homes[i]));
    states[i].met = states[i].paired.ratio.median <= states[i].target;
  }
  const Paired small =
      Compare(options, cat, board.path(), work.path(), options.boardRounds, flashMs);
  // One byte of each bulletin changed in place (the same size, another
  // byte): the run finds them unlike its own and replaces both.
  const auto changeBulletins = [&] {
    for (const char* name : {"KESTRAVO.ASC", "KESTRAVO.ANS"}) {
      std::fstream file(work.path() / name, std::ios::in | std::ios::out | std::ios::binary);
      file.seekg(100);
      const int byte = file.get();
      file.seekp(100);
      file.put(static_cast<char>(byte ^ 1));
      if (!file) throw std::runtime_error(std::string("could not change ") + name);
    }
  };
  const Paired changed = Compare(options, cat, board.path(), work.path(), options.boardRounds,
                                 flashMs, changeBulletins);
  const Peak smallPeak = PeakOf(options, runIn(board.path()));
  const ReportWrites report = CountReportWrites(options, remote.path(), work.path());
  const long peakKiB = std::max({states[0].peak.programKiB, states[1].peak.programKiB,
                                 smallPeak.programKiB, report.peak.programKiB});
  const long probeKiB = std::max({states[0].peak.probeKiB, states[1].peak.probeKiB,
                                  smallPeak.probeKiB, report.peak.probeKiB});

  const double sizeMiB =
      static_cast<double>(fs::file_size(readBack.path() / "USERS.DAT")) / (1024.0 * 1024.0);
  const bool smallMet = small.ratio.median <= kBoardTarget;
  const bool changedMet = changed.ratio.median <= kDurableBoardTarget;
  const bool memoryMet = static_cast<double>(peakKiB) / 1024.0 < kMemoryTargetMiB;
  const bool writesMet = report.writes <= report.texts;

  for (const LargeState& state : states) PrintLarge(state, options, sizeMiB);

  std::printf("\nboard of %u users: %.1f KiB, in the page cache; %d paired rounds, alternated\n",
              options.board,
              static_cast<double>(fs::file_size(board.path() / "USERS.DAT")) / 1024.0,
              options.boardRounds);
  PrintSpread("kestravo -L", small.kestravo, "ms");
  PrintSpread(otherLabel, small.cat, "ms");
  PrintSpread(ratioLabel, small.ratio, "x ");
  PrintTarget(kBoardTarget, smallMet);

  std::printf("\nthe same board, both bulletins made anew (durable): a byte of both changed "
              "before each run; %d paired rounds, alternated\n",
              options.boardRounds);
  PrintSpread("kestravo -L", changed.kestravo, "ms");
  PrintSpread(otherLabel, changed.cat, "ms");
  PrintSpread(ratioLabel, changed.ratio, "x ");
  PrintTarget(kDurableBoardTarget, changedMet);

  std::printf("\npeak resident memory of kestravo alone (wait4 in a %ld KiB parent)\n", probeKiB);
  std::printf("  %-38s %9.2f MiB\n", "large user file (a) read back",
              static_cast<double>(states[0].peak.programKiB) / 1024);
  std::printf("  %-38s %9.2f MiB\n", "large user file (b) appended",
              static_cast<double>(states[1].peak.programKiB) / 1024);
  std::printf("  %-38s %9.2f MiB\n", "board", static_cast<double>(smallPeak.programKiB) / 1024);
  std::printf("  %-38s %9.2f MiB\n", "error report to a caller",
              static_cast<double>(report.peak.programKiB) / 1024);
  std::printf("  %-38s %9s    target < %.0f MiB     %s\n", "", "", kMemoryTargetMiB,
              Verdict(memoryMet));

  std::printf("\nerror report to a caller (FOSSIL driver on a socketpair, traced)\n");
  std::printf("  %-38s %9zu\n", "bytes the caller received", report.bytes);
  std::printf("  %-38s %9d  (%d lines, %d screen clears and colour sets)\n", "texts among them",
              report.texts, report.lines, report.texts - report.lines);
  std::printf("  %-38s %9ld    target <= one per text  %s\n", "writes to the caller's line",
              report.writes, Verdict(writesMet));
  if (!judged) return 0;
  return states[0].met && states[1].met && smallMet && changedMet && memoryMet && writesMet ? 0
                                                                                          : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Bench(ParseOptions(argc, argv));
  } catch (const std::exception& e) {
    (void)std::fprintf(stderr, "kestravo_bench: %s\n", e.what());
  }
  return 2;
}
