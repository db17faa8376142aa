// A run as root in a home and a bulletin directory that another account
// owns (nobody, standing for the BBS account) lends that account none of
// its rights: that account's links to root's files, its hard links to them,
// names swapped in while the run counts, names taken in advance and files
// of procfs all leave root's files as they were, byte for byte and in
// their modification time. The sysop's own links, and that account's links
// to its own files, are still followed.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/real_fault_test.h"
#include "tests/e2e/write_protection.h"
#include "tests/support/caller_home.h"
#include "tests/support/scratch_host.h"

namespace kestravo::e2e {
namespace {

using test::GoneProcess;
using test::ScratchHostName;

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// How the program names an account in its lines.
std::string AccountText(uid_t uid) {
  const std::string number = "uid " + std::to_string(uid);
  const passwd* entry = ::getpwuid(uid);
  return entry == nullptr ? number : std::string(entry->pw_name) + " (" + number + ")";
}

void GiveToNobody(const fs::path& path) {
  if (::lchown(path.c_str(), kNobody, kNobody) != 0) {
    throw std::runtime_error("lchown " + path.string());
  }
}

// The other account's symbolic link at `at`, reading `text`.
void PlantLink(const fs::path& text, const fs::path& at) {
  fs::create_symlink(text, at);
  GiveToNobody(at);
}

// A file of root's that only root may read, in a directory of root's: its
// bytes and its modification time, to be found as they were.
class RootsFile {
 public:
  RootsFile(const fs::path& path, std::string bytes) : path_(path), bytes_(std::move(bytes)) {
    WriteText(path_, bytes_);
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
    const timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
    ::utimensat(AT_FDCWD, path_.c_str(), times, 0);
  }
  const fs::path& path() const { return path_; }

  testing::AssertionResult Unchanged() const {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return testing::AssertionFailure() << path_ << " is no longer a regular file";
    }
    if (st.st_mtim.tv_sec != 978307200 || st.st_mtim.tv_nsec != 0) {
      return testing::AssertionFailure() << path_ << " was modified at " << st.st_mtim.tv_sec;
    }
    if (st.st_uid != 0 || (st.st_mode & 07777) != 0600) {
      return testing::AssertionFailure() << path_ << " changed owner or mode";
    }
    return SameBytes(path_.string(), ReadText(path_), bytes_);
  }

 private:
  fs::path path_;
  std::string bytes_;
};

class AccountsTest : public RealFaultTest {
 protected:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << "runs as root against another account";
    GiveToNobody(home());
    GiveToNobody(work());
  }

  fs::path VictimPath(const std::string& name) const { return victims_.path() / name; }
  // The scratch files of the bulletins in dir.
  static std::vector<std::string> ScratchFilesIn(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".KESTRAVO.")) found.push_back(name);
    }
    return found;
  }

  TempDir victims_{"kestravo-roots"};
  RootsFile secret_{VictimPath("secret"), "root:x:0:0:the file nobody may touch\n"};
};

// The plain bulletin's name planted by the other account (or by root, on
// to the other account's name): refused, run-time error 5 at its create,
// with a line that names the link and where it leads; root's file is as it
// was and no file appears beside it.
struct RefusedBulletinCase {
  const char* name;
  std::function<void(const fs::path& bulletin, const fs::path& home, const fs::path& secret)> plant;
  std::function<std::string(const fs::path& bulletin, const fs::path& home, const fs::path& secret)>
      reason;
};

class RefusedBulletinTest : public AccountsTest,
                            public testing::WithParamInterface<RefusedBulletinCase> {};

TEST_P(RefusedBulletinTest, EndsWithAccessDeniedAndRootsFileStays) {
  const RefusedBulletinCase& c = GetParam();
  WriteSomeHome();
  c.plant(Plain(), home(), secret_.path());

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_EQ(run.err, "kestravo: " + Plain().string() +
                         ": refused: " + c.reason(Plain(), home(), secret_.path()) +
                         "\nRuntime error 5 at create(KESTRAVO.ASC).\n");
  EXPECT_TRUE(Reported(run, kAccessDenied));
  EXPECT_TRUE(secret_.Unchanged());
  EXPECT_THAT(ScratchFilesIn(victims_.path()), testing::IsEmpty());
  EXPECT_FALSE(fs::exists(VictimPath("made")));
  EXPECT_TRUE(SessionFilesWrittenBack(run));
}

// The same where root's file holds the very bulletin the run makes: the
// run that finds its bulletin unchanged gives it the time of the run, and a
// planted name must not bring root's file that far either.
TEST_P(RefusedBulletinTest, AlsoWhereRootsFileHoldsTheBulletinItself) {
  const RefusedBulletinCase& c = GetParam();
  WriteSomeHome();
  ASSERT_EQ(RunHere().exitCode, 0);
  const RootsFile copy(VictimPath("copy"), ReadText(Plain()));
  fs::remove(Plain());
  c.plant(Plain(), home(), copy.path());

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_TRUE(copy.Unchanged());
  EXPECT_TRUE(secret_.Unchanged());
}

