#include "app/bulletins.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

constexpr std::size_t kNameGap = 15;
constexpr std::size_t kCountGap = 18;
constexpr std::size_t kArtColumns = 79;
static_assert(kLogoWidth + 2 == kArtColumns);

// A span of an art line from column `first` (counted from 1) up to the next
// span: preceded by its colour sequence, or, where skip is set, not written
// at all but stepped over with a cursor-forward sequence.
struct ArtSpan {
  std::size_t first = 0;
  std::string_view sequence;
  bool skip = false;
};

// The spans of one art line: the first `count` of `spans`.
struct ArtColours {
  std::array<ArtSpan, 9> spans;
  std::size_t count;
};

constexpr std::array<ArtColours, 6> kArtColours = {{
    {{{{1, "\x1B[0;37;40m"},
       {6, "\x1B[1;34m"},
       {7, "\x1B[0;37;40m"},
       {8, "", true},
       {26, "\x1B[1;36m"},
       {34, "\x1B[0;37;40m"},
       {35, "", true},
       {74, "\x1B[1;34m"},
       {75, "\x1B[0;37;40m"}}},
     9},
    {{{{1, "\x1B[1;34;40m"}, {27, "\x1B[36m"}, {35, "\x1B[34m"}, {77, "\x1B[0;37;40m"}}}, 4},
    {{{{1, "\x1B[37;40m"},
       {6, "\x1B[1;34m"},
       {8, "\x1B[0;36;40m"},
       {27, "\x1B[1m"},
       {34, "\x1B[0;36;40m"},
       {52, "\x1B[37m"},
       {57, "\x1B[36m"},
       {74, "\x1B[1;34m"},
       {75, "\x1B[0;37;40m"}}},
     9},
    {{{{1, "\x1B[37;40m"},
       {6, "\x1B[1;34m"},
       {8, "\x1B[0;36;40m"},
       {74, "\x1B[1;34m"},
       {75, "\x1B[0;37;40m"}}},
     5},
    {{{{1, "\x1B[1;34;40m"},
       {4, "\x1B[0;36;40m"},
       {6, "\x1B[1;34m"},
       {7, "\x1B[0;36;40m"},
       {74, "\x1B[1;34m"},
       {75, "\x1B[0;36;40m"},
       {77, "\x1B[37m"}}},
     7},
    {{{{1, "\x1B[36;40m"}, {77, "\x1B[37m"}}}, 2},
}};

// A bulletin as the file holds it: the parts of each line appended to one
// string as they come, each line ended with CR LF. `room` is about the
// bulletin's size, so that the string is allocated once.
class BulletinText {
 public:
  explicit BulletinText(std::size_t room) { text_.reserve(room); }
  void Add(std::string_view part) { text_ += part; }
  void Add(char c) { text_ += c; }
  void Blanks(std::size_t n) { text_.append(n, ' '); }
  void EndLine() { text_ += "\r\n"; }
  // Whole lines, each already ended with CR LF.
  void AddLines(std::string_view lines) { text_ += lines; }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// A bulletin as its lines, without their ends.
class BulletinLines {
 public:
  void Add(std::string_view part) { line_ += part; }
  void Add(char c) { line_ += c; }
  void Blanks(std::size_t n) { line_.append(n, ' '); }
  void EndLine() {
    lines_.push_back(std::move(line_));
    line_.clear();
  }
  // Whole lines, each already ended with CR LF.
  void AddLines(std::string_view lines) {
    for (std::size_t end = lines.find("\r\n"); end != std::string_view::npos;
         end = lines.find("\r\n")) {
      Add(lines.substr(0, end));
      EndLine();
      lines.remove_prefix(end + 2);
    }
  }
  std::vector<std::string> Take() { return std::move(lines_); }

 private:
  std::string line_;
  std::vector<std::string> lines_;
};

// Writers for the parts of the bulletins that never change, which are made
// while the program is compiled: the first counts the bytes, the second
// holds them.
class CountedText {
 public:
  constexpr void Add(std::string_view part) { size += part.size(); }
  constexpr void Add(char /*c*/) { ++size; }
  constexpr void Blanks(std::size_t n) { size += n; }
  constexpr void EndLine() { size += 2; }
  std::size_t size = 0;
};

template <std::size_t N>
class FixedText {
 public:
  constexpr void Add(std::string_view part) {
    for (const char c : part) Add(c);
  }
  constexpr void Add(char c) { bytes[used++] = c; }
  constexpr void Blanks(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) Add(' ');
  }
  constexpr void EndLine() { Add("\r\n"); }
  std::array<char, N> bytes{};
  std::size_t used = 0;
};

template <std::size_t N>
constexpr std::string_view View(const std::array<char, N>& bytes) {
  return {bytes.data(), bytes.size()};
}

// About the size of each bulletin with counts of up to three digits (1651
// and 2660 bytes), so that its string is allocated once.
constexpr std::size_t kPlainRoom = 1792;
constexpr std::size_t kAnsiRoom = 2816;

