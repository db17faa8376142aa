// kestravo.exe under Wine as an account without root, in a Wine prefix of
// its own: the read-only files a Windows sysop meets (a drop file or
// configuration marked read-only, which Wine keeps as a file without write
// permission; a bulletin marked so) are refused by the system as they would
// be on Windows, and the program answers as README.TXT says. Run as root
// (as Wine's root, a read-only file is still written), the tests first make
// an account of their own (kestravo-wine-<process id>, removed again at
// the end), its prefix and its Wine server; run as any other account they
// use that account itself.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace kestravo::e2e {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;


// Runs a program with its arguments as uid/gid (when not -1) with the given
// environment, its standard streams on the null device; its exit status.
int RunAs(uid_t uid, gid_t gid, const std::vector<std::string>& command,
          const std::vector<std::string>& environment) {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    for (const int fd : {0, 1, 2}) ::dup2(null, fd);
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
         ::setresuid(uid, uid, uid) != 0)) {
      ::_exit(126);
    }
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A Linux path as Wine's drive Z: names it.
std::string WindowsName(const fs::path& path) {
  std::string name = "Z:" + path.string();
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

void ChownAll(const fs::path& path, uid_t uid, gid_t gid) {
  if (::lchown(path.c_str(), uid, gid) != 0) throw std::runtime_error("lchown " + path.string());
  if (!fs::is_directory(path)) return;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path)) {
    if (::lchown(entry.path().c_str(), uid, gid) != 0) {
      throw std::runtime_error("lchown " + entry.path().string());
    }
  }
}

// The account the runs take, its Wine prefix and server, and a wrapper
// that starts kestravo.exe as it.
class WineAccount {
 public:
  WineAccount() {
    if (::geteuid() == 0) {
      // A name of this process: tests running side by side each make their
      // own.
      if (::getpwnam(name_.c_str()) == nullptr) {
        const std::string add = "useradd --system --no-create-home --user-group "
                                "--shell /usr/sbin/nologin " + name_;
        if (std::system(add.c_str()) != 0) throw std::runtime_error(add);
        made_ = true;
      }
      const passwd* entry = ::getpwnam(name_.c_str());
      if (entry == nullptr) throw std::runtime_error("no account " + name_);
      uid_ = entry->pw_uid;
      gid_ = entry->pw_gid;
    } else {
      uid_ = ::geteuid();
      gid_ = ::getegid();
    }
    ChownAll(place_.path(), uid_, gid_);
    environment_ = {"WINEPREFIX=" + prefix().string(), "HOME=" + place_.path().string(),
                    "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d",
                    "PATH=/usr/bin:/bin"};
    fs::create_directory(prefix());
    ChownAll(prefix(), uid_, gid_);
    const std::string wineserver = "/usr/bin/wineserver";
    serverStarted_ = RunAs(uid_, gid_, {wineserver, "-p"}, environment_) == 0;
    if (RunAs(uid_, gid_, {KESTRAVO_WINE_PROGRAM, "wineboot", "-i"}, environment_) != 0) {
      throw std::runtime_error("wineboot in " + prefix().string());
    }
    // The account's own prefix links no serial port of this machine.
    for (int n = 1; n <= 8; ++n) fs::remove(prefix() / "dosdevices" / ("com" + std::to_string(n)));
    wrapper_ = place_.path() / "kestravo-as-account";
    std::string script = "#!/bin/sh\nexec /usr/bin/setpriv";
    if (::geteuid() == 0) {
      script += " --reuid=" + std::to_string(uid_) + " --regid=" + std::to_string(gid_) +
                " --clear-groups";
    }
    script += " -- /usr/bin/env";
    for (const std::string& entry : environment_) script += " '" + entry + "'";
    script += std::string(" '") + KESTRAVO_WINE_PROGRAM + "' '" + KESTRAVO_WINDOWS_PROGRAM +
              "' \"$@\"\n";
    WriteText(wrapper_, script);
    fs::permissions(wrapper_, fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
  }
  ~WineAccount() {
    if (serverStarted_) RunAs(uid_, gid_, {"/usr/bin/wineserver", "-k"}, environment_);
    fs::remove_all(place_.path());
    if (made_) {
      const std::string remove = "userdel " + name_;
      (void)std::system(remove.c_str());
    }
  }
  WineAccount(const WineAccount&) = delete;
  WineAccount& operator=(const WineAccount&) = delete;

  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  const fs::path& wrapper() const { return wrapper_; }

 private:
  fs::path prefix() const { return place_.path() / "prefix"; }

  const std::string name_ = "kestravo-wine-" + std::to_string(::getpid());
  bool made_ = false;
  bool serverStarted_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  TempDir place_;
  std::vector<std::string> environment_;
  fs::path wrapper_;
};

class WineAccountTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { account_ = new WineAccount(); }
  static void TearDownTestSuite() {
    delete account_;
    account_ = nullptr;
  }