const std::string kNobodys = AccountText(kNobody);
const std::string kRoots = AccountText(0);

const RefusedBulletinCase kRefusedBulletinCases[] = {
    {"AnothersLinkToRootsFile",
     [](const fs::path& bulletin, const fs::path&, const fs::path& secret) {
       PlantLink(secret, bulletin);
     },
     [](const fs::path&, const fs::path&, const fs::path& secret) {
       return "symbolic link owned by " + kNobodys + " leads to " + secret.string() + " owned by " +
              kRoots;
     }},
    {"AnothersDanglingLinkIntoRootsDirectory",
     [](const fs::path& bulletin, const fs::path&, const fs::path& secret) {
       PlantLink(secret.parent_path() / "made", bulletin);
     },
     [](const fs::path&, const fs::path&, const fs::path& secret) {
       return "symbolic link owned by " + kNobodys + " leads to " +
              (secret.parent_path() / "made").string() + " owned by " + kRoots;
     }},
    {"RootsLinkOnToAnothersLinkToRootsFile",
     [](const fs::path& bulletin, const fs::path& home, const fs::path& secret) {
       fs::create_symlink(home / "hop", bulletin);
       PlantLink(secret, home / "hop");
     },
     [](const fs::path&, const fs::path& home, const fs::path& secret) {
       return "symbolic link " + (home / "hop").string() + " owned by " + kNobodys + " leads to " +
              secret.string() + " owned by " + kRoots;
     }},
    {"AnothersHardLinkToRootsFile",
     [](const fs::path& bulletin, const fs::path&, const fs::path& secret) {
       fs::create_hard_link(secret, bulletin);
     },
     [](const fs::path& bulletin, const fs::path&, const fs::path&) {
       return "hard link in a directory owned by " + kNobodys + " to " + bulletin.string() +
              " owned by " + kRoots;
     }},
};

INSTANTIATE_TEST_SUITE_P(Accounts, RefusedBulletinTest, testing::ValuesIn(kRefusedBulletinCases),
                         CaseName());

// The user file as the other account's link to root's file: refused,
// run-time error 5 at its open, and named; root's file is as it was.
TEST_F(AccountsTest, UsersFileLinkedToRootsFileIsRefused) {
  WriteSomeHome();
  WriteEarlierBulletins();
  const fs::path users = home() / "USERS.DAT";
  fs::remove(users);
  PlantLink(secret_.path(), users);

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_EQ(run.err, "kestravo: " + users.string() + ": refused: symbolic link owned by " +
                         kNobodys + " leads to " + secret_.path().string() + " owned by " + kRoots +
                         "\nRuntime error 5 at open(" + users.string() + ").\n");
  EXPECT_TRUE(Reported(run, kAccessDenied));
  EXPECT_TRUE(secret_.Unchanged());
  EXPECT_EQ(ReadText(Plain()), kEarlierBulletin);
  EXPECT_TRUE(SessionFilesWrittenBack(run));
}

// The other account's link to its own file is followed: the bulletin is
// written into that file, which stays the account's.
TEST_F(AccountsTest, AnothersLinkToItsOwnFileIsFollowed) {
  WriteSomeHome();
  const fs::path own = home() / "own.asc";
  WriteText(own, kEarlierBulletin);
  GiveToNobody(own);
  PlantLink(own, Plain());

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::is_symlink(Plain()));
  EXPECT_TRUE(SameBytes("the account's file", ReadText(own), ExpectedPlainBulletin(Tally())));
  struct stat st {};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
}

// A session file planted as the other account's link to root's file (a
// symbolic link, or a hard link in its directory): left out, named with
// why; root's file is as it was. The configuration's bytes never reach the
// world-readable bulletins; with the drop file asking for a caller, the
// session runs local.
struct SessionLinkCase {
  const char* name;
  bool drop;  // else the configuration
  bool hardLink;
};

class SessionLinkTest : public AccountsTest, public testing::WithParamInterface<SessionLinkCase> {};

