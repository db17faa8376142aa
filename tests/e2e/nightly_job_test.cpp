// The nightly-job examples as shipped: the systemd service's ExecStart and
// the crontab line are run as written, with their paths moved to a scratch
// BBS from tools/make_sample_bbs, and must leave the same bulletins as a
// plain run of the program on that BBS. And the one version: the program's
// --version and the manual page both carry the project's version.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace kestravo::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(KESTRAVO_SOURCE_DIR) / "examples";
// Where the examples keep the program, the BBS home and the bulletins.
constexpr std::string_view kInstalledProgram = "/usr/bin/kestravo";
constexpr std::string_view kExampleHome = "/srv/bbs";
constexpr std::string_view kExampleBulletins = "/srv/bbs/bulletins";

std::string Replaced(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The [Service] settings of a unit file: key to values in file order.
// Comment lines and other sections are left out.
std::multimap<std::string, std::string> ServiceSettings(const fs::path& unit) {
  std::multimap<std::string, std::string> settings;
  std::string section;
  std::istringstream in(ReadText(unit));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      section = line;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (section == "[Service]" && equals != std::string::npos) {
      settings.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
  }
  return settings;
}

class NightlyJob : public testing::Test {
 protected:
  void SetUp() override {
    home_ = scratch_.path() / "bbs";
    bulletins_ = scratch_.path() / "bulletins";
    fs::create_directories(bulletins_);
    const std::string make =
        std::string(KESTRAVO_MAKE_SAMPLE_BBS) + " " + home_.string() + " >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
  }

  // The bulletins of a plain run of the program on the same BBS, in a
  // directory of their own.
  void ExpectSameBulletinsAsAPlainRun() {
    const fs::path plain = scratch_.path() / "plain";
    fs::create_directories(plain);
    const RunResult run = RunKestravo({{}, home_.string(), plain});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* name : {"KESTRAVO.ASC", "KESTRAVO.ANS"}) {
      ASSERT_TRUE(fs::is_regular_file(bulletins_ / name)) << name << " was not written";
      EXPECT_TRUE(SameBytes(name, ReadText(bulletins_ / name), ReadText(plain / name)));
    }
  }

  TempDir scratch_;
  fs::path home_;
  fs::path bulletins_;
};

TEST_F(NightlyJob, ServiceExecStartWritesTheBulletins) {
  const auto settings = ServiceSettings(kExamples / "kestravo-bulletins.service");
  ASSERT_EQ(settings.count("ExecStart"), 1U);
  ASSERT_EQ(settings.count("WorkingDirectory"), 1U);
  ASSERT_EQ(settings.count("User"), 1U) << "the account is a setting of the service";
  EXPECT_EQ(settings.find("Type")->second, "oneshot");

  // Environment= lines: NAME=value, one each, as the sysop edits them.
  std::map<std::string, std::string> environment;
  for (auto [it, end] = settings.equal_range("Environment"); it != end; ++it) {
    const std::string& assignment = it->second;
    ASSERT_EQ(assignment.find_first_of("\"' "), std::string::npos) << assignment;
    const std::size_t equals = assignment.find('=');
    ASSERT_NE(equals, std::string::npos) << assignment;
    environment[assignment.substr(0, equals)] = assignment.substr(equals + 1);
  }
  ASSERT_EQ(environment["PCEXPRESS"], kExampleHome);
  ASSERT_EQ(settings.find("WorkingDirectory")->second, kExampleBulletins);

  // ExecStart as systemd reads it: words, "${NAME}" from the environment.
  std::vector<std::string> words = Words(settings.find("ExecStart")->second);
  ASSERT_FALSE(words.empty());
  ASSERT_EQ(words[0], kInstalledProgram);
  std::vector<std::string> args;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string word = words[i];
    for (const auto& [name, value] : environment) word = Replaced(word, "${" + name + "}", value);
    ASSERT_EQ(word.find('$'), std::string::npos) << "unset variable in " << words[i];
    args.push_back(word);
  }

  const RunResult run = RunKestravo({args, home_.string(), bulletins_});

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ExpectSameBulletinsAsAPlainRun();
}

TEST_F(NightlyJob, CrontabLineWritesTheBulletins) {
  std::string entry;
  std::istringstream in(ReadText(kExamples / "kestravo.crontab"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    ASSERT_TRUE(entry.empty()) << "one entry expected, another: " << line;
    entry = line;
  }
  // Five time fields, then the command for the shell.
  std::istringstream fields(entry);
  std::string field;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(fields >> field) << entry;
  std::string command;
  std::getline(fields, command);
  ASSERT_NE(command.find(kInstalledProgram), std::string::npos) << command;
  command = Replaced(command, kInstalledProgram, KestravoPath());
  command = Replaced(command, kExampleBulletins, bulletins_.string());
  command = Replaced(command, kExampleHome, home_.string());

  const int status = std::system(command.c_str());

  ASSERT_TRUE(WIFEXITED(status)) << command;
  EXPECT_EQ(WEXITSTATUS(status), 0) << command;
  ExpectSameBulletinsAsAPlainRun();
}

TEST(OneVersion, VersionSwitchAndManualPageShowTheProjectVersion) {
  TempDir work;
  const RunResult run = RunKestravo({{"--version"}, std::nullopt, work.path()});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "kestravo " KESTRAVO_PROJECT_VERSION "\n");

  const std::string page = ReadText(KESTRAVO_MAN_PAGE);
  const std::string title = page.substr(0, page.find('\n'));
  EXPECT_NE(title.find("\"kestravo " KESTRAVO_PROJECT_VERSION "\""), std::string::npos) << title;
  EXPECT_EQ(page.find("@PROJECT_VERSION@"), std::string::npos);
}

}  // namespace
}  // namespace kestravo::e2e
