// The host file layer against a real directory: the exists test, the case
// fallback, DOS error numbers, and sharing locks held by another process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "platform/files.h"
#include "tests/support/scratch_host.h"
#include "tests/support/scratch_names.h"
#include "tests/support/temp_dir.h"

namespace kestravo::platform {
namespace {

using test::GoneProcess;
using test::ScratchHostName;

namespace fs = std::filesystem;

class HostFiles : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Make(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  int OpenError(const std::string& path, std::uint8_t mode) {
    auto opened = files_->Open(path, mode);
    return opened.error();
  }

  const test::TempDir temp_{"kestravo-files"};
  const std::string dir_ = temp_.path().string();
  std::unique_ptr<FileSystem> files_ = MakeHostFileSystem();
};

TEST_F(HostFiles, ExistsMeansARegularFile) {
  Make("FILE", "x");
  fs::create_directory(Path("DIR"));
  fs::create_symlink(Path("FILE"), Path("LINK"));
  fs::create_symlink(Path("GONE"), Path("DANGLING"));
  ::mkfifo(Path("FIFO").c_str(), 0600);
  struct Case {
    const char* name;
    bool found;
    int error;           // of a name with nothing found
    const char* reason;  // its reason
  };
  const Case cases[] = {
      {"FILE", true, 0, ""},
      {"LINK", true, 0, ""},
      {"DIR", false, dos::kAccessDenied, "not a regular file"},
      {"DANGLING", false, dos::kFileNotFound, ""},
      {"FIFO", false, dos::kAccessDenied, "not a regular file"},
      {"MISSING", false, dos::kFileNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Found found = files_->Find(Path(c.name));
    EXPECT_EQ(found.name, Path(c.name));
    EXPECT_EQ(found.file != nullptr, c.found);
    if (c.found) continue;
    EXPECT_EQ(found.why.error(), c.error);
    EXPECT_EQ(found.why.cause().reason, c.reason);
    EXPECT_EQ(found.missing(), c.error == dos::kFileNotFound);
  }
}

TEST_F(HostFiles, CaseFallbackTakesTheOneMatchOnly) {
  Make("users.dat", "u");
  EXPECT_EQ(files_->Find(Path("USERS.DAT")).name, Path("users.dat"));
  Make("EXPRESS.CF0", "exact");
  Make("express.cf0", "other");
  EXPECT_EQ(files_->Find(Path("EXPRESS.CF0")).name, Path("EXPRESS.CF0"));  // exact first
  Make("Pcedoor.Da0", "a");
  Make("pcedoor.da0", "b");
  EXPECT_EQ(files_->Find(Path("PCEDOOR.DA0")).name, Path("PCEDOOR.DA0"));  // ambiguous: none
  EXPECT_EQ(files_->Find(Path("NONE")).name, Path("NONE"));
  EXPECT_EQ(files_->Find(Path("nodir/USERS.DAT")).name, Path("nodir/USERS.DAT"));
}

TEST_F(HostFiles, HostErrorsBecomeDosNumbers) {
  Make("FILE", "x");
  fs::create_directory(Path("DIR"));
  EXPECT_EQ(OpenError(Path("MISSING"), kOpenReadWrite), dos::kFileNotFound);
  EXPECT_EQ(OpenError(Path("NODIR/FILE"), kOpenReadWrite), dos::kPathNotFound);
  EXPECT_EQ(OpenError(Path("FILE/BELOW"), kOpenReadWrite), dos::kPathNotFound);
  EXPECT_EQ(OpenError(Path("DIR"), kOpenRead), dos::kAccessDenied);
  EXPECT_EQ(OpenError(Path("DIR"), kOpenReadWrite), dos::kAccessDenied);
  if (::geteuid() != 0) {  // root reads and writes whatever the mode bits say
    Make("READONLY", "x");
    fs::permissions(Path("READONLY"), fs::perms::owner_read);
    EXPECT_EQ(OpenError(Path("READONLY"), kOpenReadWrite), dos::kAccessDenied);
  }
}

TEST_F(HostFiles, RecordReadsStopShortOnlyAtTheEnd) {
  Make("DATA", std::string(10, 'a'));
  auto opened = files_->Open(Path("DATA"), kOpenRead);
  ASSERT_TRUE(opened.ok());
  auto file = std::move(opened).value();
  std::uint8_t buffer[4];
  EXPECT_EQ(file->Read(buffer).value(), 4u);
  EXPECT_EQ(file->Read(buffer).value(), 4u);
  EXPECT_EQ(file->Read(buffer).value(), 2u);
  EXPECT_EQ(file->Read(buffer).value(), 0u);
  EXPECT_TRUE(file->Close().ok());
  EXPECT_EQ(file->Close().error(), dos::kFileNotOpen);
}

TEST_F(HostFiles, WritingOverTheStartKeepsTheRest) {
  Make("DATA", "0123456789");
  auto file = std::move(files_->Open(Path("DATA"), kOpenReadWrite)).value();
  const std::uint8_t bytes[] = {'a', 'b', 'c'};
  ASSERT_TRUE(file->Write(bytes).ok());
  ASSERT_TRUE(file->Close().ok());
  std::ifstream in(Path("DATA"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abc3456789");
}

TEST_F(HostFiles, FullDiskIsDiskWriteError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this host";
  fs::create_symlink("/dev/full", Path("FULL"));
  // A device is written in place; the full disk shows at the close, which
  // writes out what the replacing write kept.
  auto created = files_->Replace(Path("FULL"));
  ASSERT_TRUE(created.ok());
  auto file = std::move(created).value();
  (void)file->Write("some text\r\n");
  EXPECT_EQ(file->Close().error(), dos::kDiskWrite);
}

// Sharing modes are locks between processes: a child takes the lock and
// holds it while the parent tries.
TEST_F(HostFiles, SharingModesConflictAcrossProcesses) {
  Make("SHARED", "x");
  struct Case {
    std::uint8_t held, wanted;
    bool conflict;
  };
  const Case cases[] = {
      {kOpenReadWrite | kShareDenyAll, kOpenReadWrite | kShareDenyWrite, true},
      {kOpenReadWrite | kShareDenyWrite, kOpenReadWrite | kShareDenyAll, true},
      {kOpenReadWrite | kShareDenyWrite, kOpenRead | kShareDenyWrite, false},
      {kOpenReadWrite | kShareDenyAll, kOpenReadWrite | kShareCompat, false},
  };
  for (const Case& c : cases) {
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto held = MakeHostFileSystem()->Open(Path("SHARED"), c.held);
      const char ok = held.ok() ? 'y' : 'n';
      (void)::write(ready[1], &ok, 1);
      char done;
      (void)::read(release[0], &done, 1);
      ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_EQ(OpenError(Path("SHARED"), c.wanted), c.conflict ? dos::kAccessDenied : 0)
        << "held " << int{c.held} << " wanted " << int{c.wanted};
    (void)::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The lock went with the holder.
    EXPECT_EQ(OpenError(Path("SHARED"), c.wanted), 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  }
}

// Replacing writes on the host: what a name is decides whether it is
// replaced through a scratch file or written in place, and where.

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The scratch files in a directory.
std::vector<std::string> ScratchIn(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (test::IsScratchFileName(name)) found.push_back(name);
  }
  return found;
}

// Writes `text` through Replace; the error of the first failing step, or 0.
int ReplaceWith(FileSystem& files, const std::string& path, const std::string& text) {
  auto replaced = files.Replace(path);
  if (!replaced.ok()) return replaced.error();
  auto file = std::move(replaced).value();
  if (auto written = file->Write(text); !written.ok()) return written.error();
  return file->Close().error();
}

// The scratch names hold the host and the process, then a part nobody can
// guess: two replacing writes of one process never choose alike, and names
// taken in advance cannot stop a run.
TEST_F(HostFiles, ReplaceNamesItsScratchFileUnguessably) {
  Make("B", "earlier");
  const std::string mine = ".B." + ScratchHostName() + "." + std::to_string(::getpid()) + ".";
  auto first = std::move(files_->Replace(Path("B"))).value();
  auto second = std::move(files_->Replace(Path("B"))).value();
  const std::vector<std::string> names = ScratchIn(dir_);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);
  for (const std::string& name : names) {
    EXPECT_TRUE(name.starts_with(mine)) << name;
    EXPECT_EQ(name.size(), mine.size() + 16 + 4) << name;  // 16 hex digits, ".tmp"
  }
  first.reset();  // destroyed unclosed: its scratch file goes
  second.reset();
  EXPECT_TRUE(ScratchIn(dir_).empty());
  // Every name the earlier scheme would have tried, taken beforehand.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = mine;  // appended: GCC 12's -Wrestrict at -O3
    name += "n0";
    if (attempt > 0) {
      name += '.';
      name += std::to_string(attempt);
    }
    name += ".tmp";
    Make(name, "taken");
  }
  EXPECT_EQ(ReplaceWith(*files_, Path("B"), "new"), 0);
  EXPECT_EQ(Slurp(Path("B")), "new");
}

// Before it makes its own, a replacing write removes what runs of this
// host that are gone left of the same file, when they were this account's;
// the scratch files of live runs, of other hosts, of other files and of
// other accounts stay.
TEST_F(HostFiles, ReplaceRemovesOnlyLeftoversOfGoneRunsOfThisHostAndAccount) {
  Make("B", "earlier");
  const std::string host = ScratchHostName();
  const std::string gone = std::to_string(GoneProcess());
  const std::string alive = std::to_string(::getppid());
  struct Leftover {
    std::string name;
    bool removed;
  };
  std::vector<Leftover> leftovers = {
      {".B." + host + "." + gone + ".0123456789abcdef.tmp", true},
      {".B." + host + "." + gone + ".n0.tmp", false},  // a shape another program may use
      {".B." + host + "." + alive + ".0123456789abcdef.tmp", false},
      {".B.elsewhere." + gone + ".0123456789abcdef.tmp", false},
      {".C." + host + "." + gone + ".0123456789abcdef.tmp", false},
      {".B." + host + "." + gone + ".fedcba9876543210.tmp", false},  // another account's
  };
  for (const Leftover& l : leftovers) Make(l.name, "left");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(Path(leftovers.back().name).c_str(), 65534, 65534), 0);
  } else {
    leftovers.pop_back();  // only root can give a file away
  }

