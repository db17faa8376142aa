// The shape of the two bulletins: line counts, widths, frame columns, the
// picture's geometry, and the ANSI bulletin showing exactly the plain text.
#include "app/bulletins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/format_real.h"
#include "app/logo_art.h"
#include "app/tally.h"

namespace kestravo {
namespace {

TypeTally SampleTally(std::uint32_t firstCount) {
  TypeTally tally;
  SystemConfig config;
  for (std::size_t i = 0; i < 11; ++i) {
    config.SetStr(SystemConfig::kComputerTypeNames + 16 * i, 15,
                  i == 1   ? ""
                  : i == 2 ? "Exactly15Chars!"
                           : "Type " + std::to_string(i));
  }
  PadTypeNames(tally, config);
  for (std::size_t k = 0; k < kTypeCount; ++k) {
    TypeRow& row = tally.Rows[k];
    row.Count = k == 0 ? firstCount : static_cast<std::uint32_t>(k);
    row.Percent = 12.5 * static_cast<double>(k);
    row.CountText = std::to_string(row.Count);
    if (row.CountText.size() < 3) row.CountText.resize(3, ' ');
  }
  return tally;
}

// The text a terminal shows for an ANSI line: sequences taken out, each
// cursor-forward read as the blanks it skips.
std::string Visible(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\x1B') {
      out += line[i];
      continue;
    }
    std::size_t j = i + 2;
    while (j < line.size() && ((line[j] >= '0' && line[j] <= '9') || line[j] == ';')) ++j;
    if (line[j] == 'C') out.append(std::stoul(line.substr(i + 2, j - i - 2)), ' ');
    i = j;
  }
  return out;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST(kLogoArt, GeometryOfThePicture) {
  struct Geometry {
    std::size_t leading, trailing;
    char column6, column74;
  };
  const Geometry geometry[] = {{5, 3, '.', '.'}, {3, 1, ':', ':'}, {5, 3, ':', ':'},
                               {5, 3, ':', ':'}, {3, 1, ':', ':'}, {3, 1, '\\', '/'}};
  for (std::size_t i = 0; i < kLogoArt.size(); ++i) {
    const std::string_view art = kLogoArt[i];
    ASSERT_EQ(art.size(), 77u);
    EXPECT_EQ(art.find_first_not_of(' '), geometry[i].leading) << "art line " << i + 1;
    EXPECT_EQ(art.size() - 1 - art.find_last_not_of(' '), geometry[i].trailing);
    EXPECT_EQ(art[5], geometry[i].column6);
    EXPECT_EQ(art[73], geometry[i].column74);
    for (const char c : art) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "art line " << i + 1;
  }
  // The runs the ANSI bulletin skips with cursor moves are blank.
  EXPECT_EQ(kLogoArt[0].substr(7, 18), std::string(18, ' '));
  EXPECT_EQ(kLogoArt[0].substr(34, 39), std::string(39, ' '));
}

TEST(PlainBulletin, LinesAndColumns) {
  const auto lines = PlainBulletinLines(SampleTally(1234));
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[0], "\x0C");
  for (std::size_t i = 1; i <= 6; ++i) EXPECT_EQ(lines[i], kLogoArt[i - 1]);
  for (const std::size_t n : {8u, 9u, 10u, 21u})
    EXPECT_EQ(lines[n - 1].size(), 77u) << "line " << n;
  EXPECT_EQ(lines[21].size(), 76u);
  EXPECT_EQ(lines[9], lines[20]);
  for (std::size_t k = 1; k <= 10; ++k) {
    const std::string& row = lines[9 + k];
    SCOPED_TRACE("row " + std::to_string(k));
    ASSERT_EQ(row.size(), 76u);
    EXPECT_EQ(row[5], '|');
    EXPECT_EQ(row[73], '|');
    EXPECT_EQ(row.substr(8, 6), "[ " + std::string(k < 10 ? "0" : "") + std::to_string(k) + " ]");
    EXPECT_EQ(row.substr(16, 15), SampleTally(1234).Rows[k - 1].Name);
  }
  // A long count takes its room from the blanks behind it.
  EXPECT_EQ(lines[10].substr(46, 24), "1234" + std::string(18 - 1, ' ') + "  0");
  EXPECT_EQ(lines[11].substr(16, 15), std::string(15, ' '));
  EXPECT_EQ(lines[12].substr(16, 15), "Exactly15Chars!");
}

