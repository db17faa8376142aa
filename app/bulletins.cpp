/*
 * Lays out a filled TypeTally as two lists of lines, one plain and one coloured, and writes each
 * list to its own file. Both builders put the logo above a table whose rows come from the same
 * RowData, so figures and columns agree. The tally must have been through PadTypeNames and
 * CountComputerTypes first, since the layout relies on the padding they give to names and counts.
 * Each list is complete before its file is opened.
 */
#include "app/bulletins.h"

#include <array>
#include <string_view>

#include "app/format_real.h"
#include "app/logo_art.h"
#include "door/run_end.h"

namespace kestravo {
namespace {

constexpr std::string_view kPlainTitle =
    "     :============[  USED  BY  OUR  USERS  ON  THiS  SYSTEM ]============:   ";
constexpr std::string_view kPlainHeading =
    "   ..:==[ NO ]==[ CONSOLE/COMPUTER ]=====[ # OF USERS ]========[ iN % ]==:.. ";
constexpr std::string_view kPlainFrame =
    "     |                                                                   |   ";
constexpr std::string_view kPlainFooter =
    "     `--[ v1.o ]---------------------------------------------[ QUARNE ]--'  ";

// Goes up to the line just written and right to the screen's edge; the CR LF behind it then
// returns to where the cursor was, so no blank line appears.
constexpr std::string_view kCursorLine = "\x1B[A\x1B[80C";
constexpr std::string_view kAnsiTitle =
    "\x1B[37;40m     \x1B[1;34m:============[  \x1B[37mUSED  BY  OUR  USERS  ON  THiS  SYSTEM "
    "\x1B[34m]============:\x1B[0;37;40m \x1B[0m";
constexpr std::string_view kAnsiHeading =
    "\x1B[1;34;40m   ..:==[ \x1B[37mNO \x1B[34m]==[ \x1B[37mCONSOLE/COMPUTER \x1B[34m]=====[ "
    "\x1B[37m# OF USERS \x1B[34m]========[ \x1B[37miN % \x1B[34m]==:..\x1B[0;37;40m   \x1B[0m";
constexpr std::string_view kAnsiFrameTop =
    "\x1B[1;34;40m     |                                                                   |   ";
constexpr std::string_view kAnsiFrameBottom =
    "\x1B[0;37;40m     \x1B[1;34m|\x1B[0;37;40m \x1B[66C\x1B[1;34m|\x1B[0;37;40m     \x1B[0m";
constexpr std::string_view kAnsiFooter =
    "\x1B[37;40m     \x1B[1;34m`--[\x1B[0;37;40m \x1B[1mv1.o\x1B[0;37;40m \x1B[1;34m]-------------"
    "--------------------------------[\x1B[0;37;40m \x1B[1mQUARNE\x1B[0;37;40m \x1B[1;34m]--'"
    "\x1B[0;37;40m     \x1B[0m";

// With 16 characters in front, the name fills columns 17-31, the count starts in 47 and the
// percentage fills 68-70, which leaves three blanks before the frame in 74.
constexpr std::size_t kNameGap = 15;
constexpr std::size_t kCountGap = 18;
constexpr std::size_t kArtColumns = 79;

// A span of an art line from column `first` (counted from 1) up to the next
// span: preceded by its colour sequence, or, where skip is set, not written
// at all but stepped over with a cursor-forward sequence.
struct ArtSpan {
  std::size_t first;
  std::string_view sequence;
  bool skip = false;
};

// One list for each line of kLogoArt. Spans must start at column 1 and ascend, as each ends where
// the next begins. A sequence without a 0 adds to the colours in force: the bare 36 in the second
// list stays bright.
const std::array<std::vector<ArtSpan>, 6> kArtColours = {{
    {{1, "\x1B[0;37;40m"},
     {6, "\x1B[1;34m"},
     {7, "\x1B[0;37;40m"},
     {8, "", true},
     {26, "\x1B[1;36m"},
     {34, "\x1B[0;37;40m"},
     {35, "", true},
     {74, "\x1B[1;34m"},
     {75, "\x1B[0;37;40m"}},
    {{1, "\x1B[1;34;40m"}, {27, "\x1B[36m"}, {35, "\x1B[34m"}, {77, "\x1B[0;37;40m"}},
    {{1, "\x1B[37;40m"},
     {6, "\x1B[1;34m"},
     {8, "\x1B[0;36;40m"},
     {27, "\x1B[1m"},
     {34, "\x1B[0;36;40m"},
     {52, "\x1B[37m"},
     {57, "\x1B[36m"},
     {74, "\x1B[1;34m"},
     {75, "\x1B[0;37;40m"}},
    {{1, "\x1B[37;40m"},
     {6, "\x1B[1;34m"},
     {8, "\x1B[0;36;40m"},
     {74, "\x1B[1;34m"},
     {75, "\x1B[0;37;40m"}},
    {{1, "\x1B[1;34;40m"},
     {4, "\x1B[0;36;40m"},
     {6, "\x1B[1;34m"},
     {7, "\x1B[0;36;40m"},
     {74, "\x1B[1;34m"},
     {75, "\x1B[0;36;40m"},
     {77, "\x1B[37m"}},
    {{1, "\x1B[36;40m"}, {77, "\x1B[37m"}},
}};

// Two digits with a leading zero, so 1 gives "01" and 10 gives "10"; n must stay below 100.
std::string RowNumber(std::size_t n) {
  return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

// Name, count and percentage of a row, the same in both bulletins. A count
// longer than three digits takes its room from the blanks behind it, so the
// percentage and the frame stay in their columns.
std::string RowData(const TypeRow& row) {
  std::string data = row.Name;
  data.append(kNameGap, ' ');
  data += row.CountText;
  // A count of "12345" has an overflow of 2 and gets 16 blanks instead of 18. The test below keeps
  // the unsigned subtraction from wrapping.
  const std::size_t overflow = row.CountText.size() > 3 ? row.CountText.size() - 3 : 0;
  data.append(overflow < kCountGap ? kCountGap - overflow : 0, ' ');
  // One user in eight is 12.5 percent and prints as " 13".
  data += FormatReal(row.Percent, 3, 0);
  return data;
}

std::string AnsiArtLine(std::size_t index) {
  // Two blanks bring the 77 characters up to kArtColumns, which the last span runs to.
  const std::string art = std::string(kLogoArt[index]) + "  ";
  const std::vector<ArtSpan>& spans = kArtColours[index];
  std::string line;
  for (std::size_t s = 0; s < spans.size(); ++s) {
    const std::size_t first = spans[s].first;
    const std::size_t end = s + 1 < spans.size() ? spans[s + 1].first : kArtColumns + 1;
    if (spans[s].skip) {
      // The span from 8 to 26 becomes a move of 18 columns. The cells passed over keep what the
      // screen held, hence the clear before the first line.
      line += "\x1B[" + std::to_string(end - first) + "C";
    } else {
      line += spans[s].sequence;
      line += art.substr(first - 1, end - first);
    }
  }
  line += "\x1B[0m";
  return line;
}

// The first failing step throws, so nothing after it is written and Close is not reached. Close is
// checked too, as it can fail after every write has succeeded.
void WriteBulletin(platform::FileSystem& files, const char* name,
                   const std::vector<std::string>& lines) {
  const std::string path = name;
  auto file = OrRunTimeError(files.Replace(path), "create", path);
  for (const std::string& line : lines) OrRunTimeError(file->Write(line + "\r\n"), "write", path);
  OrRunTimeError(file->Close(), "close", path);
}

}  // namespace

std::vector<std::string> PlainBulletinLines(const TypeTally& tally) {
  std::vector<std::string> lines;
  // A form feed, which clears the screen on terminals that honour it.
  lines.emplace_back("\x0C");
  for (std::string_view art : kLogoArt) lines.emplace_back(art);
  lines.emplace_back(kPlainTitle);
  lines.emplace_back(kPlainHeading);
  lines.emplace_back(kPlainFrame);
  for (std::size_t k = 1; k <= kTypeCount; ++k) {
    lines.push_back("     |  [ " + RowNumber(k) + " ]  " + RowData(tally.Rows[k - 1]) + "   |  ");
  }
  lines.emplace_back(kPlainFrame);
  lines.emplace_back(kPlainFooter);
  return lines;
}

std::vector<std::string> AnsiBulletinLines(const TypeTally& tally) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < kLogoArt.size(); ++i) {
    // Attributes are reset before the clear, so a colour left over from earlier output does not
    // fill the screen.
    lines.push_back((i == 0 ? "\x1B[0m\x1B[2J" : "") + AnsiArtLine(i));
    lines.emplace_back(kCursorLine);
  }
  lines.emplace_back(kAnsiTitle);
  lines.emplace_back(kCursorLine);
  lines.emplace_back(kAnsiHeading);
  lines.emplace_back(kAnsiFrameTop);
  for (std::size_t k = 1; k <= kTypeCount; ++k) {
    // Rows 3 to 5 open with faint, italic and underline where the others
    // open bright; the label's second sequence makes them all bright.
    const char intensity = k >= 3 && k <= 5 ? static_cast<char>('0' + (k - 1)) : '1';
    // Brightness carries over from sequence to sequence, so the data after "36;40" is bright cyan.
    std::string row = std::string("\x1B[") + intensity + ";34;40m     |\x1B[1;34m  [\x1B[37m " +
                      RowNumber(k) + "\x1B[1;34m ]\x1B[36;40m  " + RowData(tally.Rows[k - 1]);
    // The blanks left off row 1 lie behind the frame, so its columns still match the other rows.
    row += k == 1 ? "\x1B[1;34;40m   |" : "\x1B[1;34;40m   |  ";
    lines.push_back(std::move(row));
  }
  // Rows end with their colour still on; this line opens with the reset that ends it.
  lines.emplace_back(kAnsiFrameBottom);
  lines.emplace_back(kCursorLine);
  lines.emplace_back(kAnsiFooter);
  return lines;
}

void WritePlainBulletin(platform::FileSystem& files, const TypeTally& tally) {
  WriteBulletin(files, kPlainBulletinName, PlainBulletinLines(tally));
}

void WriteAnsiBulletin(platform::FileSystem& files, const TypeTally& tally) {
  WriteBulletin(files, kAnsiBulletinName, AnsiBulletinLines(tally));
}

}  // namespace kestravo