  // The BBS home and the bulletin folder as the account's own.
  void SetUp() override {
    fs::permissions(home_.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    fs::permissions(work_.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  }

  RunResult Run() {
    ChownAll(home_.path(), account_->uid(), account_->gid());
    ChownAll(work_.path(), account_->uid(), account_->gid());
    RunOptions options{{}, home_.path().string(), work_.path()};
    options.binary = account_->wrapper().string();
    return RunKestravo(options);
  }

  // Marks a file read-only as Wine keeps "attrib +r": no write permission.
  static void MarkReadOnly(const fs::path& file) {
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write |
                              fs::perms::others_write,
                    fs::perm_options::remove);
  }

  static WineAccount* account_;
  TempDir home_;
  TempDir work_;
};

WineAccount* WineAccountTest::account_ = nullptr;

// A session file marked read-only is left out with its line on standard
// error and left as it was; the run goes on and writes the bulletins.
TEST_F(WineAccountTest, ReadOnlySessionFileIsLeftOut) {
  const struct {
    const char* name;
    const char* expected;  // after the file's path
    const char* also;      // another line the run gives, or ""
  } cases[] = {
      {"PCEDOOR.DA0", ": left out: permission denied (not a lock); the session runs local\r\n", ""},
      {"EXPRESS.CF0", ": left out: permission denied (not a lock)\r\n",
       ": no configuration read (left out): the ten type names in both bulletins are blank\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::directory_entry& entry : fs::directory_iterator(home_.path())) {
      fs::remove(entry.path());
    }
    fixture::WriteBbsHome(home_.path(), fixture::BbsHome{});
    const fs::path file = home_.path() / c.name;
    const std::string before = ReadText(file);
    MarkReadOnly(file);
    fs::remove(work_.path() / "KESTRAVO.ASC");

    const RunResult run = Run();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string name = WindowsName(home_.path() / c.name);
    EXPECT_THAT(run.err, HasSubstr("kestravo: " + name + c.expected));
    if (*c.also != '\0') {
      EXPECT_THAT(run.err, HasSubstr("kestravo: " + name + c.also));
    }
    // The other session file is read and written back: one line only.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), *c.also != '\0' ? 2 : 1)
        << run.err;
    EXPECT_TRUE(SameBytes(c.name, ReadText(file), before));
    EXPECT_TRUE(fs::exists(work_.path() / "KESTRAVO.ASC"));
  }
}

// A bulletin marked read-only is not replaced: run-time error 5, the
// bulletin as it was.
TEST_F(WineAccountTest, ReadOnlyBulletinIsNotReplaced) {
  fixture::WriteBbsHome(home_.path(), fixture::BbsHome{});
  const fs::path bulletin = work_.path() / "KESTRAVO.ASC";
  WriteText(bulletin, "the sysop's own bulletin\r\n");
  MarkReadOnly(bulletin);

  const RunResult run = Run();
  EXPECT_EQ(run.exitCode, 5) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Runtime error 5 at "));
  EXPECT_THAT(run.err, HasSubstr("KESTRAVO.ASC)."));
  EXPECT_EQ(ReadText(bulletin), "the sysop's own bulletin\r\n");
}

}  // namespace
}  // namespace kestravo::e2e