TEST_P(SessionLinkTest, IsLeftOutAndRootsFileStays) {
  const SessionLinkCase& c = GetParam();
  fixture::BbsHome bbs;
  bbs.dropFile = test::CallerOnCom1(test::kUartDriver);  // on a line that is not there
  WriteSomeHome(bbs);
  NoLineAtCom1();
  // Root's file, laid out as a configuration whose type names are secrets.
  fixture::SystemConfigFields secrets;
  secrets.ComputerTypeNames.assign(11, "SECRET-OF-ROOT");
  const fixture::Bytes record = c.drop ? fixture::BuildDropFile(fixture::DropFileFields{})
                                       : fixture::BuildSystemConfig(secrets);
  const RootsFile roots(VictimPath("shadow"), std::string(record.begin(), record.end()));
  const fs::path planted = c.drop ? DropPath() : ConfigPath();
  fs::remove(planted);
  if (c.hardLink) {
    fs::create_hard_link(roots.path(), planted);
  } else {
    PlantLink(roots.path(), planted);
  }

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string why =
      ": left out: " +
      (c.hardLink ? "hard link in a directory owned by " + kNobodys + " to " + planted.string()
                  : "symbolic link owned by " + kNobodys + " leads to " + roots.path().string()) +
      " owned by " + kRoots + "; the session runs local\n";
  EXPECT_EQ(run.err, "kestravo: " + planted.string() + why +
                         (c.drop ? std::string()
                                 : "kestravo: " + ConfigPath().string() +
                                       ": no configuration read (left out): the ten type names "
                                       "in both bulletins are blank\n"));
  EXPECT_TRUE(BannerOnly(run));
  EXPECT_TRUE(roots.Unchanged());
  EXPECT_EQ(fs::is_symlink(planted), !c.hardLink);
  EXPECT_TRUE(BulletinsShow(work(), Tally(c.drop)));
  EXPECT_THAT(ReadText(Plain()), testing::Not(testing::HasSubstr("SECRET")));
  EXPECT_THAT(ReadText(Ansi()), testing::Not(testing::HasSubstr("SECRET")));
  if (c.drop) {
    EXPECT_TRUE(ConfigBack());
  } else {
    EXPECT_TRUE(DropWrittenBack(run));
  }
}

const SessionLinkCase kSessionLinkCases[] = {
    {"DropFileLinkedToRootsFile", true, false},
    {"ConfigurationLinkedToRootOnlyFile", false, false},
    {"DropFileHardLinkedToRootsFile", true, true},
    {"ConfigurationHardLinkedToRootOnlyFile", false, true},
};

INSTANTIATE_TEST_SUITE_P(Accounts, SessionLinkTest, testing::ValuesIn(kSessionLinkCases),
                         CaseName());

// Names swapped in while the run is held in the write of its plain
// bulletin, after the start-up read the session files: the write-back
// reaches only the files read at the start. A session file swapped for the
// other account's link to root's file is not written back, and named; a
// home swapped for a link to another directory is not followed, the
// files read are written back where they are.
struct SwapCase {
  const char* name;
  bool wholeHome;  // else the drop file alone
};

class WriteBackSwapTest : public AccountsTest, public testing::WithParamInterface<SwapCase> {};

TEST_P(WriteBackSwapTest, ReachesOnlyTheFilesReadAtTheStart) {
  const SwapCase& c = GetParam();
  WriteSomeHome();
  const fixture::Bytes dropBefore = fixture::ReadFileBytes(DropPath());
  // Root's files, laid out as session files of another home.
  fs::create_directory(VictimPath("home"));
  const fixture::Bytes drop = fixture::BuildDropFile(fixture::DropFileFields{});
  const fixture::Bytes config = fixture::BuildSystemConfig(fixture::SystemConfigFields{});
  const RootsFile rootsDrop(VictimPath("home") / "PCEDOOR.DA0",
                            std::string(drop.begin(), drop.end()));
  const RootsFile rootsConfig(VictimPath("home") / "EXPRESS.CF0",
                              std::string(config.begin(), config.end()));
  FifoGate gate(Plain());

  RunningKestravo running({{}, home().string(), work()});
  ASSERT_TRUE(WaitUntil([&] { return HasOpenForWriting(running.pid(), Plain()); }))
      << "the run never came to its plain bulletin";
  const fs::path moved = home().string() + ".moved";
  if (c.wholeHome) {
    fs::rename(home(), moved);
    PlantLink(VictimPath("home"), home());
  } else {
    fs::rename(DropPath(), home() / "PCEDOOR.DA0.moved");
    PlantLink(rootsDrop.path(), DropPath());
  }
  (void)gate.Drain();
  const BoundedRun run = running.Wait();
  if (c.wholeHome) {
    fs::remove(home());
    fs::rename(moved, home());
  }

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(rootsDrop.Unchanged());
  EXPECT_TRUE(rootsConfig.Unchanged());
  if (c.wholeHome) {
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(SessionFilesWrittenBack(run));
  } else {
    EXPECT_EQ(run.err, "kestravo: " + DropPath().string() +
                           ": not written back: no longer the file read at the start\n");
    EXPECT_TRUE(SameBytes("the drop file read",
                          fixture::ReadFileBytes(home() / "PCEDOOR.DA0.moved"), dropBefore));
    EXPECT_TRUE(ConfigBack());
  }
}

const SwapCase kSwapCases[] = {
    {"DropFileSwappedForAnothersLink", false},
    {"HomeSwappedForAnothersLink", true},
};

INSTANTIATE_TEST_SUITE_P(Accounts, WriteBackSwapTest, testing::ValuesIn(kSwapCases), CaseName());

