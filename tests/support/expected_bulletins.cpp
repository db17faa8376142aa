// Renders both bulletins from their line tables. Fixed lines are copied as
// the tables give them; the six picture lines come from the program's
// kLogoArt (the picture is the program's own) and are coloured here by the
// column template of the ANSI bulletin.

#include "tests/support/expected_bulletins.h"

#include <stdexcept>
#include <string_view>

#include "app/logo_art.h"

namespace kestravo::test {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// Plain bulletin, lines 8, 9, 10 (also 21) and 22.
constexpr std::string_view kPlainTitle =
    "     :============[  USED  BY  OUR  USERS  ON  THiS  SYSTEM ]============:   ";
constexpr std::string_view kPlainHeads =
    "   ..:==[ NO ]==[ CONSOLE/COMPUTER ]=====[ # OF USERS ]========[ iN % ]==:.. ";
constexpr std::string_view kPlainSpacer =
    "     |                                                                   |   ";
constexpr std::string_view kPlainFooter =
    "     `--[ v1.o ]---------------------------------------------[ QUARNE ]--'  ";

// ANSI bulletin, lines 1 (before the art), 13, 15, 16, 27, 29 and the cursor
// line that follows each art line and lines 13 and 27.
constexpr std::string_view kAnsiStart = "\x1B[0m\x1B[2J";
constexpr std::string_view kAnsiCursorLine = "\x1B[A\x1B[80C";
constexpr std::string_view kAnsiTitle =
    "\x1B[37;40m     \x1B[1;34m:============[  \x1B[37mUSED  BY  OUR  USERS  ON  THiS  SYSTEM "
    "\x1B[34m]============:\x1B[0;37;40m \x1B[0m";
constexpr std::string_view kAnsiHeads =
    "\x1B[1;34;40m   ..:==[ \x1B[37mNO \x1B[34m]==[ \x1B[37mCONSOLE/COMPUTER \x1B[34m]=====[ "
    "\x1B[37m# OF USERS \x1B[34m]========[ \x1B[37miN % \x1B[34m]==:..\x1B[0;37;40m   \x1B[0m";
constexpr std::string_view kAnsiSpacer =
    "\x1B[1;34;40m     |                                                                   |   ";
constexpr std::string_view kAnsiBottomSpacer =
    "\x1B[0;37;40m     \x1B[1;34m|\x1B[0;37;40m \x1B[66C\x1B[1;34m|\x1B[0;37;40m     \x1B[0m";
constexpr std::string_view kAnsiFooter =
    "\x1B[37;40m     \x1B[1;34m`--[\x1B[0;37;40m \x1B[1mv1.o\x1B[0;37;40m \x1B[1;34m]-----------"
    "----------------------------------[\x1B[0;37;40m \x1B[1mQUARNE\x1B[0;37;40m \x1B[1;34m]--'"
    "\x1B[0;37;40m     \x1B[0m";

// Row labels of the ANSI table; rows 3 to 5 open with attributes 2, 3 and 4.
constexpr std::array<std::string_view, 10> kAnsiRowLabels = {
    "\x1B[1;34;40m     |\x1B[1;34m  [\x1B[37m 01\x1B[1;34m ]\x1B[36;40m  ",
    "\x1B[1;34;40m     |\x1B[1;34m  [\x1B[37m 02\x1B[1;34m ]\x1B[36;40m  ",
    "\x1B[2;34;40m     |\x1B[1;34m  [\x1B[37m 03\x1B[1;34m ]\x1B[36;40m  ",
    "\x1B[3;34;40m     |\x1B[1;34m  [\x1B[37m 04\x1B[1;34m ]\x1B[36;40m  ",
    "\x1B[4;34;40m     |\x1B[1;34m  [\x1B[37m 05\x1B[1;34m ]\x1B[36;40m  ",
    "\x1B[1;34;40m     |\x1B[1;34m  [\x1B[37m 06\x1B[1;34m ]\x1B[36;40m  ",
    "\x1B[1;34;40m     |\x1B[1;34m  [\x1B[37m 07\x1B[1;34m ]\x1B[36;40m  ",
    "\x1B[1;34;40m     |\x1B[1;34m  [\x1B[37m 08\x1B[1;34m ]\x1B[36;40m  ",
    "\x1B[1;34;40m     |\x1B[1;34m  [\x1B[37m 09\x1B[1;34m ]\x1B[36;40m  ",
    "\x1B[1;34;40m     |\x1B[1;34m  [\x1B[37m 10\x1B[1;34m ]\x1B[36;40m  ",
};
constexpr std::string_view kAnsiRow1End = "\x1B[1;34;40m   |";
constexpr std::string_view kAnsiRowEnd = "\x1B[1;34;40m   |  ";

// One span of the colour template of an art line: columns first..last (from
// 1) follow `sequence`; a skipped span is not written but jumped over with a
// cursor-forward sequence instead.
struct ColourSpan {
  int first;
  int last;
  std::string_view sequence;
  bool skipped = false;
};

const std::array<std::vector<ColourSpan>, 6>& ArtTemplate() {
  static const std::array<std::vector<ColourSpan>, 6> kTemplate = {{
      {{1, 5, "\x1B[0;37;40m"},
       {6, 6, "\x1B[1;34m"},
       {7, 7, "\x1B[0;37;40m"},
       {8, 25, "", true},
       {26, 33, "\x1B[1;36m"},
       {34, 34, "\x1B[0;37;40m"},
       {35, 73, "", true},
       {74, 74, "\x1B[1;34m"},
       {75, 79, "\x1B[0;37;40m"}},
      {{1, 26, "\x1B[1;34;40m"},
       {27, 34, "\x1B[36m"},
       {35, 76, "\x1B[34m"},
       {77, 79, "\x1B[0;37;40m"}},
      {{1, 5, "\x1B[37;40m"},
       {6, 7, "\x1B[1;34m"},
       {8, 26, "\x1B[0;36;40m"},
       {27, 33, "\x1B[1m"},
       {34, 51, "\x1B[0;36;40m"},
       {52, 56, "\x1B[37m"},
       {57, 73, "\x1B[36m"},
       {74, 74, "\x1B[1;34m"},
       {75, 79, "\x1B[0;37;40m"}},
      {{1, 5, "\x1B[37;40m"},
       {6, 7, "\x1B[1;34m"},
       {8, 73, "\x1B[0;36;40m"},
       {74, 74, "\x1B[1;34m"},
       {75, 79, "\x1B[0;37;40m"}},
      {{1, 3, "\x1B[1;34;40m"},
       {4, 5, "\x1B[0;36;40m"},
       {6, 6, "\x1B[1;34m"},
       {7, 73, "\x1B[0;36;40m"},
       {74, 74, "\x1B[1;34m"},
       {75, 76, "\x1B[0;36;40m"},
       {77, 79, "\x1B[37m"}},
      {{1, 76, "\x1B[36;40m"}, {77, 79, "\x1B[37m"}},
  }};
  return kTemplate;
}

// Art line `index` (0..5) in colour: its 77 characters and two blanks, each
// span behind its sequence, then a reset.
std::string ColouredArtLine(std::size_t index) {
  const std::string columns = std::string(kLogoArt[index]) + "  ";
  std::string line;
  int next = 1;
  for (const ColourSpan& span : ArtTemplate()[index]) {
    if (span.first != next) throw std::logic_error("art template leaves a gap");
    const std::size_t width = static_cast<std::size_t>(span.last - span.first + 1);
    if (span.skipped) {
      line += "\x1B[" + std::to_string(width) + "C";
    } else {
      line += span.sequence;
      line += columns.substr(static_cast<std::size_t>(span.first - 1), width);
    }
    next = span.last + 1;
  }
  if (next != 80) throw std::logic_error("art template does not end at column 79");
  return line + "\x1B[0m";
}

std::string PaddedName(const std::string& name) {
  std::string padded = name.substr(0, 15);
  padded.resize(15, ' ');
  return padded;
}

std::uint64_t TotalOf(const ExpectedTally& tally) {
  std::uint64_t total = 0;
  for (std::uint32_t count : tally.counts) total += count;
  return total;
}

// The part of row k from the name to the percentage, shared by both files.
std::string RowCells(const ExpectedTally& tally, int k) {
  const std::size_t i = static_cast<std::size_t>(k - 1);
  const std::string count = CountText(tally.counts[i]);
  return PaddedName(tally.names[i]) + std::string(15, ' ') + count +
         std::string(21 - count.size(), ' ') + PercentText(tally.counts[i], TotalOf(tally));
}

void AddLine(std::string& file, std::string_view line) {
  file += line;
  file += kCrLf;
}

}  // namespace

