// The local ANSI screen over arbitrary bytes, on a console that is a
// terminal and on one that is not.
//
// Input:
//   byte 0  bits 0-2 the window's columns, bits 3-5 its rows (from the
//           tables below, edge sizes included; a side beyond the 500 limit
//           comes with 3 on the other side), bit 6 the window is cleared
//           by the console (ClearWindow, then WindowCleared) after the first
//           text
//   byte 1  the length of each text handed to Show (1 to 64)
//   rest    the bytes, shown text by text; Reset at the end
//
// Checked after every text:
//   - the cursor and the saved cursor are inside the window, whose size is
//     the console's clamped to 1..500;
//   - every WriteControl text is made only of the sequences the renderer
//     builds (absolute cursor positions inside the window, one full SGR,
//     erase in display and in line, LF at column 1), so no byte of the input
//     reaches it; not on a terminal there is no WriteControl at all;
//   - every Write is one glyph (or, not on a terminal, a CR or an LF) whose
//     screen form is a printable character: no ESC or other control byte
//     reaches the terminal through the text path (the ESC of a sequence
//     that does not fit is a glyph like any other, and the console shows
//     it as its code page 437 arrow);
//   - a terminal kept by those sequences shows what the model holds: each
//     cell's character (a blank for hidden text) and attribute, and the
//     cursor where the model has it; glyphs, erases and LF are only sent
//     where the cursor and the colours are known (the colours are unknown
//     until the first SGR; the blanks of the console's own clear, and of
//     the window before the first output, are compared without colours);
//   - every BEL gives the two tones, and nothing else sounds;
// and at the end, after Reset, in every window:
//   - the colour is white on black again, and the terminal and the
//     non-terminal screen keep the same model and wrote the same glyphs.
// Cells are compared after every text in windows of up to 64 cells, and in
// larger ones after the console's clear and at the end.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/ansi_screen.h"
#include "fuzz/fuzz_input.h"
#include "platform/cp437.h"
#include "tests/doubles/recording_console.h"
#include "tests/support/cp437_text.h"

namespace {

using kestravo::CellAttribute;
using kestravo::fuzz::Fail;
using Console = kestravo::test::RecordingConsole;

constexpr int kColumns[] = {0, 1, 2, 3, 7, 40, 80, 501};
constexpr int kRows[] = {-1, 1, 2, 3, 5, 24, 25, 600};

// The PC colour of an ANSI colour digit.
constexpr int kPcColourOfAnsi[] = {0, 4, 2, 6, 1, 5, 3, 7};

// A terminal driven by the renderer's output, as far as that output says.
class MirrorTerminal {
 public:
  MirrorTerminal(int columns, int rows)
      : columns_(columns), rows_(rows), cells_(static_cast<std::size_t>(columns * rows)) {}

  // Takes the console's calls from `from` on.
  void Take(const Console& console, std::size_t from) {
    for (std::size_t i = from; i < console.events.size(); ++i) {
      const Console::Event& e = console.events[i];
      switch (e.call) {
        case Console::Call::kWrite: Glyph(e.text); break;
        case Console::Call::kWriteControl: Control(e.text); break;
        case Console::Call::kClearWindow:
          std::fill(cells_.begin(), cells_.end(), MirrorCell{' ', {}, false});
          row_ = column_ = 0;
          cursorKnown_ = true;
          break;
        case Console::Call::kResetAttributes:
          attribute_ = CellAttribute{};
          attributeKnown_ = true;
          break;
        default: break;
      }
    }
  }

