// The walk that opens the directories on a name's way in one call, against
// the walk one component at a time, on trees laid out for each case: the
// same end (directory, paths, file, status) or the same failure, and the
// one call used only where no link and no ".." is on the way. A kernel or
// sandbox without the call (seccomp answering ENOSYS or EPERM) leaves the
// walk step by step, with the same results.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/posix/path_walk.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace kestravo::platform::posix {
namespace {

namespace fs = std::filesystem;

enum class Kind { kDirectory, kFile, kLink, kFifo };

// One thing of a laid-out tree: a path under the tree, what it is, and for
// a link its text ("@" stands for the tree).
struct Entry {
  const char* path;
  Kind kind;
  const char* text = "";
};

struct OneCallCase {
  const char* name;
  std::vector<Entry> tree;
  const char* walked;  // under the tree ("@" at the start: absolute), else from the tree
  bool inOneCall;      // the directory is reached in one call
  Operation operation = Operation::kOpen;
};

KESTRAVO_PRINT_CASE_BY_NAME(OneCallCase)

std::string Expand(const std::string& text, const fs::path& tree) {
  std::string expanded;
  for (const char c : text) expanded += c == '@' ? tree.string() : std::string(1, c);
  return expanded;
}

void LayOut(const fs::path& tree, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    const fs::path path = tree / e.path;
    switch (e.kind) {
      case Kind::kDirectory: fs::create_directory(path); break;
      case Kind::kFile: std::ofstream(path) << e.path; break;
      case Kind::kLink: fs::create_symlink(Expand(e.text, tree), path); break;
      case Kind::kFifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; break;
    }
  }
}