template <typename Out>
void AddRowNumber(Out& out, std::size_t n) {
  out.Add(static_cast<char>('0' + n / 10));
  out.Add(static_cast<char>('0' + n % 10));
}

// The percentage as FormatReal(percent, 3, 0) writes it. With no places
// behind the point FormatReal rounds the value half away from zero at the
// units, deciding by the digit behind the point of the value's exact
// expansion (one of the first 12 significant digits for any value below
// 1e11). For a value from 0 up to 1e9 that is the whole part, and one more
// where the part behind the point is at least 0.5; both parts are exact in
// binary (the part behind the point is the value's own low bits). This way
// takes a few instructions where FormatReal prints every digit of the
// exact expansion; any other value (never a share of the users) goes to
// FormatReal.
template <typename Out>
void AddPercent(Out& out, double percent) {
  if (!(percent >= 0.0 && percent < 1e9)) {
    out.Add(FormatReal(percent, 3, 0));
    return;
  }
  const double whole = std::floor(percent);
  const auto rounded = static_cast<std::uint32_t>(whole) + (percent - whole >= 0.5 ? 1U : 0U);
  std::array<char, 12> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), rounded);
  const auto length = static_cast<std::size_t>(written.ptr - digits.data());
  if (length < 3) out.Blanks(3 - length);
  out.Add(std::string_view(digits.data(), length));
}

// Name, count and percentage of a row, the same in both bulletins. A count
// longer than three digits takes its room from the blanks behind it, so the
// percentage and the frame stay in their columns.
template <typename Out>
void AddRowData(Out& out, const TypeRow& row) {
  out.Add(row.Name);
  out.Blanks(kNameGap);
  out.Add(row.CountText);
  const std::size_t overflow = row.CountText.size() > 3 ? row.CountText.size() - 3 : 0;
  out.Blanks(overflow < kCountGap ? kCountGap - overflow : 0);
  AddPercent(out, row.Percent);
}

template <typename Out>
constexpr void AddAnsiArtLine(Out& out, std::size_t index) {
  // The picture's line and two blanks: columns 1 to kArtColumns.
  std::array<char, kArtColumns> padded{};
  const std::string_view art = kLogoArt[index];
  std::fill(std::copy(art.begin(), art.end(), padded.begin()), padded.end(), ' ');
  const std::string_view columns(padded.data(), padded.size());
  const ArtColours& colours = kArtColours[index];
  for (std::size_t s = 0; s < colours.count; ++s) {
    const ArtSpan& span = colours.spans[s];
    const std::size_t end = s + 1 < colours.count ? colours.spans[s + 1].first : kArtColumns + 1;
    if (span.skip) {
      out.Add("\x1B[");
      const std::size_t columnsSkipped = end - span.first;  // at most kArtColumns
      if (columnsSkipped >= 10) out.Add(static_cast<char>('0' + columnsSkipped / 10));
      out.Add(static_cast<char>('0' + columnsSkipped % 10));
      out.Add('C');
    } else {
      out.Add(span.sequence);
      out.Add(columns.substr(span.first - 1, end - span.first));
    }
  }
  out.Add("\x1B[0m");
}

// The lines before the table's rows and after them, the same in every
// run.
template <typename Out>
constexpr void AddPlainHead(Out& out) {
  const auto line = [&](std::string_view text) {
    out.Add(text);
    out.EndLine();
  };
  line("\x0C");
  for (std::string_view art : kLogoArt) line(art);
  line(kPlainTitle);
  line(kPlainHeading);
  line(kPlainFrame);
}

template <typename Out>
constexpr void AddPlainTail(Out& out) {
  out.Add(kPlainFrame);
  out.EndLine();
  out.Add(kPlainFooter);
  out.EndLine();
}

template <typename Out>
constexpr void AddAnsiHead(Out& out) {
  const auto line = [&](std::string_view text) {
    out.Add(text);
    out.EndLine();
  };
  for (std::size_t i = 0; i < kLogoArt.size(); ++i) {
    if (i == 0) out.Add("\x1B[0m\x1B[2J");
    AddAnsiArtLine(out, i);
    out.EndLine();
    line(kCursorLine);
  }
  line(kAnsiTitle);
  line(kCursorLine);
  line(kAnsiHeading);
  line(kAnsiFrameTop);
}

template <typename Out>
constexpr void AddAnsiTail(Out& out) {
  const auto line = [&](std::string_view text) {
    out.Add(text);
    out.EndLine();
  };
  line(kAnsiFrameBottom);
  line(kCursorLine);
  line(kAnsiFooter);
}

// The bytes of a part that never changes (add writes it to any writer),
// made while compiling.
template <auto add>
constexpr auto FixedPart() {
  constexpr std::size_t kSize = [] {
    CountedText counted;
    add(counted);
    return counted.size;
  }();
  FixedText<kSize> fixed;
  add(fixed);
  return fixed.bytes;
}

