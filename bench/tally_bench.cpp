// kestravo_bench: how fast the tally reads USERS.DAT compared with cat, what
// a whole run costs beyond the tally, and how much memory a run takes.
//
//   kestravo_bench [--records N] [--repeat N] [--kestravo PATH]
//
// It writes a BBS home with N user records (200,000 unless told: some 356 MB)
// into a temporary directory, reads the file once so that it is warm, and
// then measures, taking the best of --repeat runs (5 unless told) for each
// time:
//
//   - the tally through the real file layer (CountComputerTypes in this
//     process, with the host file system);
//   - `cat USERS.DAT > /dev/null` started with fork/exec;
//   - a whole kestravo run on the same home (the binary beside this one at
//     ../kestravo unless --kestravo names it), with its peak resident memory.
//
// A run flashes the keyboard lights for 3 x 120 ms where the host has console
// keyboard lights; the flash is shown on its own line and taken out of the
// rest of the run only then. The exit code is 0 when every target is met and
// 1 when one is missed.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/tally.h"
#include "door/run_end.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "tools/bbs_home/bbs_home.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kTallyToCatTarget = 1.25;
constexpr double kRestTargetMs = 5.0;
constexpr double kMemoryTargetMiB = 8.0;
constexpr double kFlashMs = 3 * 120.0;

struct Options {
  std::uint32_t records = 200000;
  int repeat = 5;
  std::string kestravo;
};

[[noreturn]] void Fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string BesideThisProgram(const char* name) {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return name;
  return (self.parent_path().parent_path() / name).string();
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--records" && hasValue) {
      const unsigned long value = std::strtoul(argv[++i], nullptr, 10);
      if (value == 0 || value > std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument("--records wants a count above 0");
      }
      options.records = static_cast<std::uint32_t>(value);
    } else if (arg == "--repeat" && hasValue) {
      options.repeat = std::max(1, static_cast<int>(std::strtol(argv[++i], nullptr, 10)));
    } else if (arg == "--kestravo" && hasValue) {
      options.kestravo = argv[++i];
    } else {
      throw std::invalid_argument(
          "usage: kestravo_bench [--records N] [--repeat N] "
          "[--kestravo PATH]");
    }
  }
  if (options.kestravo.empty()) options.kestravo = BesideThisProgram("kestravo");
  return options;
}

// A temporary directory, removed at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const char* tag) {
    std::string pattern = (fs::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The users' types: mostly the ten counted ones, with a few out of range,
// in an order that no branch predictor learns (a fixed LCG, same every run).
void WriteHome(const fs::path& dir, std::uint32_t records) {
  std::uint32_t state = 1781U;
  kestravo::fixture::WriteUsersFile(dir / "USERS.DAT", records, [&state](std::uint32_t) {
    state = state * 1664525U + 1013904223U;
    const std::uint32_t pick = (state >> 16) % 23U;
    const auto type = static_cast<std::uint16_t>(pick < 20 ? pick / 2 + 1 : pick == 20 ? 0 : 11);
    return kestravo::fixture::UserRecord{type, {}};
  });
  kestravo::fixture::WriteFileBytes(
      dir / "PCEDOOR.DA0", kestravo::fixture::BuildDropFile(kestravo::fixture::DropFileFields{}));
  kestravo::fixture::WriteFileBytes(
      dir / "EXPRESS.CF0",
      kestravo::fixture::BuildSystemConfig(kestravo::fixture::SystemConfigFields{}));
}

struct ChildRun {
  double milliseconds = 0;
  long maxRssKiB = 0;
  int status = 0;
};

// Runs argv[0] (looked up in PATH) with stdin from /dev/null, stdout to
// outPath, stderr to /dev/null, in workDir, with exactly the given
// environment.
ChildRun RunChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::string& workDir, const char* outPath = "/dev/null") {
  std::vector<std::string> argStrings = args;
  std::vector<std::string> envStrings = env;
  std::vector<char*> argv;
  argv.reserve(argStrings.size() + 1);
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(envStrings.size() + 1);
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath, O_WRONLY);
    const int err = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || err < 0 || chdir(workDir.c_str()) != 0 || dup2(in, 0) < 0 ||
        dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      _exit(126);
    }
    if (std::strchr(argv[0], '/') != nullptr) {
      execve(argv[0], argv.data(), envp.data());
    } else {
      // cat: searched in the usual places, not in the child's bare environment.
      for (const char* dir : {"/usr/bin/", "/bin/"}) {
        const std::string candidate = std::string(dir) + argv[0];
        execve(candidate.c_str(), argv.data(), envp.data());
      }
    }
    _exit(127);
  }
  ChildRun run;
  rusage usage{};
  while (wait4(pid, &run.status, 0, &usage) < 0) {
    if (errno != EINTR) Fail("wait4");
  }
  run.milliseconds = MillisecondsSince(start);
  run.maxRssKiB = usage.ru_maxrss;
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
    throw std::runtime_error(args[0] + " did not end with exit code 0");
  }
  return run;
}