// The other account takes in advance every scratch name a run could have
// chosen under a name made of the host, the process and the node: the run
// chooses names nobody can guess and completes; the names taken stay.
TEST_F(AccountsTest, ScratchNamesTakenInAdvanceStopNoRun) {
  WriteSomeHome();
  long last = 0;
  std::ifstream("/proc/sys/kernel/ns_last_pid") >> last;
  ASSERT_GT(last, 0);
  const std::string host = ScratchHostName();
  std::vector<fs::path> taken;
  for (long pid = last + 1; pid <= last + 200; ++pid) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      // Appended piece by piece: GCC 12 at -O3 warns about "literal" +
      // std::string temporaries (-Wrestrict) where nothing overlaps.
      std::string name = ".KESTRAVO.ASC.";
      name += host;
      name += '.';
      name += std::to_string(pid);
      name += ".n0";
      if (attempt > 0) {
        name += '.';
        name += std::to_string(attempt);
      }
      name += ".tmp";
      taken.push_back(work() / name);
    }
  }
  for (const fs::path& name : taken) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
    GiveToNobody(name);
  }

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(BulletinsShow(work(), Tally()));
  EXPECT_EQ(ScratchFilesIn(work()).size(), taken.size());
}

// What runs of this host that were killed left under scratch names goes
// with the next run, when they were the run's own account's; the files of
// another host, of live processes, of the other account, and names of
// another shape (another program's) stay.
TEST_F(AccountsTest, LeftoversOfKilledRunsGoWithTheNextRun) {
  WriteSomeHome();
  const std::string host = ScratchHostName();
  const std::string gone = std::to_string(GoneProcess());
  const std::string alive = std::to_string(::getpid());
  struct Leftover {
    std::string name;
    bool nobodys;
    bool goes;
  };
  const Leftover leftovers[] = {
      {".KESTRAVO.ASC." + host + "." + gone + ".0123456789abcdef.tmp", false, true},
      {".KESTRAVO.ANS." + host + "." + gone + ".0123456789abcdef.tmp", false, true},
      {".KESTRAVO.ASC." + host + "." + gone + ".n0.tmp", false, false},  // not this shape
      {".KESTRAVO.ASC." + host + "." + alive + ".0123456789abcdef.tmp", false, false},
      {".KESTRAVO.ASC.another-host." + gone + ".0123456789abcdef.tmp", false, false},
      {".KESTRAVO.ASC." + host + "." + gone + ".fedcba9876543210.tmp", true, false},
  };
  for (const Leftover& l : leftovers) {
    WriteText(work() / l.name, kEarlierBulletin);
    if (l.nobodys) GiveToNobody(work() / l.name);
  }

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(BulletinsShow(work(), Tally()));
  for (const Leftover& l : leftovers) EXPECT_EQ(fs::exists(work() / l.name), !l.goes) << l.name;
}

// A session file that is there but cannot be had: named with why, and
// that the session runs local where it does. A run as the other account
// may not write root's file; a lock held through every attempt is another
// program's.
enum class Hold { kLock, kPermissions };

struct LeftOutCase {
  const char* name;
  bool drop;
  Hold hold;
  bool callerAsked;  // the drop file asks for a caller
  const char* why;
  bool runsLocal;  // the line says the session runs local
};

class LeftOutTest : public AccountsTest, public testing::WithParamInterface<LeftOutCase> {};

TEST_P(LeftOutTest, IsNamedWithWhy) {
  const LeftOutCase& c = GetParam();
  fixture::BbsHome bbs;
  bbs.dropFile->LocalLogon = c.callerAsked ? 0 : 1;
  WriteSomeHome(bbs);
  NoLineAtCom1();
  const fs::path held = c.drop ? DropPath() : ConfigPath();
  const fixture::Bytes before = fixture::ReadFileBytes(held);
  RunOptions options{{}, home().string(), work()};
  if (c.hold == Hold::kPermissions) {
    // As the other account, which owns the home but not this file.
    options.binary = "/usr/bin/setpriv";
    options.args = {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                    "--clear-groups", KestravoPath()};
    for (const fs::path& other : {DropPath(), ConfigPath()}) {
      if (other != held) GiveToNobody(other);
    }
  }

  BoundedRun run;
  {
    std::optional<FileLock> lock;
    if (c.hold == Hold::kLock) lock.emplace(held, LockKind::kExclusive);
    run = RunBounded(options);
  }

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::string err = "kestravo: " + held.string() + ": left out: " + c.why +
                    (c.runsLocal ? "; the session runs local" : "") + "\n";
  if (!c.drop) {
    err += "kestravo: " + ConfigPath().string() +
           ": no configuration read (left out): the ten type names in both bulletins are blank\n";
  }
  EXPECT_EQ(run.err, err);
  EXPECT_TRUE(SameBytes(held.string(), fixture::ReadFileBytes(held), before));
  EXPECT_TRUE(BulletinsShow(work(), Tally(c.drop)));
}