  // The terminal shows what the model holds, and its cursor is the model's.
  void Compare(const kestravo::ScreenModel& model) const {
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < columns_; ++c) {
        const kestravo::Cell& want = model.At(c, r);
        const MirrorCell& got = cells_[Index(c, r)];
        const std::uint8_t shown = want.attribute.hidden ? ' ' : want.character;
        if (got.character != shown) {
          Fail("cell " + std::to_string(c) + "," + std::to_string(r) + " shows another character");
        }
        if (got.attributeKnown && !(got.attribute == want.attribute)) {
          Fail("cell " + std::to_string(c) + "," + std::to_string(r) + " in another attribute");
        }
      }
    }
    if (!cursorKnown_ || model.Cursor().column != column_ || model.Cursor().row != row_) {
      Fail("the terminal's cursor is not where the model has it");
    }
  }

 private:
  struct MirrorCell {
    std::uint8_t character = ' ';
    CellAttribute attribute;
    bool attributeKnown = false;  // false: blanked by the console's own clear, or never written
  };

  std::size_t Index(int c, int r) const { return static_cast<std::size_t>(r * columns_ + c); }

  void NeedCursor(const char* what) const {
    if (!cursorKnown_) Fail(std::string(what) + " at a cursor the renderer does not know");
  }
  void NeedAttribute(const char* what) const {
    if (!attributeKnown_) Fail(std::string(what) + " in an attribute the renderer never set");
  }

  void Glyph(const std::string& text) {
    if (text.size() != 1) Fail("a Write of more or less than one glyph on a terminal");
    NeedCursor("a glyph");
    NeedAttribute("a glyph");
    cells_[Index(column_, row_)] = MirrorCell{static_cast<std::uint8_t>(text[0]), attribute_, true};
    if (column_ + 1 < columns_) {
      ++column_;
    } else {
      cursorKnown_ = false;  // terminals differ in when they wrap
    }
  }

  void Erase(int from, int to) {  // cell indexes [from, to)
    NeedAttribute("an erase");
    for (int i = from; i < to; ++i) cells_[static_cast<std::size_t>(i)] = {' ', attribute_, true};
  }

  void ScrollUp() {
    std::move(cells_.begin() + columns_, cells_.end(), cells_.begin());
    std::fill(cells_.end() - columns_, cells_.end(), MirrorCell{' ', attribute_, true});
  }

  // A decimal number without leading zeros at text[at...]; -1 if none.
  static int Number(std::string_view text, std::size_t& at) {
    const std::size_t start = at;
    int value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 6) {
      value = value * 10 + (text[at] - '0');
      ++at;
    }
    if (at == start || (text[start] == '0' && at - start > 1)) return -1;
    return value;
  }

  // One or more of the renderer's sequences, and nothing else.
  void Control(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
      if (text[at] == '\n') {
        NeedCursor("LF");
        if (column_ != 0) Fail("LF sent away from column 1");
        NeedAttribute("a scroll");
        if (row_ + 1 < rows_) {
          ++row_;
        } else {
          ScrollUp();
        }
        ++at;
        continue;
      }
      if (text.compare(at, 2, "\x1B[") != 0) Fail("a control text that is not a sequence");
      at += 2;
      std::string_view rest = text.substr(at);
      if (rest.size() >= 2 && (rest[1] == 'J' || rest[1] == 'K') && rest[0] >= '0' &&
          rest[0] <= '2') {
        EraseSequence(rest[0] - '0', rest[1] == 'J');
        at += 2;
        continue;
      }
      if (!rest.empty() && rest[0] == '0' && rest.size() >= 2 && rest[1] == ';') {
        at = Sgr(text, at);
        continue;
      }
      const int r = Number(text, at);
      if (r < 1 || r > rows_ || at >= text.size() || text[at] != ';') Fail("cursor position row");
      ++at;
      const int c = Number(text, at);
      if (c < 1 || c > columns_ || at >= text.size() || text[at] != 'H') {
        Fail("cursor position column");
      }
      ++at;
      row_ = r - 1;
      column_ = c - 1;
      cursorKnown_ = true;
    }
  }

  void EraseSequence(int mode, bool display) {
    if (display) {
      if (mode == 2) {  // the window, the cursor stays
        Erase(0, columns_ * rows_);
        return;
      }
      NeedCursor("an erase in display");
      const int here = row_ * columns_ + column_;
      if (mode == 0) Erase(here, columns_ * rows_);
      if (mode == 1) Erase(0, here + 1);
      return;
    }
    NeedCursor("an erase in line");
    const int start = row_ * columns_;
    if (mode == 0) Erase(start + column_, start + columns_);
    if (mode == 1) Erase(start, start + column_ + 1);
    if (mode == 2) Erase(start, start + columns_);
  }

  // ESC[0 (;1)? (;5)? (;7)? (;8)? ;3d ;4d m, from just after the "[".
  std::size_t Sgr(std::string_view text, std::size_t at) {
    ++at;  // the 0
    CellAttribute a;
    // The optional parts come in this order, each followed by more.
    auto flag = [&](char digit) {
      if (at + 2 < text.size() && text[at] == ';' && text[at + 1] == digit && text[at + 2] == ';') {
        at += 2;
        return true;
      }
      return false;
    };
    const bool bright = flag('1');
    a.blink = flag('5');
    a.reverse = flag('7');
    a.hidden = flag('8');
    if (text.compare(at, 2, ";3") != 0 || at + 2 >= text.size()) Fail("SGR without foreground");
    const char fg = text[at + 2];
    if (fg < '0' || fg > '7') Fail("SGR foreground digit");
    at += 3;
    if (text.compare(at, 2, ";4") != 0 || at + 2 >= text.size()) Fail("SGR without background");
    const char bg = text[at + 2];
    if (bg < '0' || bg > '7') Fail("SGR background digit");
    at += 3;
    if (at >= text.size() || text[at] != 'm') Fail("SGR not ended by m");
    ++at;
    a.foreground = kPcColourOfAnsi[fg - '0'] | (bright ? 8 : 0);
    a.background = kPcColourOfAnsi[bg - '0'];
    attribute_ = a;
    attributeKnown_ = true;
    return at;
  }

  int columns_, rows_;
  std::vector<MirrorCell> cells_;
  int column_ = 0, row_ = 0;
  bool cursorKnown_ = true;  // the window starts cleared, the cursor home
  CellAttribute attribute_;
  bool attributeKnown_ = false;  // whatever colours the terminal had before
};