  EXPECT_EQ(ReplaceWith(*files_, Path("B"), "new"), 0);

  for (const Leftover& l : leftovers) EXPECT_EQ(fs::exists(Path(l.name)), !l.removed) << l.name;
  EXPECT_EQ(Slurp(Path("B")), "new");
}

TEST_F(HostFiles, ReplaceFollowsLinksAndKeepsTheModeOfWhatItReplaces) {
  fs::create_directory(Path("store"));
  Make("store/B", "earlier");
  ::chmod(Path("store/B").c_str(), 0604);
  fs::create_symlink("store/B", Path("HOP"));
  fs::create_symlink(Path("HOP"), Path("SLOT"));
  fs::create_symlink("store/NEW", Path("DANGLING"));

  EXPECT_EQ(ReplaceWith(*files_, Path("SLOT"), "new"), 0);
  EXPECT_EQ(ReplaceWith(*files_, Path("DANGLING"), "made"), 0);

  EXPECT_EQ(fs::read_symlink(Path("SLOT")), Path("HOP"));
  EXPECT_EQ(fs::read_symlink(Path("HOP")), "store/B");
  EXPECT_EQ(Slurp(Path("store/B")), "new");
  struct stat st {};
  ASSERT_EQ(::stat(Path("store/B").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(fs::read_symlink(Path("DANGLING")), "store/NEW");
  EXPECT_EQ(Slurp(Path("store/NEW")), "made");
  EXPECT_TRUE(ScratchIn(dir_).empty());
  EXPECT_TRUE(ScratchIn(Path("store")).empty());
}

TEST_F(HostFiles, ReplaceWritesInPlaceWhatARenameWouldBreak) {
  Make("B", "earlier and longer");
  fs::create_hard_link(Path("B"), Path("OTHER"));
  fs::create_symlink("/dev/null", Path("NULL"));
  EXPECT_EQ(ReplaceWith(*files_, Path("B"), "new"), 0);
  EXPECT_EQ(ReplaceWith(*files_, Path("NULL"), "gone"), 0);
  EXPECT_TRUE(fs::equivalent(Path("B"), Path("OTHER")));
  EXPECT_EQ(Slurp(Path("OTHER")), "new");
  EXPECT_EQ(fs::read_symlink(Path("NULL")), "/dev/null");
  EXPECT_TRUE(ScratchIn(dir_).empty());
  if (fs::exists("/dev/full")) {
    fs::create_symlink("/dev/full", Path("FULL"));
    EXPECT_EQ(ReplaceWith(*files_, Path("FULL"), "text\r\n"), dos::kDiskWrite);
    EXPECT_TRUE(fs::is_symlink(Path("FULL")));
  }
}

// A directory the run may not add to, holding a bulletin it may write: the
// bulletin is written in place. Root may add to any directory, so as root
// the case runs in a child that has become nobody.
TEST_F(HostFiles, ReplaceInADirectoryClosedToNewFilesWritesInPlace) {
  fs::create_directory(Path("SHUT"));
  Make("SHUT/B", "earlier");
  ::chmod(Path("SHUT/B").c_str(), 0666);
  ::chmod(Path("SHUT").c_str(), 0555);
  ::chmod(dir_.c_str(), 0755);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto files = MakeHostFileSystem();
    auto text = files->Replace(Path("SHUT/B"));
    ::_exit(text.ok() && text.value()->Write("new").ok() && text.value()->Close().ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(Path("SHUT").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Slurp(Path("SHUT/B")), "new");
  EXPECT_TRUE(ScratchIn(Path("SHUT")).empty());
}

TEST_F(HostFiles, ReplaceErrorsBecomeDosNumbersAndLeaveNoScratchFile) {
  Make("B", "earlier");
  fs::create_directory(Path("DIR"));
  fs::create_symlink("LOOP", Path("LOOP"));
  EXPECT_EQ(ReplaceWith(*files_, Path("NODIR/B"), "x"), dos::kPathNotFound);
  EXPECT_EQ(ReplaceWith(*files_, Path("B/BELOW"), "x"), dos::kPathNotFound);
  EXPECT_EQ(ReplaceWith(*files_, Path("LOOP"), "x"), dos::kPathNotFound);
  EXPECT_EQ(ReplaceWith(*files_, Path("DIR"), "x"), dos::kAccessDenied);
  if (::geteuid() != 0) {  // root writes whatever the mode bits say
    ::chmod(Path("B").c_str(), 0444);
    EXPECT_EQ(ReplaceWith(*files_, Path("B"), "x"), dos::kAccessDenied);
    ::chmod(Path("B").c_str(), 0644);
  }
  // The name turns into a directory while the bulletin is written: the
  // rename is refused, the scratch file goes, the directory stays.
  auto text = std::move(files_->Replace(Path("B"))).value();
  ASSERT_TRUE(text->Write("new").ok());
  fs::remove(Path("B"));
  fs::create_directory(Path("B"));
  Make("B/KEEP", "k");
  EXPECT_EQ(text->Close().error(), dos::kAccessDenied);
  EXPECT_EQ(Slurp(Path("B/KEEP")), "k");
  EXPECT_TRUE(ScratchIn(dir_).empty());
}

}  // namespace
}  // namespace kestravo::platform