double TallyMilliseconds(kestravo::platform::FileSystem& files, const std::string& homeDir,
                         std::uint32_t* total) {
  kestravo::TypeTally tally;
  const Clock::time_point start = Clock::now();
  // Deny-write sharing, the mode a run is in after reading its session files.
  constexpr auto kMode = static_cast<std::uint8_t>(kestravo::platform::kOpenReadWrite |
                                                   kestravo::platform::kShareDenyWrite);
  kestravo::CountComputerTypes(tally, files, homeDir, kMode);
  const double ms = MillisecondsSince(start);
  *total = tally.Total;
  return ms;
}

const char* Verdict(bool met) { return met ? "PASS" : "MISS"; }

int Bench(const Options& options) {
  if (!fs::exists(options.kestravo)) {
    throw std::runtime_error("no kestravo binary at " + options.kestravo +
                             " (build it, or name it with --kestravo)");
  }
  const ScratchDir home("kestravo-bench-home");
  const ScratchDir work("kestravo-bench-work");
  std::printf("writing %u records ...\n", options.records);
  WriteHome(home.path(), options.records);
  const std::string users = (home.path() / "USERS.DAT").string();
  const double sizeMiB = static_cast<double>(fs::file_size(users)) / (1024.0 * 1024.0);

  // One read of the whole file first, so every measurement finds it cached.
  RunChild({"cat", users}, {}, work.path().string());

  const auto files = kestravo::platform::MakeHostFileSystem();
  const std::string homeDir = home.path().string() + "/";
  double tallyMs = std::numeric_limits<double>::max();
  double catMs = tallyMs;
  double runMs = tallyMs;
  long maxRssKiB = 0;
  std::uint32_t total = 0;
  for (int i = 0; i < options.repeat; ++i) {
    tallyMs = std::min(tallyMs, TallyMilliseconds(*files, homeDir, &total));
    catMs = std::min(catMs, RunChild({"cat", users}, {}, work.path().string()).milliseconds);
    const ChildRun run =
        RunChild({options.kestravo}, {"PCEXPRESS=" + home.path().string()}, work.path().string());
    runMs = std::min(runMs, run.milliseconds);
    maxRssKiB = std::max(maxRssKiB, run.maxRssKiB);
  }

  const bool lights = kestravo::platform::MakeHostKeyboardLights()->Read().has_value();
  const double flashMs = lights ? kFlashMs : 0.0;
  const double ratio = tallyMs / catMs;
  const double restMs = runMs - flashMs - tallyMs;
  const double memoryMiB = static_cast<double>(maxRssKiB) / 1024.0;
  const bool ratioMet = ratio <= kTallyToCatTarget;
  const bool restMet = restMs < kRestTargetMs;
  const bool memoryMet = memoryMiB < kMemoryTargetMiB;

  std::printf("\nUSERS.DAT: %u records, %.1f MiB, %u counted; best of %d runs each\n\n",
              options.records, sizeMiB, total, options.repeat);
  std::printf("  %-34s %12s %10s  %s\n", "", "measured", "target", "");
  std::printf("  %-34s %9.2f ms\n", "tally (CountComputerTypes)", tallyMs);
  std::printf("  %-34s %9.2f ms\n", "cat USERS.DAT > /dev/null", catMs);
  std::printf("  %-34s %12.3f %10s  %s\n", "tally / cat", ratio, "<= 1.25", Verdict(ratioMet));
  std::printf("  %-34s %9.2f ms\n", "whole kestravo run", runMs);
  std::printf("  %-34s %9.2f ms  %s\n", "  keyboard-light flash", flashMs,
              lights ? "(console keyboard lights found: taken out)"
                     : "(no console keyboard lights: the flash does not wait)");
  std::printf("  %-34s %9.2f ms %10s  %s\n", "  rest of the run beyond the tally", restMs, "< 5 ms",
              Verdict(restMet));
  std::printf("  %-34s %8.2f MiB %10s  %s\n", "kestravo peak resident memory", memoryMiB, "< 8 MiB",
              Verdict(memoryMet));
  return ratioMet && restMet && memoryMet ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Bench(ParseOptions(argc, argv));
  } catch (const kestravo::RunTimeError& e) {
    (void)std::fprintf(stderr, "kestravo_bench: run-time error %d in %s\n", e.code(),
                       e.where().c_str());
  } catch (const std::exception& e) {
    (void)std::fprintf(stderr, "kestravo_bench: %s\n", e.what());
  }
  return 2;
}