// The current directory set for one walk of a relative name, and put back.
class InDirectory {
 public:
  explicit InDirectory(const fs::path& directory) : before_(fs::current_path()) {
    fs::current_path(directory);
  }
  ~InDirectory() { fs::current_path(before_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  fs::path before_;
};

// Both walks of the case's name: with no afterStep (the one call where it
// can) and with one that does nothing (step by step throughout).
std::pair<Result<WalkedName>, Result<WalkedName>> BothWays(const OneCallCase& c,
                                                           const fs::path& tree) {
  const std::string walked = c.walked;
  const bool absolute = walked.starts_with("@");
  const std::string path = absolute ? Expand(walked, tree) : walked;
  const auto walk = [&](const WalkStep& step) {
    if (absolute) return WalkPath(path, ::geteuid(), c.operation, step);
    const InDirectory here(tree);
    return WalkPath(path, ::geteuid(), c.operation, step);
  };
  auto quick = walk({});
  auto careful = walk([](const std::string&) {});
  return {std::move(quick), std::move(careful)};
}

// The device and inode of what a descriptor is, or (0, 0) for none.
std::pair<dev_t, ino_t> Identity(const Descriptor& fd) {
  struct stat st {};
  if (!fd.open() || ::fstat(fd.get(), &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

void ExpectSameEnd(Result<WalkedName>& quick, Result<WalkedName>& careful) {
  ASSERT_EQ(quick.error(), careful.error())
      << quick.failure().cause().reason << " / " << careful.failure().cause().reason;
  if (!quick.ok()) {
    const HostCause& a = quick.failure().cause();
    const HostCause& b = careful.failure().cause();
    EXPECT_EQ(a.reason, b.reason);
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.refused, b.refused);
    EXPECT_EQ(std::string(a.call != nullptr ? a.call : ""),
              std::string(b.call != nullptr ? b.call : ""));
    return;
  }
  const WalkedName& a = quick.value();
  const WalkedName& b = careful.value();
  EXPECT_EQ(a.directoryPath, b.directoryPath);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.Path(), b.Path());
  EXPECT_EQ(Identity(a.directory), Identity(b.directory));
  EXPECT_NE(Identity(a.directory).second, 0U);
  EXPECT_EQ(a.file.open(), b.file.open());
  EXPECT_EQ(Identity(a.file), Identity(b.file));
  ASSERT_EQ(a.found.has_value(), b.found.has_value());
  if (a.found) {
    EXPECT_EQ(a.found->st_dev, b.found->st_dev);
    EXPECT_EQ(a.found->st_ino, b.found->st_ino);
    EXPECT_EQ(a.found->st_mode, b.found->st_mode);
    EXPECT_EQ(a.found->st_uid, b.found->st_uid);
    EXPECT_EQ(a.found->st_size, b.found->st_size);
    EXPECT_EQ(a.found->st_nlink, b.found->st_nlink);
  }
  EXPECT_FALSE(b.directoryInOneCall);
}

class WalkInOneCall : public testing::TestWithParam<OneCallCase> {
 protected:
  test::TempDir temp_{"kestravo-onecall"};
};

TEST_P(WalkInOneCall, EndsWhereTheWalkStepByStepEnds) {
  const OneCallCase& c = GetParam();
  const fs::path tree = temp_.path();
  LayOut(tree, c.tree);

  auto [quick, careful] = BothWays(c, tree);

  ExpectSameEnd(quick, careful);
  if (quick.ok()) {
    EXPECT_EQ(quick.value().directoryInOneCall, c.inOneCall);
  }
}

const std::vector<Entry> kHome = {
    {"bbs", Kind::kDirectory},
    {"bbs/home", Kind::kDirectory},
    {"bbs/home/PCEDOOR.DA0", Kind::kFile},
    {"bbs/home/FIFO", Kind::kFifo},
    {"bbs/home/sub", Kind::kDirectory},
};

const OneCallCase kOneCallCases[] = {
    {"AbsoluteFileDeepDown", kHome, "@/bbs/home/PCEDOOR.DA0", true},
    {"RelativeFileDeepDown", kHome, "bbs/home/PCEDOOR.DA0", true},
    {"DotsAndDoubleSlashes", kHome, "@//bbs/./home//PCEDOOR.DA0", true},
    {"RelativeWithDots", kHome, "./bbs/./home/PCEDOOR.DA0", true},
    {"MissingFileInADirectoryThere", kHome, "@/bbs/home/NONE", true},
    {"ACreateOfAFileThere", kHome, "@/bbs/home/PCEDOOR.DA0", true, Operation::kCreate},
    {"ACreateOfANewName", kHome, "bbs/home/NEW", true, Operation::kCreate},
    {"AFifoAtTheEnd", kHome, "@/bbs/home/FIFO", true},
    {"ADirectoryAtTheEnd", kHome, "@/bbs/home/sub", true},
    {"ABareNameTakesNoCall", kHome, "bbs", false},
    {"MissingDirectoryOnTheWay", kHome, "@/bbs/gone/PCEDOOR.DA0", false},
    {"RelativeMissingDirectory", kHome, "gone/deeper/PCEDOOR.DA0", false},
    {"ACreateInAMissingDirectory", kHome, "@/bbs/gone/NEW", false, Operation::kCreate},
    {"AFileOnTheWay", kHome, "@/bbs/home/PCEDOOR.DA0/below", false},
    {"AFifoOnTheWay", kHome, "@/bbs/home/FIFO/below", false},
    {"DotDotOnTheWay", kHome, "@/bbs/home/sub/../PCEDOOR.DA0", false},
    {"DotDotAtTheEnd", kHome, "@/bbs/home/..", false},
    {"LinkToADirectoryOnTheWay",
     {{"bbs", Kind::kDirectory},
      {"bbs/real", Kind::kDirectory},
      {"bbs/real/PCEDOOR.DA0", Kind::kFile},
      {"bbs/home", Kind::kLink, "real"}},
     "@/bbs/home/PCEDOOR.DA0",
     false},
    {"AbsoluteLinkHigherUp",
     {{"real", Kind::kDirectory},
      {"real/home", Kind::kDirectory},
      {"real/home/PCEDOOR.DA0", Kind::kFile},
      {"bbs", Kind::kLink, "@/real"}},
     "bbs/home/PCEDOOR.DA0",
     false},
    {"DanglingLinkOnTheWay",
     {{"bbs", Kind::kDirectory}, {"bbs/home", Kind::kLink, "gone"}},
     "@/bbs/home/PCEDOOR.DA0",
     false},
    {"LoopOnTheWay",
     {{"bbs", Kind::kDirectory}, {"bbs/a", Kind::kLink, "b"}, {"bbs/b", Kind::kLink, "a"}},
     "@/bbs/a/PCEDOOR.DA0",
     false},
    {"LinkAtTheEndIsFollowedFromTheDirectoryReached",
     {{"bbs", Kind::kDirectory},
      {"bbs/home", Kind::kDirectory},
      {"bbs/home/REAL", Kind::kFile},
      {"bbs/home/PCEDOOR.DA0", Kind::kLink, "REAL"}},
     "@/bbs/home/PCEDOOR.DA0",
     true},
    {"LinkAtTheEndLeadingUp",
     {{"bbs", Kind::kDirectory},
      {"bbs/REAL", Kind::kFile},
      {"bbs/home", Kind::kDirectory},
      {"bbs/home/PCEDOOR.DA0", Kind::kLink, "../REAL"}},
     "@/bbs/home/PCEDOOR.DA0",
     true},
    {"DanglingLinkAtTheEndForACreate",
     {{"bbs", Kind::kDirectory},
      {"bbs/home", Kind::kDirectory},
      {"bbs/home/KESTRAVO.ASC", Kind::kLink, "NEW.ASC"}},
     "bbs/home/KESTRAVO.ASC",
     true,
     Operation::kCreate},
};

INSTANTIATE_TEST_SUITE_P(Trees, WalkInOneCall, testing::ValuesIn(kOneCallCases), test::CaseName());

// Another account's link on the way to root's directory: the one call
// fails at the link, and the walk step by step refuses it as it always
// did (the rule the one call must never bypass).
TEST(WalkInOneCallRule, AnothersLinkOnTheWayIsStillRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other accounts are made by root";
  test::TempDir temp("kestravo-onecall");
  const fs::path tree = temp.path();
  fs::create_directory(tree / "roots");
  std::ofstream(tree / "roots" / "PCEDOOR.DA0") << "root's";
  fs::create_directory_symlink(tree / "roots", tree / "home");
  ASSERT_EQ(::lchown((tree / "home").c_str(), 61001, 61001), 0);

  auto walked = WalkPath((tree / "home" / "PCEDOOR.DA0").string(), 0, Operation::kOpen);

  ASSERT_FALSE(walked.ok());
  EXPECT_TRUE(walked.failure().cause().refused);
  EXPECT_EQ(walked.failure().cause().reason,
            "symbolic link " + (tree / "home").string() + " owned by uid 61001 leads to " +
                (tree / "roots").string() + " owned by root (uid 0)");
}

// Runs body in a child whose openat2 calls all fail with `error` (a seccomp
// filter, as a container runtime that knows no openat2 may install), and
// returns the child's exit status: 0 when body's checks held.
template <typename Body>
int WithoutOpenat2(int error, Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(2);
    }
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class WalkWithoutTheCall : public testing::TestWithParam<int> {};

TEST_P(WalkWithoutTheCall, GoesStepByStepToTheSameEnd) {
  test::TempDir temp("kestravo-onecall");
  const fs::path tree = temp.path();
  fs::create_directories(tree / "bbs" / "home");
  std::ofstream(tree / "bbs" / "home" / "PCEDOOR.DA0") << "drop";
  struct stat there {};
  ASSERT_EQ(::stat((tree / "bbs" / "home" / "PCEDOOR.DA0").c_str(), &there), 0);
  const std::string path = (tree / "bbs" / "home" / "PCEDOOR.DA0").string();

  const int status = WithoutOpenat2(GetParam(), [&] {
    // Twice: a kernel without the call is not asked again, and the second
    // walk still ends as the first.
    for (int round = 0; round < 2; ++round) {
      auto walked = WalkPath(path, ::geteuid(), Operation::kOpen);
      if (!walked.ok() || walked.value().directoryInOneCall || !walked.value().found ||
          walked.value().found->st_ino != there.st_ino || walked.value().Path() != path) {
        return false;
      }
    }
    errno = 0;
    return true;
  });

  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Refusals, WalkWithoutTheCall, testing::Values(ENOSYS, EPERM),
                         [](const testing::TestParamInfo<int>& refusal) {
                           return refusal.param == ENOSYS ? std::string("NoSuchCall")
                                                          : std::string("SandboxRefuses");
                         });

}  // namespace
}  // namespace kestravo::platform::posix
