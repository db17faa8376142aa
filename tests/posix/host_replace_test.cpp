// Replacing writes on the host as a run makes them, one after another: the
// scratch files of earlier runs found by one listing of their directory,
// and the new file given the owner, group and bits of the earlier one
// whether or not it had them from its creation; the wait for the data
// before the new file takes the earlier one's place, and the boot a
// scratch file keeps.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "platform/files.h"
#include "tests/support/failing_data_waits.h"
#include "tests/support/scratch_host.h"
#include "tests/support/scratch_names.h"
#include "tests/support/temp_dir.h"

namespace kestravo::platform {
namespace {

namespace fs = std::filesystem;

using test::GoneProcess;
using test::kNoFilter;
using test::ScratchHostName;
using test::WithFailingDataWaits;

class HostReplace : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Make(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Slurp(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Writes `text` over name through Replace; the error of the first
  // failing step, or 0.
  static int ReplaceWith(FileSystem& files, const std::string& path, const std::string& text) {
    auto replaced = files.Replace(path);
    if (!replaced.ok()) return replaced.error();
    auto file = std::move(replaced).value();
    if (auto written = file->Write(text); !written.ok()) return written.error();
    return file->Close().error();
  }
  // A scratch name of this host's run `process` for the file base.
  static std::string Leftover(const std::string& base, const std::string& process) {
    return "." + base + "." + ScratchHostName() + "." + process + ".0123456789abcdef.tmp";
  }

  const test::TempDir temp_{"kestravo-replace"};
  const std::string dir_ = temp_.path().string();
  std::unique_ptr<FileSystem> files_ = MakeHostFileSystem();
};

// One run replaces B and C in one directory and D in another: what gone
// runs of this host left of each goes, whichever file's write listed the
// directory; everything else stays.
TEST_F(HostReplace, OneListingServesEveryFileOfItsDirectory) {
  fs::create_directory(Path("OTHER"));
  for (const char* name : {"B", "C", "OTHER/D"}) Make(name, "earlier");
  const std::string gone = std::to_string(GoneProcess());
  const std::string alive = std::to_string(::getppid());
  struct Left {
    std::string name;
    bool removed;
  };
  const std::vector<Left> leftovers = {
      {Leftover("B", gone), true},
      {Leftover("C", gone), true},
      {"OTHER/" + Leftover("D", gone), true},
      {Leftover("C", alive), false},
      {".C.elsewhere." + gone + ".0123456789abcdef.tmp", false},
      {".C." + ScratchHostName() + "." + gone + ".n0.tmp", false},
      {Leftover("D", gone), false},  // D is replaced in OTHER, not here
      {"OTHER/" + Leftover("C", gone), false},
  };
  for (const Left& l : leftovers) Make(l.name, "left");

  for (const char* name : {"B", "C", "OTHER/D"}) {
    EXPECT_EQ(ReplaceWith(*files_, Path(name), std::string("new ") + name), 0) << name;
  }

  for (const Left& l : leftovers) EXPECT_EQ(fs::exists(Path(l.name)), !l.removed) << l.name;
  EXPECT_EQ(Slurp("B"), "new B");
  EXPECT_EQ(Slurp("C"), "new C");
  EXPECT_EQ(Slurp("OTHER/D"), "new OTHER/D");
}

// A listing keeps none of the names it reads, only which files it saw
// scratch-shaped names of: with names of more files than it notes before
// them, the leftovers of each file the run replaces still go, and those of
// files the run does not write stay.
TEST_F(HostReplace, LeftoversGoAmongTheNamesOfManyOtherFiles) {
  const std::string gone = std::to_string(GoneProcess());
  for (const char* name : {"B", "C"}) Make(name, "earlier");
  std::vector<std::string> others;
  for (int i = 0; i < 20; ++i) {
    // Appended piece by piece: GCC 12 at -O3 warns about "literal" +
    // std::string temporaries (-Wrestrict) where nothing overlaps.
    std::string file = "F";
    file += std::to_string(i);
    others.push_back(Leftover(file, gone));
    Make(others.back(), "left");
  }
  Make(Leftover("B", gone), "left");
  Make(Leftover("C", gone), "left");

  for (const char* name : {"B", "C"}) {
    EXPECT_EQ(ReplaceWith(*files_, Path(name), std::string("new ") + name), 0) << name;
  }

  EXPECT_FALSE(fs::exists(Path(Leftover("B", gone))));
  EXPECT_FALSE(fs::exists(Path(Leftover("C", gone))));
  for (const std::string& other : others) EXPECT_TRUE(fs::exists(Path(other))) << other;
}

// The listing belongs to the directory, not to its name: another directory
// put in under the same name is listed anew, and the one listed first is
// left alone.
TEST_F(HostReplace, ADirectorySwappedInUnderTheSameNameIsListedAnew) {
  const std::string gone = std::to_string(GoneProcess());
  fs::create_directory(Path("SUB"));
  Make("SUB/B", "earlier");
  Make("SUB/C", "earlier");
  EXPECT_EQ(ReplaceWith(*files_, Path("SUB/B"), "new"), 0);
  fs::rename(Path("SUB"), Path("FIRST"));
  fs::create_directory(Path("SUB"));
  Make("SUB/C", "earlier");
  Make("SUB/" + Leftover("C", gone), "left");
  Make("FIRST/" + Leftover("C", gone), "left");

  EXPECT_EQ(ReplaceWith(*files_, Path("SUB/C"), "new"), 0);

  EXPECT_FALSE(fs::exists(Path("SUB/" + Leftover("C", gone))));
  EXPECT_TRUE(fs::exists(Path("FIRST/" + Leftover("C", gone))));
  EXPECT_EQ(Slurp("SUB/C"), "new");
  EXPECT_EQ(Slurp("FIRST/C"), "earlier");
}

// A scratch file a killed run leaves after this run listed the directory
// is removed by the next run, which lists it again.
TEST_F(HostReplace, ALeftoverMadeAfterTheListingGoesWithTheNextRun) {
  const std::string gone = std::to_string(GoneProcess());
  Make("B", "earlier");
  Make("C", "earlier");
  EXPECT_EQ(ReplaceWith(*files_, Path("B"), "new"), 0);
  Make(Leftover("C", gone), "left");
  EXPECT_EQ(ReplaceWith(*files_, Path("C"), "new"), 0);
  EXPECT_TRUE(fs::exists(Path(Leftover("C", gone))));

  auto nextRun = MakeHostFileSystem();
  EXPECT_EQ(ReplaceWith(*nextRun, Path("C"), "newer"), 0);
  EXPECT_FALSE(fs::exists(Path(Leftover("C", gone))));
  EXPECT_EQ(Slurp("C"), "newer");
}

// The new file ends with the earlier one's owner, group and permission
// bits, both where its creation gave it them already and where it did not:
// bits the umask or the create mode leave out, another owner or group, the
// group of a set-group-id directory.
TEST_F(HostReplace, TheEarlierOwnerGroupAndBitsAreKept) {
  struct Case {
    const char* name;
    mode_t earlierMode;
    mode_t umask;
    uid_t owner;  // -1: the run's own
    gid_t group;  // -1: the run's own
    gid_t directoryGroup;  // -1: no set-group-id directory
  };
  constexpr auto kOwn = static_cast<uid_t>(-1);
  constexpr auto kOwnGroup = static_cast<gid_t>(-1);
  const Case cases[] = {
      {"AsCreated", 0644, 022, kOwn, kOwnGroup, kOwnGroup},
      {"WiderThanTheUmask", 0666, 022, kOwn, kOwnGroup, kOwnGroup},
      {"Executable", 0755, 022, kOwn, kOwnGroup, kOwnGroup},
      {"NarrowedByTheUmask", 0644, 077, kOwn, kOwnGroup, kOwnGroup},
      {"OwnerOnly", 0600, 022, kOwn, kOwnGroup, kOwnGroup},
      {"NoBitsAtAll", 0000, 022, kOwn, kOwnGroup, kOwnGroup},  // root writes it all the same
      {"AnotherGroup", 0640, 022, kOwn, 65534, kOwnGroup},
      {"AnotherOwner", 0644, 022, 65534, 65534, kOwnGroup},
      {"GroupOfASetGroupIdDirectory", 0644, 022, kOwn, 65534, 65534},
      {"OwnGroupInASetGroupIdDirectory", 0644, 022, kOwn, kOwnGroup, 65534},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool giving = c.owner != kOwn || c.group != kOwnGroup || c.directoryGroup != kOwnGroup;
    // Only root gives files away, or may write a file of no bits.
    if ((giving || c.earlierMode == 0) && ::geteuid() != 0) continue;
    fs::create_directory(Path(c.name));
    const std::string file = std::string(c.name) + "/B";
    if (c.directoryGroup != kOwnGroup) {
      ASSERT_EQ(::chown(Path(c.name).c_str(), static_cast<uid_t>(-1), c.directoryGroup), 0);
      ASSERT_EQ(::chmod(Path(c.name).c_str(), 02755), 0);
    }
    Make(file, "earlier");
    const gid_t ownGroup = ::getegid();
    ASSERT_EQ(::chown(Path(file).c_str(), c.owner, c.group == kOwnGroup ? ownGroup : c.group), 0);
    ASSERT_EQ(::chmod(Path(file).c_str(), c.earlierMode), 0);
    struct stat earlier {};
    ASSERT_EQ(::stat(Path(file).c_str(), &earlier), 0);

    const mode_t before = ::umask(c.umask);
    const int error = ReplaceWith(*files_, Path(file), "new");
    ::umask(before);

    EXPECT_EQ(error, 0);
    struct stat now {};
    ASSERT_EQ(::stat(Path(file).c_str(), &now), 0);
    EXPECT_NE(now.st_ino, earlier.st_ino);  // replaced, not written in place
    EXPECT_EQ(now.st_mode & 07777, c.earlierMode);
    EXPECT_EQ(now.st_uid, earlier.st_uid);
    EXPECT_EQ(now.st_gid, earlier.st_gid);
    if (::geteuid() == 0 || (c.earlierMode & 0400) != 0) {
      EXPECT_EQ(Slurp(file), "new");
    }
  }
}

// A file that already holds the bulletin's bytes is given new times and
// nothing else; anything a replacement would change otherwise (the bytes,
// the owner, the bits, the file's other names) or could not do leaves it
// exactly as it was, for the replacement that follows.
TEST_F(HostReplace, OnlyABulletinAsItWouldBeMadeIsRefreshed) {
  const std::string text = "the bulletin\r\n";
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;  // of a file holding text
    bool refreshed;
    bool rootOnly = false;
  };
  const Case cases[] = {
      {"TheSameBytes", [](const std::string&) {}, true},
      {"OtherBytesOfTheSameLength",
       [&](const std::string& path) { std::ofstream(path) << std::string(text.size(), 'x'); },
       false},
      {"OneByteMore", [&](const std::string& path) { std::ofstream(path) << text << 'x'; }, false},
      {"OneByteLess",
       [&](const std::string& path) { std::ofstream(path) << text.substr(1); }, false},
      {"Empty", [](const std::string& path) { std::ofstream{path}; }, false},
      {"SetUserId", [](const std::string& path) { ::chmod(path.c_str(), 04644); }, false},
      {"AnotherName",
       [](const std::string& path) { fs::create_hard_link(path, path + ".link"); }, false},
      {"NoneOfItsBits", [](const std::string& path) { ::chmod(path.c_str(), 0); },
       ::geteuid() == 0},  // root replaces it all the same
      {"AnotherOwner",
       [](const std::string& path) { ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0); }, true,
       true},
      {"Gone", [](const std::string& path) { fs::remove(path); }, false},
      {"ADirectory",
       [](const std::string& path) {
         fs::remove(path);
         fs::create_directory(path);
       },
       false},
      {"AFifo",  // never opened: a FIFO with no writer would hold the run
       [](const std::string& path) {
         fs::remove(path);
         ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
       },
       false},
  };
  const struct timespec longAgo[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rootOnly && ::geteuid() != 0) continue;
    fs::create_directory(Path(c.name));
    const std::string file = std::string(c.name) + "/B";
    Make(file, text);
    c.make(Path(file));
    struct stat before {};
    const bool there = ::lstat(Path(file).c_str(), &before) == 0;
    if (there) {
      ASSERT_EQ(::utimensat(AT_FDCWD, Path(file).c_str(), longAgo, 0), 0);
    }
    const std::string bytesBefore = there && S_ISREG(before.st_mode) ? Slurp(file) : "";

