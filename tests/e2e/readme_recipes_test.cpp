// The README shows each door recipe of examples/ in full, as the file is:
// a sysop who copies it from the README gets the file CI runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/e2e/harness.h"

namespace kestravo::e2e {
namespace {

namespace fs = std::filesystem;

// The text as a Markdown code block: each line indented by four blanks,
// empty lines left empty.
std::string AsCodeBlock(const std::string& text) {
  std::istringstream in(text);
  std::string block;
  for (std::string line; std::getline(in, line);) {
    block += line.empty() ? "\n" : "    " + line + "\n";
  }
  return block;
}

struct RecipeCase {
  std::string_view name;
  std::string_view file;
};
KESTRAVO_PRINT_CASE_BY_NAME(RecipeCase)

const RecipeCase kRecipes[] = {
    {"SocketUnit", "kestravo.socket"},
    {"ServiceTemplate", "kestravo@.service"},
    {"InetdLine", "kestravo.inetd"},
    {"InetdScript", "kestravo-door"},
    {"SocatScript", "kestravo-socat"},
};

class ReadmeRecipe : public testing::TestWithParam<RecipeCase> {};

TEST_P(ReadmeRecipe, IsShownInFull) {
  const fs::path source = KESTRAVO_SOURCE_DIR;
  const std::string readme = ReadText(source / "README.md");
  const std::string recipe = ReadText(source / "examples" / GetParam().file);
  ASSERT_FALSE(recipe.empty());
  EXPECT_NE(readme.find(AsCodeBlock(recipe)), std::string::npos)
      << "README.md does not show examples/" << GetParam().file << " as it is";
  std::string named = "`";  // appended: see Quoted in manual_page_test.cpp
  named += GetParam().file;
  named += '`';
  EXPECT_NE(readme.find(named), std::string::npos)
      << "README.md does not name " << GetParam().file;
}

INSTANTIATE_TEST_SUITE_P(All, ReadmeRecipe, testing::ValuesIn(kRecipes), CaseName());

}  // namespace
}  // namespace kestravo::e2e
