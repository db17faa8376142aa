// Test support: an account of the machine made for one test and removed
// again, to stand for the BBS account beside a root door, or for a third
// account that has nothing to do with the board. Its name is the role and
// this process's id, so that tests running at once never share one. Needs
// root and useradd(8); the tests that use it run as root.
#pragma once

#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestravo::test {

// Runs argv[0] (an absolute path) with its arguments; its exit status, or
// -1 when it could not be started or was killed.
inline int RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  std::vector<std::string> copies = argv;
  for (std::string& arg : copies) args.push_back(arg.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TestAccount {
 public:
  // A system account without a home or a login, in a group of its own.
  explicit TestAccount(const std::string& role)
      : name_("kst-" + role + "-" + std::to_string(::getpid())) {
    if (RunProgram({"/usr/sbin/useradd", "--system", "--user-group", "--no-create-home",
                    "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin", name_}) != 0) {
      throw std::runtime_error("useradd " + name_ + " failed");
    }
    const passwd* entry = ::getpwnam(name_.c_str());
    if (entry == nullptr) {
      (void)RunProgram({"/usr/sbin/userdel", name_});
      throw std::runtime_error("no account " + name_ + " after useradd");
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
  }
  ~TestAccount() { (void)RunProgram({"/usr/sbin/userdel", name_}); }
  TestAccount(const TestAccount&) = delete;
  TestAccount& operator=(const TestAccount&) = delete;

  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  // How the program names the account in its lines.
  std::string Text() const { return name_ + " (uid " + std::to_string(uid_) + ")"; }
  // Gives path (a link itself, not what it leads to) to this account and
  // its group.
  void Give(const std::filesystem::path& path) const {
    if (::lchown(path.c_str(), uid_, gid_) != 0) {
      throw std::runtime_error("lchown " + path.string());
    }
  }
  // The words that run a program as this account (setpriv), before the
  // program and its arguments.
  std::vector<std::string> AsThisAccount() const {
    return {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
            "--regid=" + std::to_string(gid_), "--clear-groups"};
  }

 private:
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace kestravo::test
