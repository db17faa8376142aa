// The cost of replacing a bulletin whole. One bulletin-sized text (the
// larger of the two, about 2.7 KB) is written over an existing file again
// and again, four ways:
//
//   in place         open with O_TRUNC, write, close: the earlier way, which
//                    a reader can catch empty or half written
//   scratch+rename   a scratch file (O_EXCL), write, fchmod, close, rename
//   +fdatasync       the same with fdatasync before the close: after a crash
//                    the name holds the earlier bulletin or the new one, whole
//   Replace          the program's own replacing write (FileSystem::Replace):
//                    a scratch file swapped in by RENAME_EXCHANGE where the
//                    file system can, renamed over the bulletin elsewhere
//
// and then both bulletins of a run (the plain one and the ANSI one) made
// anew the way the program swaps them in (a scratch file each, exchanged
// with the bulletin by RENAME_EXCHANGE, the earlier file's name removed),
// with each way of waiting for the data before the exchange:
//
//   pair, no wait         write, close, exchange
//   pair, fdatasync each  write, fdatasync, close, exchange; then the other
//   pair, range each      write, sync_file_range(WAIT_BEFORE|WRITE|
//                         WAIT_AFTER), close, exchange; then the other
//   pair, range together  both written and their writing started
//                         (SYNC_FILE_RANGE_WRITE), then both waited for,
//                         then both exchanged: one run pays one wait
//   pair, Replace         the program's own replacing write, twice
//
// in each directory given (by default the temporary directory, the current
// directory, which is the work disk when run from the tree, and /dev/shm).
// It reports the median and the 90th percentile per bulletin (per pair for
// the pair's ways) in
// microseconds. Never run as a test: the times depend on the machine.
//
// Then one bulletin replaced call by call as a run makes it anew (created,
// boot mark set, written, waited for, mark removed, closed, exchanged, the
// earlier file's name removed), each call timed on its own: once with the
// wait (the earlier file too was waited for, so its blocks are on the disk
// and its removal frees them) and once without (the earlier file is still
// only in the page cache). The directory's mount options head it: on ext4
// without a journal, `discard` makes each removal that frees blocks wait
// for the disk's discard.
//
//   build/bench/kestravo_replace_bench [--writes N] [DIR...]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/mount_of.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestravo::bench::JournalOf;
using kestravo::bench::Mount;
using kestravo::bench::MountOf;

[[noreturn]] void Fail(const std::string& what) {
  (void)std::fprintf(stderr, "replace_bench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

void WriteAll(int fd, const std::string& text, const std::string& what) {
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) Fail(what);
}

void InPlace(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) Fail("open " + path);
  WriteAll(fd, text, "write " + path);
  if (::close(fd) != 0) Fail("close " + path);
}

void ScratchRename(const std::string& path, const std::string& text, bool flush) {
  const std::string scratch = path + ".scratch";
  const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) Fail("open " + scratch);
  WriteAll(fd, text, "write " + scratch);
  if (flush && ::fdatasync(fd) != 0) Fail("fdatasync " + scratch);
  if (::fchmod(fd, 0644) != 0) Fail("fchmod " + scratch);
  if (::close(fd) != 0) Fail("close " + scratch);
  if (::rename(scratch.c_str(), path.c_str()) != 0) Fail("rename " + scratch);
}

void ProgramReplace(kestravo::platform::FileSystem& files, const std::string& path,
                    const std::string& text) {
  auto replaced = files.Replace(path);
  if (!replaced.ok()) Fail("Replace " + path);
  auto file = std::move(replaced).value();
  if (!file->Write(text).ok() || !file->Close().ok()) Fail("Replace " + path);
}

// The two scratch files of a pair; how each is waited for.
enum class Wait { kNone, kFdatasyncEach, kRangeEach, kRangeTogether };

constexpr unsigned kRangeAll =
    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;

void ExchangeIn(const std::string& scratch, const std::string& path) {
  if (::renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
    Fail("renameat2 " + scratch);
  }
  if (::unlink(scratch.c_str()) != 0) Fail("unlink " + scratch);
}

void ReplacePair(const std::string& first, const std::string& second, const std::string& text,
                 Wait wait) {
  const std::string paths[2] = {first, second};
  int fds[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    const std::string scratch = paths[i] + ".scratch";
    fds[i] = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fds[i] < 0) Fail("open " + scratch);
    WriteAll(fds[i], text, "write " + scratch);
    if (wait == Wait::kRangeTogether &&
        ::sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
      Fail("sync_file_range " + scratch);
    }
    if (wait == Wait::kRangeTogether) continue;
    if (wait == Wait::kFdatasyncEach && ::fdatasync(fds[i]) != 0) Fail("fdatasync " + scratch);
    if (wait == Wait::kRangeEach && ::sync_file_range(fds[i], 0, 0, kRangeAll) != 0) {
      Fail("sync_file_range " + scratch);
    }
    if (::close(fds[i]) != 0) Fail("close " + scratch);
    ExchangeIn(scratch, paths[i]);
  }
  if (wait != Wait::kRangeTogether) return;
  for (const int fd : fds) {
    if (::sync_file_range(fd, 0, 0, kRangeAll) != 0) Fail("sync_file_range");
  }
  for (int i = 0; i < 2; ++i) {
    if (::close(fds[i]) != 0) Fail("close");
    ExchangeIn(paths[i] + ".scratch", paths[i]);
  }
}

struct Figures {
  double median = 0;
  double p90 = 0;
};

Figures Measure(int writes, const std::function<void()>& once) {
  once();  // the file and its directory entry exist and are cached
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(writes));
  for (int i = 0; i < writes; ++i) {
    const auto start = Clock::now();
    once();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[micros.size() * 9 / 10]};
}