const LeftOutCase kLeftOutCases[] = {
    {"DropFileHeldThroughEveryAttempt", true, Hold::kLock, true,
     "held by another program through 21 attempts", true},
    {"DropFileTheRunMayNotWrite", true, Hold::kPermissions, false, "permission denied (not a lock)",
     true},
    {"ConfigurationHeldWhenACallerIsAsked", false, Hold::kLock, true,
     "held by another program through 21 attempts", true},
    {"ConfigurationTheRunMayNotWriteInALocalSession", false, Hold::kPermissions, false,
     "permission denied (not a lock)", false},
};

INSTANTIATE_TEST_SUITE_P(Accounts, LeftOutTest, testing::ValuesIn(kLeftOutCases), CaseName());

// A session file that is a file of procfs, sysfs or another of the
// kernel's made-up file systems (a cgroup's control file, securityfs),
// through root's own link, is no regular file: left out, named with the
// kind of file system; the run completes.
struct KernelFileCase {
  const char* name;
  bool drop;
  const char* target;
  const char* kind = "procfs or sysfs";
};

class KernelFileTest : public AccountsTest, public testing::WithParamInterface<KernelFileCase> {};

TEST_P(KernelFileTest, IsLeftOut) {
  const KernelFileCase& c = GetParam();
  if (!fs::is_regular_file(c.target)) GTEST_SKIP() << c.target << " is not here";
  WriteSomeHome();
  const fs::path planted = c.drop ? DropPath() : ConfigPath();
  fs::remove(planted);
  fs::create_symlink(c.target, planted);

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string line = "kestravo: " + planted.string() +
                           ": left out: not a regular file (a file of " + c.kind + ")";
  EXPECT_EQ(run.err, c.drop ? line + "; the session runs local\n"
                            : line + "\nkestravo: " + ConfigPath().string() +
                                  ": no configuration read (left out): the ten type names in "
                                  "both bulletins are blank\n");
  EXPECT_TRUE(BulletinsShow(work(), Tally(c.drop)));
  EXPECT_TRUE(fs::is_symlink(planted));
}

const KernelFileCase kKernelFileCases[] = {
    {"ConfigurationIsProcSelfEnviron", false, "/proc/self/environ"},
    {"DropFileIsProcSelfStatus", true, "/proc/self/status"},
    {"ConfigurationIsASysfsFile", false, "/sys/kernel/uevent_seqnum"},
    {"DropFileIsACgroupFile", true, "/sys/fs/cgroup/pids/cgroup.clone_children", "cgroup"},
    {"ConfigurationIsACgroupFile", false, "/sys/fs/cgroup/cpu/cgroup.clone_children", "cgroup"},
    {"ConfigurationIsACgroup2File", false, "/sys/fs/cgroup/cgroup.subtree_control", "cgroup2"},
    {"DropFileIsASecurityfsFile", true, "/sys/kernel/security/lsm", "securityfs"},
};

INSTANTIATE_TEST_SUITE_P(Accounts, KernelFileTest, testing::ValuesIn(kKernelFileCases), CaseName());

// The same on each of the kernel's other made-up file systems, mounted for
// the test in its own mount namespace: a configuration there (through
// root's own link) is left out, named with the kind of file system. The
// files are ones that only tell (a program that took them for a
// configuration could do no harm writing it back); a file system the
// kernel will not mount here, or without such a file, is passed over.
TEST_F(AccountsTest, AConfigurationOnAnyKernelFileSystemIsLeftOut) {
  SKIP_UNLESS_MOUNTS_ALLOWED();
  struct Kind {
    std::string type;
    const char* file;
  };
  const Kind kinds[] = {
      {"cgroup2", "cgroup.controllers"}, {"debugfs", "devices_deferred"},
      {"tracefs", "README"},             {"securityfs", "lsm"},
      {"bpf", "progs.debug"},
  };
  int tried = 0;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.type);
    TempDir at("kestravo-kernel");
    const auto mounted = ScopedMount::Kernel(kind.type, at.path());
    const fs::path file = at.path() / kind.file;
    if (!mounted || !fs::is_regular_file(file)) continue;
    WriteSomeHome();
    fs::remove(ConfigPath());
    fs::create_symlink(file, ConfigPath());

    const BoundedRun run = RunHere();
    fs::remove(ConfigPath());

    ASSERT_TRUE(EndedByItself(run));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "kestravo: " + ConfigPath().string() +
                           ": left out: not a regular file (a file of " + kind.type +
                           ")\nkestravo: " + ConfigPath().string() +
                           ": no configuration read (left out): the ten type names in both "
                           "bulletins are blank\n");
    EXPECT_TRUE(BulletinsShow(work(), Tally(false)));
    ++tried;
  }
  if (tried == 0) GTEST_SKIP() << "no kernel file system could be mounted here";
}