// A glyph's screen form is a printable character, never a control.
void CheckGlyph(std::uint8_t byte) {
  const char32_t shown = kestravo::platform::Cp437ToUnicode(byte);
  if (shown < 0x20 || (shown >= 0x7F && shown <= 0x9F)) {
    Fail("byte " + std::to_string(byte) + " reaches the terminal as a control character");
  }
  const std::string utf8 = kestravo::test::Cp437ToUtf8(std::string(1, static_cast<char>(byte)));
  for (const char ch : utf8) {
    const auto b = static_cast<std::uint8_t>(ch);
    if (b < 0x20 || b == 0x7F) Fail("a control byte in a glyph's UTF-8");
  }
}

// The glyphs written since event `from`; also checks each Write.
std::string Glyphs(const Console& console, std::size_t from, bool terminal) {
  std::string glyphs;
  for (std::size_t i = from; i < console.events.size(); ++i) {
    const Console::Event& e = console.events[i];
    if (e.call == Console::Call::kWriteControl && !terminal) Fail("control text off a terminal");
    if (e.call == Console::Call::kReportStop || e.call == Console::Call::kClearWindow) continue;
    if (e.call != Console::Call::kWrite) continue;
    if (!terminal && (e.text == "\r" || e.text == "\n")) continue;
    if (e.text.size() != 1) Fail("a Write of more or less than one glyph");
    CheckGlyph(static_cast<std::uint8_t>(e.text[0]));
    glyphs += e.text;
  }
  return glyphs;
}

void CheckCursorInside(const kestravo::ScreenModel& model) {
  const auto inside = [&](kestravo::CursorPosition p) {
    return p.column >= 0 && p.column < model.Columns() && p.row >= 0 && p.row < model.Rows();
  };
  if (!inside(model.Cursor())) Fail("cursor outside the window");
  if (!inside(model.SavedCursor())) Fail("saved cursor outside the window");
}