    EXPECT_EQ(files_->RefreshIfUnchanged(Path(file), text), c.refreshed);

    struct stat after {};
    ASSERT_EQ(::lstat(Path(file).c_str(), &after) == 0, there);
    if (!there) continue;
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    if (S_ISREG(after.st_mode)) {
      EXPECT_EQ(Slurp(file), bytesBefore);
    }
    if (c.refreshed) {
      EXPECT_GT(after.st_mtim.tv_sec, longAgo[1].tv_sec);
    } else {
      EXPECT_EQ(after.st_mtim.tv_sec, longAgo[1].tv_sec);
    }
  }
}

// A read-only bulletin of the run's own account is judged as it is opened,
// not by what was under its name when the name was looked at: an account
// that may rename in the directory can put a file the run may write there
// for that look and the bulletin back for the open. The run here is a
// child of the test, which asks once untraced, then traced: at each of its
// looks at the name (its status, its attributes, its write permission) the
// test swaps in a writable file, and swaps the bulletin back once that look
// has returned. The bulletin keeps its times both ways and the run replaces
// it (which then fails as it always did).
TEST_F(HostReplace, AReadOnlyBulletinIsJudgedAsOpenedNotByTheLookAtItsName) {
  const std::string text = "the bulletin\r\n";
  const uid_t runner = ::geteuid() == 0 ? 65534 : ::geteuid();
  const gid_t runnerGroup = ::geteuid() == 0 ? 65534 : ::getegid();
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  Make("B", text);
  Make("W", "x");
  ASSERT_EQ(::chown(Path("B").c_str(), runner, runnerGroup), 0);
  ASSERT_EQ(::chmod(Path("B").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(Path("W").c_str(), 0666), 0);
  const struct timespec longAgo[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("B").c_str(), longAgo, 0), 0);
  struct stat before {};
  ASSERT_EQ(::lstat(Path("B").c_str(), &before), 0);
  const auto swap = [&] {
    return ::renameat2(AT_FDCWD, Path("B").c_str(), AT_FDCWD, Path("W").c_str(), RENAME_EXCHANGE) ==
           0;
  };

  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(runnerGroup, runnerGroup, runnerGroup) != 0 ||
         ::setresuid(runner, runner, runner) != 0)) {
      ::_exit(21);
    }
    if (files_->RefreshIfUnchanged(Path("B"), text)) ::_exit(22);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(20);
    ::raise(SIGSTOP);
    ::_exit(files_->RefreshIfUnchanged(Path("B"), text) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status)) {
    ASSERT_NE(WEXITSTATUS(status), 21) << "the child could not become uid " << runner;
    ASSERT_NE(WEXITSTATUS(status), 22) << "the read-only bulletin was given new times untraced";
  }
  if (!WIFSTOPPED(status)) GTEST_SKIP() << "this host lets no test trace its child";
  ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL),
            0);
  int swappedForTheLook = 0;
  bool inTheLook = false;
  bool traced = true;
  int signal = 0;
  for (;;) {
    ASSERT_EQ(::ptrace(PTRACE_SYSCALL, child, nullptr, signal), 0);
    signal = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);
      continue;
    }
    struct __ptrace_syscall_info info {};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) {
      traced = false;
      ::kill(child, SIGKILL);
      continue;
    }
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY &&
        (info.entry.nr == SYS_newfstatat || info.entry.nr == SYS_statx ||
         info.entry.nr == SYS_faccessat2 || info.entry.nr == SYS_faccessat)) {
      // The name asked about, byte by byte up to its end: it may end just
      // before a page the child has not mapped.
      std::array<char, 4096> name{};
      auto* const from = reinterpret_cast<char*>(info.entry.args[1]);
      for (std::size_t at = 0; at + 1 < name.size(); ++at) {
        const iovec here{name.data() + at, 1};
        const iovec there{from + at, 1};
        if (::process_vm_readv(child, &here, 1, &there, 1, 0) != 1 || name[at] == '\0') break;
      }
      if (std::string_view(name.data()) == "B") {
        ASSERT_TRUE(swap());
        inTheLook = true;
      }
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && inTheLook) {
      ASSERT_TRUE(swap());
      inTheLook = false;
      ++swappedForTheLook;
    }
  }
  if (!traced) GTEST_SKIP() << "this kernel tells a tracer nothing of a system call";
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 20) << "no trace of the child";
  ASSERT_NE(WEXITSTATUS(status), 21) << "the child could not become uid " << runner;
  EXPECT_GE(swappedForTheLook, 1) << "the run never looked at B by its name";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the read-only bulletin was given new times";

  struct stat after {};
  ASSERT_EQ(::lstat(Path("B").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, longAgo[1].tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, 0);
  EXPECT_EQ(Slurp("B"), text);
}