// A name another account adds with the kernel's link protections at the
// kernel's own defaults (fs.protected_hardlinks and fs.protected_symlinks
// at 0, as many containers and small systems leave them): made by that
// account itself, with both settings put to 0 for the moment of making it
// only, under the machine's lock for such settings, and put back after.
class UnprotectedLinks {
 public:
  UnprotectedLinks() : lock_(::open("/tmp/kestravo-global.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) throw std::runtime_error("global lock");
    for (Setting& s : settings_) {
      std::ifstream(s.path) >> s.before;
      std::ofstream(s.path) << "0";
      std::string now;
      std::ifstream(s.path) >> now;
      if (now != "0") throw std::runtime_error(std::string("cannot set ") + s.path);
    }
  }
  ~UnprotectedLinks() {
    for (const Setting& s : settings_) {
      if (!s.before.empty()) std::ofstream(s.path) << s.before;
    }
    ::close(lock_);  // and the lock with it
  }
  UnprotectedLinks(const UnprotectedLinks&) = delete;
  UnprotectedLinks& operator=(const UnprotectedLinks&) = delete;

  // A hard link at `at` to `to`, made by the other account.
  static void HardLinkAsNobody(const fs::path& to, const fs::path& at) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        ::_exit(2);
      }
      ::_exit(::linkat(AT_FDCWD, to.c_str(), AT_FDCWD, at.c_str(), 0) == 0 ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      throw std::runtime_error("the other account could not link " + at.string());
    }
  }

 private:
  struct Setting {
    const char* path;
    std::string before;
  };
  int lock_;
  Setting settings_[2] = {{"/proc/sys/fs/protected_hardlinks", {}},
                          {"/proc/sys/fs/protected_symlinks", {}}};
};

// Plants what `plant` makes as the other account, the link protections off
// for that moment only.
void PlantUnprotected(const std::function<void()>& plant) {
  const UnprotectedLinks unprotected;
  plant();
}

// A directory of root's that every account may add names to (mode 1777).
void MakeEveryonesDirectory(const fs::path& dir) {
  if (::chown(dir.c_str(), 0, 0) != 0) throw std::runtime_error("chown " + dir.string());
  fs::permissions(dir, static_cast<fs::perms>(01777));
}

// The bulletin's name made by the other account as a name for root's own
// files, with nothing of root's it could write itself: a hard link to one
// of root's symbolic links (which lead to root's file, as root's links
// do), or a hard link in a root directory of mode 1777. Refused, run-time
// error 5 at its create, named; root's file and link stay as they were.
struct BorrowedBulletinCase {
  const char* name;
  bool linkToLink;  // else a hard link to root's file in a directory of mode 1777
};

class BorrowedBulletinTest : public AccountsTest,
                             public testing::WithParamInterface<BorrowedBulletinCase> {};

TEST_P(BorrowedBulletinTest, IsRefusedAndRootsFileStays) {
  const BorrowedBulletinCase& c = GetParam();
  WriteSomeHome();
  fs::permissions(victims_.path(), static_cast<fs::perms>(0755));
  const fs::path rootsLink = VictimPath("alternative");
  fs::create_symlink(secret_.path(), rootsLink);
  if (!c.linkToLink) MakeEveryonesDirectory(work());
  PlantUnprotected([&] {
    UnprotectedLinks::HardLinkAsNobody(c.linkToLink ? rootsLink : secret_.path(), Plain());
  });

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 5);
  const std::string why =
      c.linkToLink ? "hard-linked symbolic link owned by " + kRoots + ": not followed"
                   : "hard link in a directory others may add names to (mode 1777) owned by " +
                         kRoots + " to " + Plain().string() + " owned by " + kRoots;
  EXPECT_EQ(run.err, "kestravo: " + Plain().string() + ": refused: " + why +
                         "\nRuntime error 5 at create(KESTRAVO.ASC).\n");
  EXPECT_TRUE(Reported(run, kAccessDenied));
  EXPECT_TRUE(secret_.Unchanged());
  EXPECT_EQ(fs::read_symlink(rootsLink), secret_.path());
  EXPECT_THAT(ScratchFilesIn(victims_.path()), testing::IsEmpty());
  EXPECT_TRUE(SessionFilesWrittenBack(run));
}

const BorrowedBulletinCase kBorrowedBulletinCases[] = {
    {"HardLinkToRootsSymbolicLink", true},
    {"HardLinkInRootsDirectoryOfMode1777", false},
};

INSTANTIATE_TEST_SUITE_P(Accounts, BorrowedBulletinTest, testing::ValuesIn(kBorrowedBulletinCases),
                         CaseName());

// A session file made the same way, as a name for a root-only file laid
// out as that session file (a configuration whose type names are
// secrets): left out, named; root's file is as it was, and none of its
// bytes reach the world-readable bulletins.
struct BorrowedSessionCase {
  const char* name;
  bool drop;        // else the configuration
  bool linkToLink;  // else a hard link in a home of root's of mode 1777
};