TEST(AnsiBulletin, ShowsThePlainTable) {
  const TypeTally tally = SampleTally(7);
  const auto plain = PlainBulletinLines(tally);
  const auto ansi = AnsiBulletinLines(tally);
  ASSERT_EQ(ansi.size(), 29u);
  EXPECT_EQ(ansi[0].rfind("\x1B[0m\x1B[2J", 0), 0u);
  for (const std::size_t n : {2u, 4u, 6u, 8u, 10u, 12u, 14u, 28u})
    EXPECT_EQ(ansi[n - 1], "\x1B[A\x1B[80C");
  // Art lines: the picture and two blanks.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(Visible(ansi[2 * i]), std::string(kLogoArt[i]) + "  ") << "art line " << i + 1;
    EXPECT_TRUE(ansi[2 * i].ends_with("\x1B[0m"));
  }
  // Title, heading, frames, rows and footer against the plain lines: the same
  // text but for the trailing blanks the two layouts differ in.
  const std::pair<std::size_t, std::size_t> pairs[] = {{13, 8},  {15, 9},  {16, 10}, {17, 11},
                                                       {18, 12}, {26, 20}, {27, 21}, {29, 22}};
  for (auto [a, p] : pairs) {
    EXPECT_EQ(TrimRight(Visible(ansi[a - 1])), TrimRight(plain[p - 1])) << "ANSI line " << a;
  }
  EXPECT_EQ(Visible(ansi[12]).size(), 75u);
  EXPECT_EQ(Visible(ansi[14]).size(), 79u);
  EXPECT_EQ(Visible(ansi[15]).size(), 77u);
  EXPECT_EQ(Visible(ansi[16]).size(), 74u);  // row 1 ends at its bar
  for (std::size_t n = 18; n <= 26; ++n) EXPECT_EQ(Visible(ansi[n - 1]), plain[n - 7]);
  EXPECT_EQ(Visible(ansi[26]).size(), 79u);
  EXPECT_EQ(Visible(ansi[28]).size(), 79u);
  EXPECT_TRUE(ansi[28].ends_with("\x1B[0m"));
  EXPECT_EQ(ansi[18].rfind("\x1B[2;34;40m", 0), 0u);  // row 3
  EXPECT_EQ(ansi[20].rfind("\x1B[4;34;40m", 0), 0u);  // row 5
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The bytes written are the lines, each with CR LF: for counts short and
// long, names blank and full, percentages of every width.
TEST(BulletinText, IsTheLinesEachWithALineEnd) {
  const std::uint32_t firstCounts[] = {0, 7, 999, 1234, 4294967295u};
  for (const std::uint32_t first : firstCounts) {
    SCOPED_TRACE("first count " + std::to_string(first));
    TypeTally tally = SampleTally(first);
    tally.Rows[9].Percent = 100.0;
    tally.Rows[8].Percent = 0.5;
    EXPECT_EQ(PlainBulletinText(tally), Joined(PlainBulletinLines(tally)));
    EXPECT_EQ(AnsiBulletinText(tally), Joined(AnsiBulletinLines(tally)));
  }
  const TypeTally blank;
  EXPECT_EQ(PlainBulletinText(blank), Joined(PlainBulletinLines(blank)));
  EXPECT_EQ(AnsiBulletinText(blank), Joined(AnsiBulletinLines(blank)));
}

// The percentage column is FormatReal's text with no places behind the
// point: for every share a board of up to 1000 users can have, for values
// on either side of each half and of each power of ten, and for what goes
// to FormatReal itself (negative, huge, not finite).
TEST(BulletinPercentText, IsFormatRealsTextWithNoPlaces) {
  for (std::uint32_t total = 1; total <= 1000; ++total) {
    for (std::uint32_t count = 0; count <= total; ++count) {
      const double percent = (static_cast<double>(count) * 100.0) / static_cast<double>(total);
      ASSERT_EQ(BulletinPercentText(percent), FormatReal(percent, 3, 0))
          << count << " of " << total;
    }
  }
  std::vector<double> values = {0.0,   -0.0,  0.05,   0.1,     0.49,   0.5,     0.51,
                                0.95,  1.0,   9.5,    99.5,    100.0,  999.5,   1234567.5,
                                1e9,   2e9,   1e11,   1e300,   -0.4,   -0.5,    -3.0,
                                5e-324, std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  for (int whole = 0; whole <= 1000; ++whole) {
    const double half = whole + 0.5;
    values.push_back(std::nextafter(half, 0.0));
    values.push_back(half);
    values.push_back(std::nextafter(half, 2000.0));
  }
  for (double power = 1.0; power <= 1e10; power *= 10.0) {
    values.push_back(std::nextafter(power, 0.0));
    values.push_back(power);
    values.push_back(std::nextafter(power - 0.5, 0.0));
    values.push_back(power - 0.5);
  }
  values.push_back(std::nextafter(1e9, 0.0));
  for (const double value : values) {
    EXPECT_EQ(BulletinPercentText(value), FormatReal(value, 3, 0)) << value;
  }
}

}  // namespace
}  // namespace kestravo