ExpectedTally TallyOf(const fixture::SystemConfigFields& config,
                      std::span<const fixture::UserRecord> users) {
  ExpectedTally tally;
  for (std::size_t i = 0; i < 10 && i < config.ComputerTypeNames.size(); ++i) {
    tally.names[i] = config.ComputerTypeNames[i];
  }
  for (const fixture::UserRecord& user : users) {
    if (user.computerType >= 1 && user.computerType <= 10) ++tally.counts[user.computerType - 1U];
  }
  return tally;
}

ExpectedTally TallyOf(const fixture::SystemConfigFields& config,
                      std::span<const fixture::TypeCount> counts) {
  ExpectedTally tally = TallyOf(config, std::span<const fixture::UserRecord>{});
  for (const fixture::TypeCount& entry : counts) {
    if (entry.computerType >= 1 && entry.computerType <= 10) {
      tally.counts[entry.computerType - 1U] += entry.count;
    }
  }
  return tally;
}

std::string CountText(std::uint32_t count) {
  std::string text = std::to_string(count);
  if (text.size() < 3) text.resize(3, ' ');
  return text;
}

std::string PercentText(std::uint32_t count, std::uint64_t total) {
  // count * 100 / total is a ratio of whole numbers, so rounding half away
  // from zero is exact in integers: floor((200 * count + total) / (2 * total)).
  const std::uint64_t rounded =
      total == 0 ? 0 : (200 * static_cast<std::uint64_t>(count) + total) / (2 * total);
  std::string text = std::to_string(rounded);
  if (text.size() < 3) text.insert(0, 3 - text.size(), ' ');
  return text;
}