// The scratch names in dir.
std::vector<std::string> ScratchNamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (test::IsScratchFileName(name)) names.push_back(name);
  }
  return names;
}

// The kernel's boot id, as a scratch file keeps it.
std::string BootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// What a power cut must not undo: a failed wait for a file's data is a
// failed write of that file, and a scratch file of an earlier boot is a
// leftover whatever process has its number now. The failing waits are the
// kernel's own answer: a child process installs a seccomp filter that makes
// sync_file_range and fdatasync fail with EIO, as a disk that cannot write
// would (tests/support/failing_data_waits.h).
// The bulletin's scratch file, made anew and given up, by the wait for its
// data failing: 101 from the close, the earlier file as it was, no scratch
// file left. The same for a new bulletin (nothing there before) and for a
// session file written back in place.
TEST_F(HostReplace, AFailedWaitForTheDataIsAFailedWriteOfThatFile) {
  Make("B", "earlier bulletin");
  Make("S", "earlier record");
  const struct {
    const char* name;
    std::function<int()> write;
  } cases[] = {
      {"replacing B", [&] { return ReplaceWith(*MakeHostFileSystem(), Path("B"), "new"); }},
      {"making N", [&] { return ReplaceWith(*MakeHostFileSystem(), Path("N"), "new"); }},
      {"writing S back",
       [&] {
         auto files = MakeHostFileSystem();
         auto opened = files->Open(Path("S"), kOpenReadWrite | kShareDenyAll);
         if (!opened.ok()) return 1;
         const std::string record = "a later record";
         const std::vector<std::uint8_t> bytes(record.begin(), record.end());
         if (!opened.value()->Write(bytes).ok()) return 2;
         return opened.value()->Close().error();
       }},
  };
  for (const auto& c : cases) {
    const int got = WithFailingDataWaits(c.write);
    if (got == kNoFilter) GTEST_SKIP() << "no seccomp filter here";
    EXPECT_EQ(got, dos::kDiskWrite) << c.name;
    EXPECT_TRUE(ScratchNamesIn(dir_).empty()) << c.name;
  }
  EXPECT_EQ(Slurp("B"), "earlier bulletin");
  EXPECT_FALSE(fs::exists(Path("N")));
  // Written in place: what was written stays, but the run learns it may not
  // be on the disk.
  EXPECT_EQ(Slurp("S"), "a later record");
}

