// The manual page as installed: `cmake --install` of this build into a
// scratch prefix, the compressed page rendered by man-db with groff's
// warnings on. It must render without a warning, carry the project's version
// in its footer, and name every "@" macro the text-code stage expands.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "door/records.h"
#include "door/text_codes.h"
#include "tests/support/temp_dir.h"

namespace kestravo {
namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `command` through the shell; its standard output, and its exit status.
struct ShellRun {
  int status = -1;
  std::string out;
};

ShellRun Shell(const std::string& command) {
  ShellRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    run.out.append(buffer, got);
  }
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Appended piece by piece: GCC 12 at -O3 warns about "literal" +
// std::string temporaries (-Wrestrict) where nothing overlaps.
std::string Quoted(const fs::path& path) {
  std::string quoted = "'";
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

// The names in the text-code stage's macro table, read from its source:
// each entry is {"NAME", Macro::...}.
std::set<std::string> MacroNamesInTheTable() {
  const std::string source = ReadWhole(fs::path(KESTRAVO_SOURCE_DIR) / "door/text_codes.cpp");
  const std::regex entry(R"re(\{"([A-Z]+)",\s*Macro::)re");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), entry);
       it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

// Installed and rendered once for the suite.
class InstalledManualPage : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new test::TempDir("kestravo-install");
    const ShellRun install = Shell(std::string("'") + KESTRAVO_CMAKE_COMMAND + "' --install '" +
                                   KESTRAVO_BUILD_DIR + "' --prefix " + Quoted(prefix_->path()) +
                                   " 2>&1");
    installOutput_ = install.out;
    page_ = prefix_->path() / "share/man/man1/kestravo.1.gz";
    if (install.status != 0 || !fs::is_regular_file(page_)) return;
    const fs::path warnings = prefix_->path() / "warnings.txt";
    // man-db strips the formatting when its output is no terminal.
    const ShellRun render = Shell("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l " +
                                  Quoted(page_) + " 2>" + Quoted(warnings));
    renderStatus_ = render.status;
    rendered_ = render.out;
    warnings_ = ReadWhole(warnings);
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(fs::is_regular_file(page_)) << page_ << " was not installed: " << installOutput_;
    ASSERT_EQ(renderStatus_, 0) << "man could not render " << page_ << ": " << warnings_;
  }

  static inline test::TempDir* prefix_ = nullptr;
  static inline std::string installOutput_;
  static inline fs::path page_;
  static inline int renderStatus_ = -1;
  static inline std::string rendered_;
  static inline std::string warnings_;
};

TEST_F(InstalledManualPage, RendersWithoutWarnings) {
  EXPECT_EQ(warnings_, "");
  EXPECT_NE(rendered_.find("TEXT CODES"), std::string::npos) << rendered_;
}

TEST_F(InstalledManualPage, FooterCarriesTheProjectVersion) {
  std::istringstream lines(rendered_);
  std::string last;
  for (std::string line; std::getline(lines, line);) {
    if (line.find_first_not_of(' ') != std::string::npos) last = line;
  }
  EXPECT_NE(last.find("kestravo " KESTRAVO_VERSION), std::string::npos) << "footer: " << last;
  EXPECT_EQ(rendered_.find("PROJECT_VERSION"), std::string::npos);
}

TEST_F(InstalledManualPage, NamesEveryMacroTheTextCodeStageExpands) {
  const std::set<std::string> names = MacroNamesInTheTable();
  ASSERT_GE(names.size(), 13U) << "the macro table was not found in door/text_codes.cpp";

  // The table as read is the stage's own: each name expands, and a name
  // outside it does not.
  const DropFile drop;
  const SystemConfig config;
  const TextCodeContext context{.Drop = drop,
                                .Config = config,
                                .Now = {.hour = 21, .minute = 7},
                                .Today = {.year = 1994, .month = 3, .day = 14}};
  for (const std::string& name : names) {
    TextCodeColourState colour;
    EXPECT_NE(TextCodeStage("@" + name + "@", context, colour), "@" + name + "@")
        << name << " is in the table but the stage leaves it";
  }
  TextCodeColourState colour;
  ASSERT_EQ(TextCodeStage("@NOSUCHMACRO@", context, colour), "@NOSUCHMACRO@");

  for (const std::string& name : names) {
    EXPECT_NE(rendered_.find("@" + name + "@"), std::string::npos)
        << "@" << name << "@ is not named in the installed manual page";
  }
}

// The page in the source tree reads the same, version included, for a
// reader who runs `man -l docs/kestravo.1` in a checkout.
TEST(SourceManualPage, TitleLineCarriesTheProjectVersion) {
  const std::string page = ReadWhole(fs::path(KESTRAVO_SOURCE_DIR) / "docs/kestravo.1");
  const std::string title = page.substr(0, page.find('\n'));
  EXPECT_NE(title.find("\"kestravo " KESTRAVO_VERSION "\""), std::string::npos) << title;
  EXPECT_EQ(page.find("PROJECT_VERSION"), std::string::npos);
}

}  // namespace
}  // namespace kestravo