bool SameModel(const kestravo::ScreenModel& a, const kestravo::ScreenModel& b) {
  if (a.Columns() != b.Columns() || a.Rows() != b.Rows() || !(a.Cursor() == b.Cursor()) ||
      !(a.SavedCursor() == b.SavedCursor()) || !(a.Attribute() == b.Attribute())) {
    return false;
  }
  for (int r = 0; r < a.Rows(); ++r) {
    for (int c = 0; c < a.Columns(); ++c) {
      if (!(a.At(c, r) == b.At(c, r))) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestravo::fuzz::FuzzInput input(data, size);
  const std::uint8_t options = input.Byte();
  const std::size_t chunk = (input.Byte() % 64) + 1;
  const std::string text = input.RestText();
  // A side beyond the limit comes with a narrow other side (3), so that no
  // window holds more than a few thousand cells and runs stay fast.
  int columns = kColumns[options & 7];
  int rows = kRows[(options >> 3) & 7];
  if (columns > 500 && rows > 7) rows = 3;
  if (rows > 500 && columns > 7) columns = 3;
  const bool clearAfterFirst = (options & 0x40) != 0;

  Console terminalConsole;
  terminalConsole.terminal = true;
  terminalConsole.size = {columns, rows};
  Console plainConsole;
  plainConsole.size = {columns, rows};
  kestravo::LocalAnsiScreen terminal(terminalConsole);
  kestravo::LocalAnsiScreen plain(plainConsole);

  const int sideColumns = std::clamp(columns, 1, 500);
  const int sideRows = std::clamp(rows, 1, 500);
  if (terminal.Model().Columns() != sideColumns || terminal.Model().Rows() != sideRows) {
    Fail("window size");
  }
  // Every cell is compared after every text in small windows; in larger
  // ones after the console's clear and at the end.
  const bool compareAlways = sideColumns * sideRows <= 64;
  MirrorTerminal mirror(sideColumns, sideRows);
  std::size_t terminalSeen = 0, plainSeen = 0;
  std::size_t bells = 0;
  std::string terminalGlyphs, plainGlyphs;

  auto check = [&](bool compareCells) {
    CheckCursorInside(terminal.Model());
    CheckCursorInside(plain.Model());
    terminalGlyphs += Glyphs(terminalConsole, terminalSeen, true);
    plainGlyphs += Glyphs(plainConsole, plainSeen, false);
    mirror.Take(terminalConsole, terminalSeen);
    terminalSeen = terminalConsole.events.size();
    plainSeen = plainConsole.events.size();
    if (compareCells) mirror.Compare(terminal.Model());
    const std::vector<std::pair<int, int>> bell = {{400, 150}, {300, 100}};
    if (terminalConsole.tones.size() != 2 * bells || plainConsole.tones.size() != 2 * bells) {
      Fail("tones without a BEL, or a BEL without its tones");
    }
    for (std::size_t i = 0; i < terminalConsole.tones.size(); ++i) {
      if (terminalConsole.tones[i] != bell[i % 2]) Fail("a tone other than the bell's");
    }
  };

  bool first = true;
  for (std::size_t at = 0; at < text.size(); at += chunk) {
    const std::string_view part = std::string_view(text).substr(at, chunk);
    bells += static_cast<std::size_t>(std::count(part.begin(), part.end(), '\a'));
    terminal.Show(part);
    plain.Show(part);
    check(compareAlways);
    if (first && clearAfterFirst) {
      terminalConsole.ClearWindow();
      terminal.WindowCleared();
      plainConsole.ClearWindow();
      plain.WindowCleared();
      check(true);
    }
    first = false;
  }
  terminal.Reset();
  plain.Reset();
  check(true);
  if (terminal.Model().Attribute() != CellAttribute{}) Fail("Reset left a colour");
  if (!SameModel(terminal.Model(), plain.Model())) Fail("the two screens' models differ");
  if (terminalGlyphs != plainGlyphs) Fail("the two screens wrote different glyphs");
  return 0;
}