// Without the fault the same writes succeed and wait for the disk; a
// session file written back with the very bytes it holds keeps them and
// takes the time of the write-back.
TEST_F(HostReplace, WritesThatReachTheDiskAndAWriteBackOfTheSameBytes) {
  Make("B", "earlier bulletin");
  Make("S", "the record");
  auto files = MakeHostFileSystem();
  auto file = std::move(files->Replace(Path("B"))).value();
  ASSERT_TRUE(file->Write("new bulletin").ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_EQ(Slurp("B"), "new bulletin");
  EXPECT_EQ(::getxattr(Path("B").c_str(), "user.kestravo.boot", nullptr, 0), -1)
      << "the bulletin keeps no boot mark";

  const timespec old{1000000000, 0};
  const std::array<timespec, 2> times{old, old};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("S").c_str(), times.data(), 0), 0);
  for (const std::string record : {"the record", "the Record"}) {
    auto opened = files->Open(Path("S"), kOpenReadWrite | kShareDenyAll);
    ASSERT_TRUE(opened.ok());
    const std::vector<std::uint8_t> bytes(record.begin(), record.end());
    ASSERT_TRUE(opened.value()->Write(bytes).ok());
    ASSERT_TRUE(opened.value()->Close().ok());
    EXPECT_EQ(Slurp("S"), record);
    EXPECT_GT(fs::last_write_time(Path("S")).time_since_epoch(),
              fs::file_time_type::clock::now().time_since_epoch() - std::chrono::hours(1))
        << record;
    ASSERT_EQ(::utimensat(AT_FDCWD, Path("S").c_str(), times.data(), 0), 0);
  }
}