// One bulletin made anew call by call, as a run makes it; each call's own
// time in microseconds, median and 90th percentile.
void CallByCall(const std::string& path, const std::string& text, int writes, bool wait) {
  static constexpr const char* kCalls[] = {
      "create (O_EXCL)",
      "boot mark (fsetxattr)",
      "write",
      "wait (sync_file_range)",
      "mark off (fremovexattr)",
      "close",
      "exchange",
      "unlink the earlier file",
  };
  constexpr std::size_t kCount = std::size(kCalls);
  static constexpr char kMark[] = "00000000-0000-0000-0000-000000000000";
  std::vector<std::vector<double>> micros(kCount);
  const std::string scratch = path + ".scratch";
  for (int i = 0; i <= writes; ++i) {
    std::size_t call = 0;
    auto last = Clock::now();
    const auto took = [&] {
      const auto now = Clock::now();
      if (i > 0) {  // the first round only lays the files out
        micros[call].push_back(std::chrono::duration<double, std::micro>(now - last).count());
      }
      ++call;
      last = now;
    };
    const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) Fail("open " + scratch);
    took();
    (void)::fsetxattr(fd, "user.kestravo.boot", kMark, sizeof kMark - 1, 0);
    took();
    WriteAll(fd, text, "write " + scratch);
    took();
    if (wait && ::sync_file_range(fd, 0, 0, kRangeAll) != 0) Fail("sync_file_range " + scratch);
    took();
    (void)::fremovexattr(fd, "user.kestravo.boot");
    took();
    if (::close(fd) != 0) Fail("close " + scratch);
    took();
    if (::renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
      Fail("renameat2 " + scratch);
    }
    took();
    if (::unlink(scratch.c_str()) != 0) Fail("unlink " + scratch);
    took();
  }
  double sum = 0;
  for (std::size_t c = 0; c < kCount; ++c) {
    std::vector<double>& m = micros[c];
    std::sort(m.begin(), m.end());
    const double median = m[m.size() / 2];
    sum += median;
    std::printf("  %-36s %-10s %12.1f %12.1f\n", kCalls[c], wait ? "waited" : "no wait", median,
                m[m.size() * 9 / 10]);
  }
  std::printf("  %-36s %-10s %12.1f\n", "sum of the medians", wait ? "waited" : "no wait", sum);
}

}  // namespace

int main(int argc, char** argv) {
  int writes = 500;
  std::vector<fs::path> dirs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--writes" && i + 1 < argc) {
      writes = std::max(10, static_cast<int>(std::strtol(argv[++i], nullptr, 10)));
    } else {
      dirs.emplace_back(arg);
    }
  }
  if (dirs.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    dirs.emplace_back(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    dirs.push_back(fs::current_path());
    if (fs::is_directory("/dev/shm")) dirs.emplace_back("/dev/shm");
  }
  std::string text;
  while (text.size() < 2700) text += "\x1B[1;34;40m     |\x1B[1;34m  [\x1B[37m 01\x1B[1;34m ]\r\n";

  auto files = kestravo::platform::MakeHostFileSystem();
  std::printf("%-24s %-8s %-22s %12s %12s\n", "directory", "type", "way", "median us", "p90 us");
  for (const fs::path& parent : dirs) {
    const kestravo::test::TempDir dir("kestravo-replace", parent);
    const std::string path = dir.File("KESTRAVO.ANS");
    const std::string plain = dir.File("KESTRAVO.ASC");
    const std::string type = MountOf(dir.path()).type;
    InPlace(plain, text);  // the pair exchanges both, so both exist
    const struct {
      const char* name;
      std::function<void()> once;
    } ways[] = {
        {"in place", [&] { InPlace(path, text); }},
        {"scratch+rename", [&] { ScratchRename(path, text, false); }},
        {"+fdatasync", [&] { ScratchRename(path, text, true); }},
        {"Replace", [&] { ProgramReplace(*files, path, text); }},
        {"pair, no wait", [&] { ReplacePair(path, plain, text, Wait::kNone); }},
        {"pair, fdatasync each", [&] { ReplacePair(path, plain, text, Wait::kFdatasyncEach); }},
        {"pair, range each", [&] { ReplacePair(path, plain, text, Wait::kRangeEach); }},
        {"pair, range together", [&] { ReplacePair(path, plain, text, Wait::kRangeTogether); }},
        {"pair, Replace",
         [&] {
           ProgramReplace(*files, path, text);
           ProgramReplace(*files, plain, text);
         }},
    };
    for (const auto& way : ways) {
      const Figures f = Measure(writes, way.once);
      std::printf("%-24s %-8s %-22s %12.1f %12.1f\n", parent.string().substr(0, 24).c_str(),
                  type.c_str(), way.name, f.median, f.p90);
    }
  }
  for (const fs::path& parent : dirs) {
    const kestravo::test::TempDir dir("kestravo-replace", parent);
    const std::string path = dir.File("KESTRAVO.ANS");
    const Mount mount = MountOf(dir.path());
    std::printf("\none bulletin made anew call by call in %s: %s%s (%s)\n", parent.string().c_str(),
                mount.type.c_str(), JournalOf(mount), mount.options.c_str());
    std::printf("  %-36s %-10s %12s %12s\n", "call", "", "median us", "p90 us");
    for (const bool wait : {true, false}) {
      InPlace(path, text);
      if (wait) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::fdatasync(fd) != 0 || ::close(fd) != 0) Fail("fdatasync " + path);
      }
      CallByCall(path, text, writes, wait);
    }
  }
  return 0;
}