class BorrowedSessionTest : public AccountsTest,
                            public testing::WithParamInterface<BorrowedSessionCase> {};

TEST_P(BorrowedSessionTest, IsLeftOutAndRootsFileStays) {
  const BorrowedSessionCase& c = GetParam();
  WriteSomeHome();
  fixture::SystemConfigFields secrets;
  secrets.ComputerTypeNames.assign(11, "SECRET-OF-ROOT");
  const fixture::Bytes record = c.drop ? fixture::BuildDropFile(fixture::DropFileFields{})
                                       : fixture::BuildSystemConfig(secrets);
  fs::permissions(victims_.path(), static_cast<fs::perms>(0755));
  const RootsFile roots(VictimPath("shadow"), std::string(record.begin(), record.end()));
  const fs::path rootsLink = VictimPath("alternative");
  fs::create_symlink(roots.path(), rootsLink);
  const fs::path planted = c.drop ? DropPath() : ConfigPath();
  fs::remove(planted);
  if (!c.linkToLink) MakeEveryonesDirectory(home());
  PlantUnprotected(
      [&] { UnprotectedLinks::HardLinkAsNobody(c.linkToLink ? rootsLink : roots.path(), planted); });

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string why =
      c.linkToLink ? "hard-linked symbolic link owned by " + kRoots + ": not followed"
                   : "hard link in a directory others may add names to (mode 1777) owned by " +
                         kRoots + " to " + planted.string() + " owned by " + kRoots;
  EXPECT_EQ(run.err, "kestravo: " + planted.string() + ": left out: " + why +
                         (c.drop ? std::string("; the session runs local")
                                 : "\nkestravo: " + ConfigPath().string() +
                                       ": no configuration read (left out): the ten type names "
                                       "in both bulletins are blank") +
                         "\n");
  EXPECT_TRUE(roots.Unchanged());
  EXPECT_EQ(fs::read_symlink(rootsLink), roots.path());
  EXPECT_THAT(ReadText(Plain()), testing::Not(testing::HasSubstr("SECRET")));
  EXPECT_THAT(ReadText(Ansi()), testing::Not(testing::HasSubstr("SECRET")));
}

const BorrowedSessionCase kBorrowedSessionCases[] = {
    {"DropFileHardLinkedToRootsSymbolicLink", true, true},
    {"ConfigurationHardLinkedToRootsSymbolicLink", false, true},
    {"ConfigurationHardLinkedInRootsHomeOfMode1777", false, false},
};

INSTANTIATE_TEST_SUITE_P(Accounts, BorrowedSessionTest, testing::ValuesIn(kBorrowedSessionCases),
                         CaseName());

// The user file, only ever read, keeps the same rule: a hard link the
// other account made in a home of root's of mode 1777 to a root-only file
// is refused, run-time error 5 at its open, and none of it is counted.
TEST_F(AccountsTest, UsersFileHardLinkedInADirectoryOfMode1777IsRefused) {
  WriteSomeHome();
  WriteEarlierBulletins();
  fs::permissions(victims_.path(), static_cast<fs::perms>(0755));
  const fixture::Bytes users = fixture::BuildUsersFile(fixture::UsersOfTypes(kUsers));
  const RootsFile roots(VictimPath("users"), std::string(users.begin(), users.end()));
  const fs::path planted = home() / "USERS.DAT";
  fs::remove(planted);
  MakeEveryonesDirectory(home());
  PlantUnprotected([&] { UnprotectedLinks::HardLinkAsNobody(roots.path(), planted); });

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_EQ(run.err, "kestravo: " + planted.string() +
                         ": refused: hard link in a directory others may add names to (mode 1777) "
                         "owned by " +
                         kRoots + " to " + planted.string() + " owned by " + kRoots +
                         "\nRuntime error 5 at open(" + planted.string() + ").\n");
  EXPECT_TRUE(roots.Unchanged());
  EXPECT_EQ(ReadText(Plain()), kEarlierBulletin);
}

// The sysop's own names are still followed: root's symbolic link in the
// other account's bulletin directory leads the bulletin into root's
// directory, and root's hard link in a directory of root's that nobody
// else may add names to is written in place.
TEST_F(AccountsTest, TheSysopsOwnLinksAreStillFollowed) {
  WriteSomeHome();
  test::TempDir www("kestravo-www");
  const fs::path published = www.path() / "kestravo.asc";
  WriteText(published, kEarlierBulletin);
  fs::create_symlink(published, Plain());
  const fs::path rootsDir = www.path() / "ansi";
  fs::create_directory(rootsDir);
  fs::permissions(rootsDir, static_cast<fs::perms>(0755));
  WriteText(rootsDir / "KESTRAVO.ANS", kEarlierBulletin);
  fs::create_hard_link(rootsDir / "KESTRAVO.ANS", www.path() / "kestravo.ans");

  const BoundedRun run = RunBounded({{}, home().string(), rootsDir});
  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(SameBytes("the hard-linked bulletin", ReadText(www.path() / "kestravo.ans"),
                        ExpectedAnsiBulletin(Tally())));

  const BoundedRun linked = RunHere();
  ASSERT_TRUE(EndedByItself(linked));
  EXPECT_EQ(linked.exitCode, 0) << linked.err;
  EXPECT_TRUE(fs::is_symlink(Plain()));
  EXPECT_TRUE(SameBytes("root's file behind root's link", ReadText(published),
                        ExpectedPlainBulletin(Tally())));
}

}  // namespace
}  // namespace kestravo::e2e