// A scratch file of this host's runs whose process number is alive now:
// of this boot it is a live run's and stays; marked in another boot it is
// what a cut left, and goes with the next replacement. Unmarked (a file
// system without the attribute, an earlier version) the process decides.
TEST_F(HostReplace, AScratchFileOfAnEarlierBootGoesWhateverProcessHasItsNumber) {
  const std::string id = BootId();
  if (id.size() != 36) GTEST_SKIP() << "no boot id here";
  Make("B", "earlier");
  const std::string alive = std::to_string(::getppid());
  const std::string prefix = ".B." + test::ScratchHostName() + "." + alive + ".";
  std::string other = id;
  other[0] = other[0] == '0' ? '1' : '0';
  const struct {
    const char* unique;
    std::string boot;  // empty: no mark
    bool removed;
  } cases[] = {
      {"0123456789abcdef", other, true},
      {"1123456789abcdef", id, false},
      {"2123456789abcdef", "", false},
  };
  for (const auto& c : cases) {
    const std::string name = prefix + c.unique + ".tmp";
    Make(name, "left");
    if (!c.boot.empty() &&
        ::setxattr(Path(name).c_str(), "user.kestravo.boot", c.boot.data(), c.boot.size(), 0) != 0) {
      GTEST_SKIP() << "no user extended attributes in " << dir_;
    }
  }
  auto files = MakeHostFileSystem();
  auto file = std::move(files->Replace(Path("B"))).value();
  ASSERT_TRUE(file->Write("new").ok());
  ASSERT_TRUE(file->Close().ok());
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(Path(prefix + c.unique + ".tmp")), !c.removed) << c.unique;
  }
  EXPECT_EQ(Slurp("B"), "new");
}

// One rule for the host part of a scratch name on every host.
TEST(HostNamePart, KeepsLettersDigitsAndThreeMarksAndCutsAt64) {
  const struct {
    std::string name;
    std::string part;
  } cases[] = {
      {"bbs-1.example_net", "bbs-1.example_net"},
      {"n\xC3\xB6" "de 2/x", "n__de_2_x"},
      {"", "host"},
      {std::string(70, 'a'), std::string(64, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(HostNamePart(c.name), c.part) << c.name;
}

}  // namespace
}  // namespace kestravo::platform