constexpr auto kPlainHead = FixedPart<[](auto& out) { AddPlainHead(out); }>();
constexpr auto kPlainTail = FixedPart<[](auto& out) { AddPlainTail(out); }>();
constexpr auto kAnsiHead = FixedPart<[](auto& out) { AddAnsiHead(out); }>();
constexpr auto kAnsiTail = FixedPart<[](auto& out) { AddAnsiTail(out); }>();

template <typename Out>
void AddPlainBulletin(Out& out, const TypeTally& tally) {
  out.AddLines(View(kPlainHead));
  for (std::size_t k = 1; k <= kTypeCount; ++k) {
    out.Add("     |  [ ");
    AddRowNumber(out, k);
    out.Add(" ]  ");
    AddRowData(out, tally.Rows[k - 1]);
    out.Add("   |  ");
    out.EndLine();
  }
  out.AddLines(View(kPlainTail));
}

template <typename Out>
void AddAnsiBulletin(Out& out, const TypeTally& tally) {
  out.AddLines(View(kAnsiHead));
  for (std::size_t k = 1; k <= kTypeCount; ++k) {
    // Rows 3 to 5 open with faint, italic and underline where the others
    // open bright; the label's second sequence makes them all bright.
    const char intensity = k >= 3 && k <= 5 ? static_cast<char>('0' + (k - 1)) : '1';
    out.Add("\x1B[");
    out.Add(intensity);
    out.Add(";34;40m     |\x1B[1;34m  [\x1B[37m ");
    AddRowNumber(out, k);
    out.Add("\x1B[1;34m ]\x1B[36;40m  ");
    AddRowData(out, tally.Rows[k - 1]);
    out.Add(k == 1 ? "\x1B[1;34;40m   |" : "\x1B[1;34;40m   |  ");
    out.EndLine();
  }
  out.AddLines(View(kAnsiTail));
}

// A bulletin on its way: its bytes in its scratch file and started out to
// the disk; no file where the bulletin already held them. Destroyed before
// PlaceBulletin, its scratch file goes and the earlier bulletin stays.
struct StartedBulletin {
  std::string path;
  std::unique_ptr<platform::TextFile> file;  // null: nothing to place
};

// The bulletin goes to the file in one write: the text file hands it to
// the scratch file when its write-out starts (a name written in place takes
// it at the close). A bulletin that already says exactly this (no count
// changed since the last run) is only given the time of this run. Both are
// decided on one look at the file.
StartedBulletin StartBulletin(platform::FileSystem& files, const char* name,
                              const std::string& text) {
  std::string path = name;
  auto target = OrRunTimeError(files.FindTarget(path), "create", path);
  if (target->RefreshIfUnchanged(text)) return {std::move(path), nullptr};
  auto file = OrRunTimeError(platform::FileSystem::Replace(*target), "create", path);
  OrRunTimeError(file->Write(text), "write", path);
  OrRunTimeError(file->StartWriteOut(), "close", path);
  return {std::move(path), std::move(file)};
}

// Waits for the bulletin's bytes and puts them in the earlier bulletin's
// place (TextFile::Close).
void PlaceBulletin(StartedBulletin& bulletin) {
  if (!bulletin.file) return;
  const std::unique_ptr<platform::TextFile> file = std::move(bulletin.file);
  OrRunTimeError(file->Close(), "close", bulletin.path);
}

}  // namespace

std::vector<std::string> PlainBulletinLines(const TypeTally& tally) {
  BulletinLines out;
  AddPlainBulletin(out, tally);
  return out.Take();
}

std::vector<std::string> AnsiBulletinLines(const TypeTally& tally) {
  BulletinLines out;
  AddAnsiBulletin(out, tally);
  return out.Take();
}

std::string BulletinPercentText(double percent) {
  BulletinText out(3);
  AddPercent(out, percent);
  return out.Take();
}

std::string PlainBulletinText(const TypeTally& tally) {
  BulletinText out(kPlainRoom);
  AddPlainBulletin(out, tally);
  return out.Take();
}

std::string AnsiBulletinText(const TypeTally& tally) {
  BulletinText out(kAnsiRoom);
  AddAnsiBulletin(out, tally);
  return out.Take();
}

void WriteBulletins(platform::FileSystem& files, const TypeTally& tally) {
  // Both are under way to the disk before either is waited for, so the
  // plain bulletin's wait covers most of the ANSI one's (bench/README.md,
  // "How a replacement waits for the disk"). Each is still waited for
  // before its own rename.
  StartedBulletin plain = StartBulletin(files, kPlainBulletinName, PlainBulletinText(tally));
  StartedBulletin ansi;
  std::exception_ptr ansiFailed;
  try {
    ansi = StartBulletin(files, kAnsiBulletinName, AnsiBulletinText(tally));
  } catch (...) {
    ansiFailed = std::current_exception();
  }
  // A failure here ends the run with the plain bulletin's error; the ANSI
  // bulletin's scratch file goes with `ansi`.
  PlaceBulletin(plain);
  if (ansiFailed) std::rethrow_exception(ansiFailed);
  PlaceBulletin(ansi);
}

}  // namespace kestravo