namespace kestravo::e2e {
namespace {

// A run-time error for a permission names, on the line before the
// termination's, what refused it: its owner and mode (and a directory's
// path, where that refused), and the account of the run. Root's files in
// the other account's home and working directory, the run as that account,
// or as root where not even root may write.
enum class Refusal {
  kRootsBulletin,
  kRootsBulletinDirectory,
  kRootOnlyUserFile,
  kImmutableBulletin
};

struct PermissionCase {
  const char* name;
  Refusal refusal;
  const char* call;
  const char* owner;  // what the line says after "permission denied: "
};

class PermissionTest : public AccountsTest, public testing::WithParamInterface<PermissionCase> {};

TEST_P(PermissionTest, NamesTheOwnerTheModeAndTheAccount) {
  const PermissionCase& c = GetParam();
  WriteSomeHome();
  // The board is the other account's, as a board's own account runs it.
  for (const fs::path& file : {DropPath(), ConfigPath(), home() / "USERS.DAT"}) GiveToNobody(file);
  TempDir rootsDirectory("kestravo-bulletins");
  fs::path workDir = work();
  fs::path subject = Plain();
  std::optional<WriteProtection> protection;
  switch (c.refusal) {
    case Refusal::kRootsBulletin:
    case Refusal::kImmutableBulletin:
      WriteEarlierBulletins();
      fs::permissions(Plain(), fs::perms(0644));
      if (c.refusal == Refusal::kImmutableBulletin) {
        protection.emplace(Plain());
        if (!protection->active()) GTEST_SKIP() << "no immutable files on this file system";
      }
      break;
    case Refusal::kRootsBulletinDirectory:
      workDir = rootsDirectory.path();
      fs::permissions(workDir, fs::perms(0755));
      subject = workDir / "KESTRAVO.ASC";
      break;
    case Refusal::kRootOnlyUserFile:
      subject = home() / "USERS.DAT";
      ASSERT_EQ(::lchown(subject.c_str(), 0, 0), 0);
      fs::permissions(subject, fs::perms(0600));
      break;
  }
  const bool asRoot = c.refusal == Refusal::kImmutableBulletin;
  std::optional<Bytes> before;
  if (fs::exists(subject)) before = fixture::ReadFileBytes(subject);
  RunOptions options{{}, home().string(), workDir};
  if (!asRoot) {
    options.binary = "/usr/bin/setpriv";
    options.args = {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                    "--clear-groups", KestravoPath()};
  }

  const BoundedRun run = RunBounded(options);

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 5);
  std::string owner = c.owner;
  if (c.refusal == Refusal::kRootsBulletinDirectory) {
    owner = "directory " + workDir.string() + " " + owner;
  }
  const std::string termination =
      c.refusal == Refusal::kRootOnlyUserFile ? subject.string() : std::string("KESTRAVO.ASC");
  EXPECT_EQ(run.err, "kestravo: " + subject.string() + ": " + c.call + ": permission denied: " +
                         owner + "; this run is " + AccountText(asRoot ? 0 : kNobody) +
                         "\nRuntime error 5 at " + c.call + "(" + termination + ").\n");
  EXPECT_TRUE(Reported(run, kAccessDenied));
  // Nothing of what refused the run changed.
  if (before) {
    EXPECT_TRUE(SameBytes(subject.string(), fixture::ReadFileBytes(subject), *before));
  } else {
    EXPECT_FALSE(fs::exists(subject));
  }
}

const PermissionCase kPermissionCases[] = {
    {"RootsBulletin", Refusal::kRootsBulletin, "create", "owned by root, mode 0644"},
    {"RootsBulletinDirectory", Refusal::kRootsBulletinDirectory, "create",
     "owned by root, mode 0755"},
    {"RootOnlyUserFile", Refusal::kRootOnlyUserFile, "open", "owned by root, mode 0600"},
    {"ImmutableBulletinEvenForRoot", Refusal::kImmutableBulletin, "create",
     "owned by root, mode 0644, immutable"},
};

INSTANTIATE_TEST_SUITE_P(Accounts, PermissionTest, testing::ValuesIn(kPermissionCases), CaseName());

}  // namespace
}  // namespace kestravo::e2e
