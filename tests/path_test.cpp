// Paths split and joined by each host's syntax.
#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kestravo::platform {
namespace {

// Each row fixes where a path is cut: the directory part keeps its closing separator, so putting
// the two parts together again gives the path unchanged. With no separator the directory is empty,
// and with a trailing one the name is empty.
TEST(Path, SplitsAtTheLastSeparatorOfTheHostsSyntax) {
  struct Case {
    std::string_view path;
    // Passed per row rather than taken from the host, so both syntaxes are checked wherever the
    // test runs.
    PathSyntax syntax;
    std::string_view directory;
    std::string_view name;
    // The directory without its final separator. Only one is dropped, so "a//" gives "a/", while
    // the root "/" stays whole.
    std::string_view parent;
  };
  const Case cases[] = {
      {"a/b/c", kPosixPaths, "a/b/", "c", "a/b"},
      {"/c", kPosixPaths, "/", "c", "/"},
      {"c", kPosixPaths, "", "c", ""},
      {"a/b/", kPosixPaths, "a/b/", "", "a/b"},
      {"a//c", kPosixPaths, "a//", "c", "a/"},
      {"", kPosixPaths, "", "", ""},
      // A backslash is a name's character on POSIX, a separator on Windows.
      {"a\\b", kPosixPaths, "", "a\\b", ""},
      {"C:\\BBS\\USERS.DAT", kWindowsPaths, "C:\\BBS\\", "USERS.DAT", "C:\\BBS"},
      {"C:\\BBS/USERS.DAT", kWindowsPaths, "C:\\BBS/", "USERS.DAT", "C:\\BBS"},
      {"C:/BBS\\USERS.DAT", kWindowsPaths, "C:/BBS\\", "USERS.DAT", "C:/BBS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const SplitPath split = Split(c.path, c.syntax);
    EXPECT_EQ(split.directory, c.directory);
    EXPECT_EQ(split.name, c.name);
    EXPECT_EQ(split.Parent(), c.parent);
    // The two parts are the path again.
    EXPECT_EQ(std::string(split.directory) + std::string(split.name), c.path);
  }
}

// The directory a name is in: the current one, ".", for a bare name.
TEST(Path, TheDirectoryOfAPathIsItsParentOrTheCurrentOne) {
  struct Case {
    std::string_view path;
    PathSyntax syntax;
    // Differs from Parent() for a bare name: "c" has the parent "" but the directory ".". Under
    // POSIX rules "a\b" is such a bare name too.
    std::string_view directory;
  };
  const Case cases[] = {
      {"a/b/c", kPosixPaths, "a/b"},   {"/c", kPosixPaths, "/"},
      {"c", kPosixPaths, "."},         {".", kPosixPaths, "."},
      {"/", kPosixPaths, "/"},         {"a\\b", kPosixPaths, "."},
      {"C:\\BBS\\USERS.DAT", kWindowsPaths, "C:\\BBS"},
      {"USERS.DAT", kWindowsPaths, "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(DirectoryOf(c.path, c.syntax), c.directory);
  }
}

TEST(Path, JoinsWithOneSeparatorWhereNoneEndsTheDirectory) {
  struct Case {
    std::string_view directory;
    PathSyntax syntax;
    // An empty directory gets no separator; otherwise "USERS.DAT" would become "/USERS.DAT", a
    // file in the root. On Windows a missing separator is added as a backslash, but a closing "/"
    // already counts as one.
    std::string_view prefix;
  };
  const Case cases[] = {
      {"", kPosixPaths, ""},
      {"/bbs", kPosixPaths, "/bbs/"},
      {"/bbs/", kPosixPaths, "/bbs/"},
      {"/", kPosixPaths, "/"},
      {"C:\\BBS", kPosixPaths, "C:\\BBS/"},
      {"", kWindowsPaths, ""},
      {"C:\\BBS", kWindowsPaths, "C:\\BBS\\"},
      {"C:\\BBS\\", kWindowsPaths, "C:\\BBS\\"},
      {"C:/BBS/", kWindowsPaths, "C:/BBS/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.directory));
    EXPECT_EQ(DirectoryPrefix(c.directory, c.syntax), c.prefix);
    // The expected path is built from the prefix, which holds JoinPath to the same separator rule
    // as DirectoryPrefix: "/bbs" gives "/bbs/USERS.DAT".
    EXPECT_EQ(JoinPath(c.directory, "USERS.DAT", c.syntax), std::string(c.prefix) + "USERS.DAT");
    // A prefix joins as it stands.
    EXPECT_EQ(JoinPath(c.prefix, "USERS.DAT", c.syntax), std::string(c.prefix) + "USERS.DAT");
  }
}

}  // namespace
}  // namespace kestravo::platform