std::string PlainRow(const ExpectedTally& tally, int k) {
  // Appended piece by piece: GCC 12 at -O2 and above warns about
  // "literal" + std::string temporaries (-Wrestrict) where nothing overlaps.
  std::string row = "     |  [ ";
  if (k < 10) row += '0';
  row += std::to_string(k);
  row += " ]  ";
  row += RowCells(tally, k);
  row += "   |  ";
  return row;
}

std::string ExpectedPlainBulletin(const ExpectedTally& tally) {
  std::string file;
  AddLine(file, "\x0C");
  for (std::string_view art : kLogoArt) AddLine(file, art);
  AddLine(file, kPlainTitle);
  AddLine(file, kPlainHeads);
  AddLine(file, kPlainSpacer);
  for (int k = 1; k <= 10; ++k) AddLine(file, PlainRow(tally, k));
  AddLine(file, kPlainSpacer);
  AddLine(file, kPlainFooter);
  return file;
}

std::string ExpectedAnsiBulletin(const ExpectedTally& tally) {
  std::string file;
  for (std::size_t art = 0; art < kLogoArt.size(); ++art) {
    AddLine(file, (art == 0 ? std::string(kAnsiStart) : std::string()) + ColouredArtLine(art));
    AddLine(file, kAnsiCursorLine);
  }
  AddLine(file, kAnsiTitle);
  AddLine(file, kAnsiCursorLine);
  AddLine(file, kAnsiHeads);
  AddLine(file, kAnsiSpacer);
  for (int k = 1; k <= 10; ++k) {
    AddLine(file, std::string(kAnsiRowLabels[static_cast<std::size_t>(k - 1)]) +
                      RowCells(tally, k) + std::string(k == 1 ? kAnsiRow1End : kAnsiRowEnd));
  }
  AddLine(file, kAnsiBottomSpacer);
  AddLine(file, kAnsiCursorLine);
  AddLine(file, kAnsiFooter);
  return file;
}

}  // namespace kestravo::test
