// The local ANSI screen: what each byte does to the screen model, and what
// the renderer sends to the console.
//
// The renderer is checked against a replica terminal written here from the
// terminal's side: it accepts only the sequences the renderer may build,
// draws the glyphs it is given, and must end up showing what the model holds.
#include "door/ansi_screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/doubles/recording_console.h"

namespace kestravo {

// Readable failure messages.
void PrintTo(const CellAttribute& a, std::ostream* os) {
  *os << "fg " << a.foreground << " bg " << a.background << (a.blink ? " blink" : "")
      << (a.reverse ? " reverse" : "") << (a.hidden ? " hidden" : "");
}
// The character is printed both as a glyph and as a number, because a control byte cannot be
// recognised from its glyph in a failure message.
void PrintTo(const Cell& c, std::ostream* os) {
  *os << "'" << static_cast<char>(c.character) << "' (" << int{c.character} << ") ";
  PrintTo(c.attribute, os);
}
void PrintTo(const CursorPosition& p, std::ostream* os) {
  *os << "column " << p.column << " row " << p.row;
}

namespace {

using test::RecordingConsole;

constexpr char ESC = '\x1B';

// The terminal flag chooses between text with control sequences and text alone; the size becomes
// the size of the screen model. Tests with screen memory attach it to the console afterwards.
RecordingConsole MakeConsole(int columns, int rows, bool terminal) {
  RecordingConsole console;
  console.terminal = terminal;
  console.size = {columns, rows};
  return console;
}

// A screen on a recording console of the given size.
struct Screen {
  explicit Screen(int columns = 80, int rows = 25, bool terminal = false)
      : console(MakeConsole(columns, rows, terminal)) {}
  RecordingConsole console;
  // Must stay below console: members are built in the order of declaration, and the screen takes
  // its size from a console that has to be ready by then. It is also destroyed before that
  // console.
  LocalAnsiScreen screen{console};
  const ScreenModel& model() const { return screen.Model(); }
};

// A model row is as wide as the window, so an expected text has to be filled up with blanks. Text
// longer than width would be cut by the resize.
std::string Pad(std::string_view text, int width) {
  std::string row(text);
  row.resize(static_cast<std::size_t>(width), ' ');
  return row;
}

std::vector<std::string> Rows(const ScreenModel& model) {
  std::vector<std::string> rows;
  for (int row = 0; row < model.Rows(); ++row) rows.push_back(model.RowText(row));
  return rows;
}

// Takes PC colour numbers, not ANSI digits: 1 is blue, 4 is red, and 8 added to a foreground makes
// it bright. So the sequence "1;33;44" is expected as Colour(14, 1), from 6 + 8 and 1.
CellAttribute Colour(int foreground, int background) {
  CellAttribute a;
  a.foreground = foreground;
  a.background = background;
  return a;
}

// ---------------------------------------------------------------------------
// The model

TEST(LocalAnsiScreen, TakesItsSizeFromTheConsoleWithinLimits) {
  // Each side is limited to 1 to 500 on its own: 0 and -3 both become 1, while 9999 and 501 both
  // become 500.
  const struct {
    platform::WindowSize given;
    int columns, rows;
  } cases[] = {{{80, 25}, 80, 25}, {{132, 43}, 132, 43}, {{0, -3}, 1, 1}, {{9999, 501}, 500, 500}};
  for (const auto& c : cases) {
    Screen s(c.given.columns, c.given.rows);
    EXPECT_EQ(s.model().Columns(), c.columns);
    EXPECT_EQ(s.model().Rows(), c.rows);
  }
}

// Parameters act from left to right on the colour already set. Underline (4) brightens like bold,
// so "4;32" gives 2 + 8 = 10, and "36;1" gives 11 although the bold comes last. Unknown values
// such as 99 are skipped without spoiling the rest of the sequence.
TEST(LocalAnsiScreen, SgrSetsTheCurrentColour) {
  CellAttribute blinkingBlack = Colour(0, 0);
  blinkingBlack.blink = true;
  CellAttribute reversed;
  reversed.reverse = true;
  CellAttribute hidden;
  hidden.hidden = true;
  const struct {
    std::string_view input;
    CellAttribute expected;
  } cases[] = {
      {"\x1B[0;37;40m", Colour(7, 0)},
      {"\x1B[0;1;33;44m", Colour(14, 1)},
      {"\x1B[31m", Colour(4, 0)},
      {"\x1B[34m", Colour(1, 0)},
      {"\x1B[36;1m", Colour(11, 0)},
      {"\x1B[4;32m", Colour(10, 0)},
      {"\x1B[1m\x1B[35m", Colour(13, 0)},
      {"\x1B[41m", Colour(7, 4)},
      {"\x1B[46m", Colour(7, 3)},
      {"\x1B[5;30m", blinkingBlack},
      {"\x1B[6;30m", blinkingBlack},
      {"\x1B[7m", reversed},
      {"\x1B[7;27m", Colour(7, 0)},
      {"\x1B[8m", hidden},
      {"\x1B[1;31;44;5;7m\x1B[8m\x1B[0m", Colour(7, 0)},
      {"\x1B[1;31;44m\x1B[m", Colour(7, 0)},
      {"\x1B[1;31m\x1B[;32m", Colour(2, 0)},  // the empty parameter is 0
      {"\x1B[99;22;39;49;31m", Colour(4, 0)},
  };
  for (const auto& c : cases) {
    Screen s;
    s.screen.Show(c.input);
    // The X goes in after the sequence so that both the current attribute and the one a new cell
    // takes are checked. A hidden X still appears in the row text: the model keeps the character,
    // and blanking it is left to the output side.
    s.screen.Show("X");
    // substr(1) drops the leading ESC, which would otherwise act on the terminal that shows the
    // failure message.
    EXPECT_EQ(s.model().Attribute(), c.expected) << c.input.substr(1);
    EXPECT_EQ(s.model().At(0, 0), (Cell{'X', c.expected})) << c.input.substr(1);
    EXPECT_EQ(s.model().RowText(0), Pad("X", 80)) << c.input.substr(1);
  }
}

// Sequences count from 1 and name the row first, while CursorPosition counts from 0 and names the
// column first: "5;10H" is {9, 4}. A missing or zero count moves by one, and a move too far stops
// at the edge. LF keeps the column, so "abc" and LF end at {3, 1}.
TEST(LocalAnsiScreen, CursorMovesStayInsideTheWindow) {
  const struct {
    std::string_view input;
    CursorPosition expected;
  } cases[] = {
      {"\x1B[5;10H", {9, 4}},
      {"\x1B[5;10f", {9, 4}},
      {"\x1B[5;10H\x1B[H", {0, 0}},
      {"\x1B[;7H", {6, 0}},
      {"\x1B[12H", {0, 11}},
      {"\x1B[0;0H", {0, 0}},
      {"\x1B[99;999H", {79, 24}},
      {"\x1B[10;10H\x1B[3A", {9, 6}},
      {"\x1B[10;10H\x1B[A", {9, 8}},
      {"\x1B[10;10H\x1B[0A", {9, 8}},
      {"\x1B[10;10H\x1B[99A", {9, 0}},
      {"\x1B[10;10H\x1B[4B", {9, 13}},
      {"\x1B[10;10H\x1B[99B", {9, 24}},
      {"\x1B[10;10H\x1B[C", {10, 9}},
      {"\x1B[10;10H\x1B[99999C", {79, 9}},
      {"\x1B[10;10H\x1B[D", {8, 9}},
      {"\x1B[10;10H\x1B[99999D", {0, 9}},
      {"\x1B[3;4H\x1B[s\x1B[20;30H\x1B[u", {3, 2}},
      {"\x1B[20;30H\x1B[u", {0, 0}},  // nothing saved: home
      {"\x1B[3;4H\x1B[7h\x1B[2l", {3, 2}},
      {"abc\r", {0, 0}},
      {"abc\n", {3, 1}},
      {"\x1B[25;5H\n", {4, 24}},  // LF on the bottom row scrolls
  };
  for (const auto& c : cases) {
    Screen s;
    s.screen.Show(c.input);
    EXPECT_EQ(s.model().Cursor(), c.expected) << c.input.substr(1);
  }
}

TEST(LocalAnsiScreen, VideoModeSequencesAreAcceptedAndChangeNothing) {
  Screen s(10, 3);
  // Colour and cursor are first moved away from their defaults, so a mode sequence that reset
  // either would be noticed. Bright red is 4 + 8 = 12, and "2;2H" is {1, 1}.
  s.screen.Show("\x1B[1;31m\x1B[2;2H\x1B[7h\x1B[3l\x1B[1;2;3h");
  EXPECT_EQ(Rows(s.model()), (std::vector<std::string>(3, Pad("", 10))));
  EXPECT_EQ(s.model().Cursor(), (CursorPosition{1, 1}));
  EXPECT_EQ(s.model().Attribute(), Colour(12, 0));
}

TEST(LocalAnsiScreen, TextWrapsAtTheRightEdgeAndScrollsAtTheBottom) {
  Screen s(5, 3);
  // Fourteen characters fill all but the last of the 15 cells, which leaves the cursor on that
  // cell at {4, 2}. The model wraps as soon as the last column is written, so the next character
  // scrolls at once instead of waiting for the one after it.
  s.screen.Show("\x1B[44m0123456789ABCD");
  EXPECT_EQ(Rows(s.model()), (std::vector<std::string>{"01234", "56789", "ABCD "}));
  EXPECT_EQ(s.model().Cursor(), (CursorPosition{4, 2}));
  s.screen.Show("E");  // the last cell: the window scrolls
  EXPECT_EQ(Rows(s.model()), (std::vector<std::string>{"56789", "ABCDE", "     "}));
  EXPECT_EQ(s.model().Cursor(), (CursorPosition{0, 2}));
  // The line scrolled in is not painted in the current background.
  for (int column = 0; column < 5; ++column) {
    EXPECT_EQ(s.model().At(column, 2), Cell{}) << column;
    EXPECT_EQ(s.model().At(column, 1).attribute, Colour(7, 1)) << column;
  }
}

TEST(LocalAnsiScreen, LineFeedScrollsInABlackLine) {
  Screen s(4, 3);
  // The window scrolls twice: the line feed after "c" pushes out "a", and the one after "d" pushes
  // out "b". The last LF has no CR before it, so the cursor stays in column 1, right after the
  // "d".
  s.screen.Show("\x1B[1;33;41ma\r\nb\r\nc\r\nd\n");
  EXPECT_EQ(Rows(s.model()), (std::vector<std::string>{"c   ", "d   ", "    "}));
  EXPECT_EQ(s.model().Cursor(), (CursorPosition{1, 2}));
  for (int column = 0; column < 4; ++column) EXPECT_EQ(s.model().At(column, 2), Cell{}) << column;
  EXPECT_EQ(s.model().At(0, 1), (Cell{'d', Colour(14, 4)}));
  EXPECT_EQ(s.model().At(1, 1), (Cell{' ', Colour(7, 0)}));  // never written
}

TEST(LocalAnsiScreen, EraseInDisplayAndInLine) {
  // Three rows of letters on a 5 by 4 window, the cursor on the "h", the
  // colour green; erased is the range of cells (row by row) that must have
  // become green blanks.
  const struct {
    std::string_view erase;
    std::vector<std::string> rows;
    CursorPosition cursor;
    int erasedFrom, erasedTo;
  } cases[] = {
      {"\x1B[J", {"abcde", "fg   ", "     ", "     "}, {2, 1}, 7, 20},
      {"\x1B[0J", {"abcde", "fg   ", "     ", "     "}, {2, 1}, 7, 20},
      {"\x1B[1J", {"     ", "   ij", "klmno", "     "}, {2, 1}, 0, 8},
      {"\x1B[2J", {"     ", "     ", "     ", "     "}, {0, 0}, 0, 20},
      {"\x1B[3J", {"abcde", "fghij", "klmno", "     "}, {2, 1}, 0, 0},
      {"\x1B[K", {"abcde", "fg   ", "klmno", "     "}, {2, 1}, 7, 10},
      {"\x1B[0K", {"abcde", "fg   ", "klmno", "     "}, {2, 1}, 7, 10},
      {"\x1B[1K", {"abcde", "   ij", "klmno", "     "}, {2, 1}, 5, 8},
      {"\x1B[2K", {"abcde", "     ", "klmno", "     "}, {2, 1}, 5, 10},
      {"\x1B[5K", {"abcde", "fghij", "klmno", "     "}, {2, 1}, 0, 0},
      {"\x0C", {"     ", "     ", "     ", "     "}, {0, 0}, 0, 20},
  };
  for (const auto& c : cases) {
    Screen s(5, 4);
    // Fifteen letters fill three rows of five. The cursor then goes to cell 1 * 5 + 2 = 7, the
    // "h", and the background turns green only after the letters are written, so a green cell must
    // be an erased one.
    s.screen.Show("abcdefghijklmno\x1B[2;3H\x1B[42m");
    s.screen.Show(c.erase);
    EXPECT_EQ(Rows(s.model()), c.rows) << c.erase.substr(1);
    EXPECT_EQ(s.model().Cursor(), c.cursor) << c.erase.substr(1);
    // Cell i is column i % 5 of row i / 5. The ranges leave out erasedTo, and the erases up to the
    // cursor include its own cell, so "1J" covers 0 to 8. Equal bounds, as for "3J", mean that
    // nothing was erased.
    for (int i = 0; i < 20; ++i) {
      const bool erased = i >= c.erasedFrom && i < c.erasedTo;
      EXPECT_EQ(s.model().At(i % 5, i / 5).attribute, erased ? Colour(7, 2) : Colour(7, 0))
          << c.erase.substr(1) << " cell " << i;
    }
  }
}

// A sequence is given up at a byte that cannot belong to it, at a sixth parameter or at a sixth
// digit in one parameter. The bytes gathered so far, ESC included, then become glyphs and set no
// colour. In the five-parameter case 1 and 4 both brighten, 2 and 3 do nothing, and 31 gives red:
// 4 + 8 = 12.
TEST(LocalAnsiScreen, MalformedSequencesAreShownAsText) {
  const struct {
    std::string_view input;
    std::string_view row0;  // what the first row shows, before blanks
    CellAttribute attribute;
  } cases[] = {
      {"\x1B[31x", "\x1B[31x", Colour(7, 0)},                    // unknown final
      {"\x1B(B", "\x1B(B", Colour(7, 0)},                        // no "["
      {"\x1B[1;2;3;4;5;6m", "\x1B[1;2;3;4;5;6m", Colour(7, 0)},  // six parameters
      {"\x1B[1;2;3;4;31mZ", "Z", Colour(12, 0)},                 // five are fine
      {"\x1B[;;;;;m", "\x1B[;;;;;m", Colour(7, 0)},
      {"\x1B[123456m", "\x1B[123456m", Colour(7, 0)},  // six digits
      {"\x1B[00031m", "", Colour(4, 0)},               // five are fine
      {"\x1B[?7h", "\x1B[?7h", Colour(7, 0)},          // not numeric
      {"\x1B[1 m", "\x1B[1 m", Colour(7, 0)},
      {"\x1B[3\x1B[32mX", "\x1B[3X", Colour(2, 0)},  // a new ESC starts afresh
      {"\x1B\x1B[32mX", "\x1BX", Colour(2, 0)},
      {"\x1B[41m\x1B[9\x1B[0m", "\x1B[9", Colour(7, 0)},
  };
  for (const auto& c : cases) {
    Screen s(20, 2);
    s.screen.Show(c.input);
    EXPECT_EQ(s.model().RowText(0), Pad(c.row0, 20)) << c.input.substr(1);
    EXPECT_EQ(s.model().Attribute(), c.attribute) << c.input.substr(1);
  }
}

// CR and BEL each break off an open sequence. Its bytes are shown first, in the blue background
// set before, and then the control byte does its usual work: the CR and LF lead to the next row,
// where the Z lands, and the bell sounds its two tones.
TEST(LocalAnsiScreen, ShownSequenceBytesKeepTheCurrentColourAndControlBytesStillAct) {
  Screen s(20, 3);
  s.screen.Show("\x1B[44m\x1B[5\r\nZ\x1B[7");
  s.screen.Show("\a");
  EXPECT_EQ(Rows(s.model()),
            (std::vector<std::string>{Pad("\x1B[5", 20), Pad("Z\x1B[7", 20), Pad("", 20)}));
  EXPECT_EQ(s.model().At(0, 0), (Cell{'\x1B', Colour(7, 1)}));
  EXPECT_EQ(s.console.tones, (std::vector<std::pair<int, int>>{{400, 150}, {300, 100}}));
}

// The parser has to keep its state between calls to Show, here across a cut after ESC and another
// inside the number 32. Bold and green together give 2 + 8 = 10.
TEST(LocalAnsiScreen, SequenceSplitAcrossTextsIsCompleted) {
  Screen s(10, 2);
  s.screen.Show("\x1B");
  s.screen.Show("[1;3");
  s.screen.Show("2mX");
  EXPECT_EQ(s.model().At(0, 0), (Cell{'X', Colour(10, 0)}));
}

// The order inside Reset matters: the unfinished bytes are written while bright red is still
// current, and only then does the colour go back. After the A in column 0 come ESC, "[" and "4",
// which puts the "4" in column 3 with colour 4 + 8 = 12.
TEST(LocalAnsiScreen, ResetShowsAnUnfinishedSequenceAndRestoresWhiteOnBlack) {
  Screen s(10, 2);
  s.screen.Show("\x1B[1;31mA\x1B[4");
  s.screen.Reset();
  EXPECT_EQ(s.model().RowText(0), Pad("A\x1B[4", 10));
  EXPECT_EQ(s.model().At(3, 0), (Cell{'4', Colour(12, 0)}));
  EXPECT_EQ(s.model().Attribute(), Colour(7, 0));
  EXPECT_EQ(s.console.attributeResets, 1);
  s.screen.Show("B");
  EXPECT_EQ(s.model().At(4, 0), (Cell{'B', Colour(7, 0)}));
}

// The screen starts from the console's colours (yellow on blue after
// "color 1E", blinking bright white on red for 0xCF): the window, its clear,
// the lines scrolled in and Reset take them; SGR 0 is still white on black.
TEST(LocalAnsiScreen, StartsFromTheConsolesColours) {
  CellAttribute blinking = Colour(15, 4);
  blinking.blink = true;
  const struct {
    std::uint8_t pc;
    CellAttribute start;
  } cases[] = {{0x1E, Colour(14, 1)}, {0xCF, blinking}, {0x07, Colour(7, 0)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.pc));
    RecordingConsole console = MakeConsole(4, 3, false);
    console.startAttribute = c.pc;
    LocalAnsiScreen screen(console);
    const Cell blank{' ', c.start};
    EXPECT_EQ(screen.Model().Attribute(), c.start);
    EXPECT_EQ(screen.Model().At(3, 2), blank);
    EXPECT_EQ(ScreenCellOf(blank).attribute, c.pc);

    screen.Show("\x1B[0ma\x1B[1;32;45m");
    EXPECT_EQ(screen.Model().At(0, 0), (Cell{'a', Colour(7, 0)}));
    screen.ClearWindow();
    EXPECT_EQ(screen.Model().At(0, 0), (Cell{' ', Colour(10, 5)}));
    screen.Reset();
    EXPECT_EQ(screen.Model().Attribute(), c.start);
    screen.ClearWindow();
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 4; ++column) EXPECT_EQ(screen.Model().At(column, row), blank);
    }
    screen.Show("\x1B[0;31;42mb\r\nc\r\nd\r\n");
    for (int column = 0; column < 4; ++column) EXPECT_EQ(screen.Model().At(column, 2), blank);
    EXPECT_EQ(screen.Model().At(0, 1), (Cell{'d', Colour(4, 2)}));
  }
}

TEST(LocalAnsiScreen, BellSoundsTwoTonesAndShowsNothing) {
  for (const bool terminal : {false, true}) {
    Screen s(10, 2, terminal);
    s.screen.Show("a\ab\a");
    EXPECT_EQ(s.model().RowText(0), Pad("ab", 10));
    EXPECT_EQ(s.console.tones,
              (std::vector<std::pair<int, int>>{{400, 150}, {300, 100}, {400, 150}, {300, 100}}));
  }
}

TEST(LocalAnsiScreen, EveryOtherControlByteIsAGlyph) {
  Screen s(40, 2);
  // The length 10 is given because the text starts with a zero byte, at which a view made from the
  // bare literal would end. Backspace and tab are glyphs here as well, so ten bytes move the
  // cursor ten columns.
  s.screen.Show(std::string_view("\x00\x01\x08\x09\x0B\x0E\x1A\x7F\x9B\xFF", 10));
  EXPECT_EQ(s.model().RowText(0),
            Pad(std::string_view("\x00\x01\x08\x09\x0B\x0E\x1A\x7F\x9B\xFF", 10), 40));
  EXPECT_EQ(s.model().Cursor(), (CursorPosition{10, 0}));
}

TEST(LocalAnsiScreen, WindowClearedBringsTheModelHome) {
  Screen s(10, 3, true);
  s.screen.Show("\x1B[2;5Habc");
  s.screen.WindowCleared();
  EXPECT_EQ(Rows(s.model()), (std::vector<std::string>(3, Pad("", 10))));
  EXPECT_EQ(s.model().Cursor(), (CursorPosition{}));
  // Emptying the transcript leaves only what follows the clear. That "X" stands alone in it also
  // shows that no colour is sent, since white on black is taken as already set.
  s.console.transcript.clear();
  s.screen.Show("X");
  // The terminal's cursor is home already: no position is sent.
  EXPECT_EQ(s.console.transcript, "X");
}

// ---------------------------------------------------------------------------
// The renderer

TEST(LocalAnsiScreenRenderer, PlainOutputCarriesTheTextAlone) {
  Screen s(20, 3, false);
  // Colours, cursor moves and erases leave no trace in plain output, while CR and LF pass through.
  // The bell reaches the tones but not the text, and the hidden "pw" becomes two blanks, so its
  // letters do not show in a log.
  s.screen.Show(
      "\x1B[1;31mRed\x1B[0m plain\r\n\x1B[5;5H\x1B[KNext\n\x0C\x1B[2J\aEnd\x1B[8mpw\x1B[0m");
  s.screen.Reset();
  EXPECT_EQ(s.console.written, "Red plain\r\nNext\nEnd  ");
  EXPECT_EQ(s.console.controls, "");
  EXPECT_EQ(s.console.clears, 0);
}

TEST(LocalAnsiScreenRenderer, TerminalOutputPositionsAndColoursEachRun) {
  Screen s(80, 25, true);
  s.screen.Show("\x1B[2;3H\x1B[1;33;44mHi\x1B[0;37;40m!");
  // The colour goes out in full with a leading 0, so it does not depend on what the terminal had
  // before. No position precedes the "!", because writing "Hi" has already brought the terminal's
  // cursor there.
  EXPECT_EQ(s.console.transcript, "\x1B[2;3H\x1B[0;1;33;44mHi\x1B[0;37;40m!");
  EXPECT_EQ(s.console.written, "Hi!");
}

TEST(LocalAnsiScreenRenderer, TerminalScrollIsALineFeedInBlack) {
  Screen s(4, 2, true);
  s.screen.Show("\x1B[41mA\r\n\r\nB");
  // The first CR LF moves only the model's cursor and sends nothing by itself. The second one is
  // on the bottom row, so black is set before the line feed that scrolls, or the new line would be
  // filled with red. The colour is then sent again for the B. The opening position is needed
  // because the window was not reported as cleared, so the terminal's cursor is not known.
  EXPECT_EQ(s.console.transcript,
            "\x1B[1;1H\x1B[0;37;41mA"
            "\x1B[0;37;40m\x1B[2;1H\n"
            "\x1B[0;37;41mB");
}

// The host terminal as the renderer must drive it: a window of cells, a
// cursor with the deferred wrap of VT100-style terminals, an SGR attribute
// that erasing and scrolling fill with. It accepts only the sequences the
// renderer may build; anything else is a test failure.
class TerminalReplica {
 public:
  // The cells start as default blanks, which is also how the model looks after WindowCleared. The
  // two must begin alike for the comparison to mean anything.
  TerminalReplica(int columns, int rows)
      : columns_(columns), rows_(rows), cells_(static_cast<std::size_t>(columns * rows)) {}

  // Applies the console events from index next_ on.
  void Follow(const std::vector<RecordingConsole::Event>& events) {
    // next_ survives between calls, so the whole growing event list can be passed each time and an
    // event is applied only once. Events other than text and control, such as tones, are passed
    // over.
    for (; next_ < events.size(); ++next_) {
      const auto& e = events[next_];
      if (e.call == RecordingConsole::Call::kWrite) {
        for (const char ch : e.text) Glyph(static_cast<std::uint8_t>(ch));
      } else if (e.call == RecordingConsole::Call::kWriteControl) {
        Control(e.text);
      }
    }
  }

  const Cell& At(int column, int row) const { return cells_[Index(column, row)]; }
  CursorPosition Cursor() const { return {column_, row_}; }

 private:
  // Cells lie row by row, so a range of indexes can run over several rows. The erases from the
  // cursor to the end of the window and from its start to the cursor rely on this.
  std::size_t Index(int column, int row) const {
    return static_cast<std::size_t>(row * columns_ + column);
  }
  // The blank takes the current attribute, as on terminals that erase with the background colour.
  // It makes the order of colour and erase visible to the tests.
  Cell Blank() const { return Cell{' ', attribute_}; }

  void Glyph(std::uint8_t ch) {
    if (ch == '\r' || ch == '\n') ADD_FAILURE() << "a line end sent as text";
    // The wrap owed by the last glyph in the right column is carried out only now. On the bottom
    // row it scrolls, and the new line takes the current colour.
    if (pendingWrap_) {
      pendingWrap_ = false;
      column_ = 0;
      Down();
    }
    cells_[Index(column_, row_)] = Cell{ch, attribute_};
    if (column_ + 1 < columns_) {
      ++column_;
    } else {
      // The cursor stays on the last column until another glyph comes. The model has already moved
      // to the next row at this point, so the renderer must make up the difference by itself.
      pendingWrap_ = true;
    }
  }

  void Down() {
    if (row_ + 1 < rows_) {
      ++row_;
      return;
    }
    // Rows are copied from top to bottom, so a row is read before it is overwritten. With a single
    // row nothing is copied and that row is just blanked.
    for (int row = 0; row + 1 < rows_; ++row)
      for (int column = 0; column < columns_; ++column)
        cells_[Index(column, row)] = At(column, row + 1);
    for (int column = 0; column < columns_; ++column) cells_[Index(column, rows_ - 1)] = Blank();
  }

  void Fill(std::size_t from, std::size_t to) {
    // The range leaves out its end, and the cursor does not move, not even for a full erase.
    for (std::size_t i = from; i < to; ++i) cells_[i] = Blank();
  }

  // Reads a decimal number at s[i], advancing i; -1 when there is none.
  static int Number(std::string_view s, std::size_t& i) {
    // Starting at -1 tells a missing number from a real 0. For "12" the value goes from -1 to 1
    // and then to 12; the max keeps the -1 out of the sum.
    int value = -1;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      value = std::max(value, 0) * 10 + (s[i++] - '0');
    return value;
  }

  void Control(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
      // A line feed is accepted as control, not as text. It drops an owed wrap, so the terminal
      // goes down one row and not two, and it keeps the column.
      if (s[i] == '\n') {
        pendingWrap_ = false;
        Down();
        ++i;
        continue;
      }
      if (s.substr(i, 2) != "\x1B[") {
        ADD_FAILURE() << "unexpected control byte "
                      << static_cast<int>(static_cast<unsigned char>(s[i]));
        return;
      }
      // One control text may hold several sequences in a row, so the loop goes on after each final
      // byte. A sequence without digits gives the single parameter -1, which Apply turns down for
      // the finals it knows.
      i += 2;
      std::vector<int> p{Number(s, i)};
      while (i < s.size() && s[i] == ';') {
        ++i;
        p.push_back(Number(s, i));
      }
      if (i >= s.size()) {
        ADD_FAILURE() << "unfinished sequence";
        return;
      }
      const char finalByte = s[i++];
      if (!Apply(finalByte, p)) {
        ADD_FAILURE() << "a sequence the renderer does not build, final " << finalByte;
        return;
      }
    }
  }

  bool Apply(char finalByte, const std::vector<int>& p) {
    const auto size = p.size();
    const std::size_t here = Index(column_, row_);
    const std::size_t lineStart = Index(0, row_);
    switch (finalByte) {
      case 'H':
        // The position must be complete and inside the window. A real terminal would quietly pull
        // it back to the edge, and that would hide a wrong calculation in the renderer.
        if (size != 2 || p[0] < 1 || p[1] < 1 || p[0] > rows_ || p[1] > columns_) return false;
        row_ = p[0] - 1;
        column_ = p[1] - 1;
        pendingWrap_ = false;
        return true;
      case 'J':
      case 'K':
        if (size != 1 || p[0] < 0 || p[0] > 2) return false;
        if (finalByte == 'J' && p[0] == 0) Fill(here, cells_.size());
        // The cell under the cursor is part of this erase, hence here + 1.
        if (finalByte == 'J' && p[0] == 1) Fill(0, here + 1);
        // The cursor stays where it is, whereas the model goes home on a full erase. The renderer
        // therefore has to send the home position too.
        if (finalByte == 'J' && p[0] == 2) Fill(0, cells_.size());
        if (finalByte == 'K' && p[0] == 0)
          Fill(here, lineStart + static_cast<std::size_t>(columns_));
        if (finalByte == 'K' && p[0] == 1) Fill(lineStart, here + 1);
        if (finalByte == 'K' && p[0] == 2)
          Fill(lineStart, lineStart + static_cast<std::size_t>(columns_));
        return true;
      case 'm': return Sgr(p);
      default: return false;
    }
  }

  // The renderer's SGR: always a full one, starting with 0.
  bool Sgr(const std::vector<int>& p) {
    // ANSI digits carry red in bit 0 and blue in bit 2, PC numbers the other way round, so 1
    // becomes 4 and 3 becomes 6. Green and the symmetrical values 0, 2, 5 and 7 stay as they are.
    static constexpr int kPcColourOfAnsiDigit[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (p.empty() || p[0] != 0) return false;
    CellAttribute a;
    bool foreground = false, background = false;
    for (std::size_t k = 1; k < p.size(); ++k) {
      const int v = p[k];
      if (v == 1)
        a.foreground |= 8;
      else if (v == 5)
        a.blink = true;
      else if (v == 7)
        a.reverse = true;
      else if (v == 8)
        a.hidden = true;
      else if (v >= 30 && v <= 37) {
        // The bright bit from an earlier 1 is kept. For "0;1;33;44" the default 7 becomes 15, and
        // 33 then turns it into 8 + 6 = 14.
        a.foreground = (a.foreground & 8) | kPcColourOfAnsiDigit[v - 30];
        foreground = true;
      } else if (v >= 40 && v <= 47) {
        a.background = kPcColourOfAnsiDigit[v - 40];
        background = true;
      } else {
        return false;
      }
    }
    // After the 0 both colours must be named, or the host terminal's own default colours would
    // show. attribute_ changes only once the whole sequence has been accepted.
    if (!foreground || !background) return false;
    attribute_ = a;
    return true;
  }

  int columns_, rows_;
  std::vector<Cell> cells_;
  int column_ = 0, row_ = 0;
  bool pendingWrap_ = false;
  CellAttribute attribute_;
  std::size_t next_ = 0;
};

// What the terminal should show for a model cell: hidden glyphs as blanks.
Cell Shown(const Cell& cell) {
  // Only the character is replaced. The attribute keeps its hidden flag, so the comparison also
  // fails if the renderer leaves out the 8.
  return Cell{cell.attribute.hidden ? std::uint8_t{' '} : cell.character, cell.attribute};
}

// Feeds the texts to a terminal screen and checks after each that the
// replica shows what the model holds, cursor included.
void ExpectTerminalFollowsModel(int columns, int rows, const std::vector<std::string>& texts) {
  Screen s(columns, rows, true);
  // The window starts cleared by the console's own clear, as in a run.
  s.screen.WindowCleared();
  TerminalReplica terminal(columns, rows);
  for (std::size_t t = 0; t < texts.size(); ++t) {
    s.screen.Show(texts[t]);
    // The check runs after each text and not just at the end, so a failure names the first text
    // that went wrong before later output can cover it up.
    terminal.Follow(s.console.events);
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < columns; ++column) {
        ASSERT_EQ(terminal.At(column, row), Shown(s.model().At(column, row)))
            << "text " << t << " cell " << column << "," << row;
      }
    }
    // Catches a wrap left open: after a glyph in the last column the replica still stands there
    // while the model is on the next row, so the renderer has to send a position before Show
    // returns.
    ASSERT_EQ(terminal.Cursor(), s.model().Cursor()) << "text " << t;
  }
}

TEST(LocalAnsiScreenRenderer, TerminalFollowsTheModelThroughEveryEffect) {
  std::string everyByte;
  // Built in a loop because the zero byte would end a string made from a literal. The 256 bytes
  // are far more than the 60 cells of the window, so they also wrap and scroll many times.
  for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
  ExpectTerminalFollowsModel(
      12, 5,
      {"\x1B[1;33;44mHello, wide world of the door\r\n", "\x1B[5;12HX\x1B[41mY at the corner",
       "\x1B[3;4H\x1B[K\x1B[2;6H\x1B[1K\x1B[0J\x1B[s\x1B[1;1H\x1B[7mrev\x1B[27m\x1B[u\x1B["
       "8mhid\x1B[0m",
       "\x1B[44m\r\n\n\n\n\n\n", "\x1B[2Jnew\x1B[5;1H\x0C\x1B[4;4Habc\x1B[1J", everyByte, everyByte,
       // Each erase in a colour set just before it.
       "\x1B[45m\x1B[2;2H\x1B[K", "\x1B[46m\x1B[3;3H\x1B[1K", "\x1B[43m\x1B[2K", "\x1B[42m\x1B[0J",
       "\x1B[41m\x1B[1;1H\x1B[1J", "\x1B[44m\x0C", "\x1B[45m\x1B[2J", "\x1B[0m\x0C",
       "\x1B[?7h\x1B[1;2;3;4;5;6m\x1B[123456m\x1B(B\x1B[31x\x1B", "[32mafter",
       "\x1B[99;99H\x1B[5Dend"});
}

// The model holds a window whose cells are all alike as that one cell until
// a change makes two of them differ: clears and erases that cover the whole
// window, scrolls and glyphs that match the window, and what an earlier
// uneven window left behind must all come out as on the terminal.
TEST(LocalAnsiScreenRenderer, TerminalFollowsTheModelThroughWindowsOfOneCell) {
  const std::vector<std::string> texts = {
      "\x1B[44m\x0C",                             // all blue
      "\x1B[99;99H\r\n\r\n",                      // scrolled: black lines under blue
      "\x1B[0m\x1B[2J\n\n\n\n\n\n",                // all blank, scrolled
      "\x1B[1;1H\x1B[42m\x1B[0J",                  // erased from home: all green
      "\x1B[1;1H\x1B[42m  ",                       // glyphs like the window's cells
      "\x1B[99;99H\x1B[43m\x1B[1J",                // erased up to the last cell
      "abc\x1B[45m\x0C",                           // uneven, then all magenta again
      "\x1B[2;2H\x1B[45m\x1B[K\x1B[46m\x1B[1K",      // the same colour, then another
      "\x1B[2K\x1B[44m\x1B[1;1H\x1B[2Kz\x1B[1;1H\x1B[K", // whole lines
  };
  for (const auto& [columns, rows] : {std::pair{5, 3}, {1, 1}, {6, 1}, {1, 4}}) {
    SCOPED_TRACE(std::to_string(columns) + " by " + std::to_string(rows));
    ExpectTerminalFollowsModel(columns, rows, texts);
  }
}

TEST(LocalAnsiScreen, NoCellPastTheLastOneWhateverTheWindowHolds) {
  Screen s(4, 2);
  for (const std::string_view text : {"", "\x1B[41m\x0C", "ab"}) {
    s.screen.Show(text);
    EXPECT_EQ(s.model().At(3, 1).character, ' ') << text;
    EXPECT_EQ(s.model().At(4, 0).character, s.model().At(0, 1).character) << text;
    EXPECT_THROW((void)s.model().At(0, 2), std::out_of_range) << text;
    EXPECT_THROW((void)s.model().At(-1, 0), std::out_of_range) << text;
  }
}

TEST(LocalAnsiScreenRenderer, TerminalFollowsTheModelThroughRandomBytes) {
  // A fixed pseudo-random stream, weighted towards the bytes of sequences,
  // cut into texts of varying length so that sequences straddle texts.
  std::uint32_t state = 12345;
  // The fixed seed makes a failure repeatable. The low bits of such a generator repeat after short
  // periods, so eight of them are shifted away before the remainder is taken; the multiplication
  // wraps as unsigned arithmetic allows.
  const auto next = [&state](std::uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  static constexpr std::string_view kSequenceBytes = "0123456789;;;ABCDHfJKmsuhl?=x";
  static constexpr std::string_view kFinals = "ABCDHfJKmsuhl";
  static constexpr int kSgrValues[] = {0,  1,  4,  5,  7,  8,  27, 30, 31, 32, 33, 34,
                                       35, 36, 37, 40, 41, 42, 43, 44, 45, 46, 47, 99};
  const auto pickFrom = [&next](std::string_view choices) {
    return choices[next(static_cast<std::uint32_t>(choices.size()))];
  };
  std::vector<std::string> texts;
  for (int t = 0; t < 1000; ++t) {
    std::string text;
    const std::uint32_t length = next(30);
    for (std::uint32_t i = 0; i < length; ++i) {
      // Of 100 draws, 30 give a built sequence, 10 a lone ESC, 5 a "[", 15 a byte used in
      // sequences, 10 a line end, 2 a form feed and 28 any byte at all. The loose pieces produce
      // the broken sequences that the built ones would not.
      const std::uint32_t pick = next(100);
      if (pick < 30) {  // a sequence of the form, mostly
        const char finalByte = pickFrom(kFinals);
        text += "\x1B[";
        const std::uint32_t count = next(4);
        for (std::uint32_t k = 0; k < count; ++k) {
          if (k > 0) text += ';';
          // The semicolon is already written, so skipping the number leaves an empty parameter, as
          // in "1;;3".
          if (next(8) == 0) continue;  // empty
          // Numbers for the other finals run from 0 to 11, which goes beyond both sides of the 9
          // by 4 window and tests the limits on cursor moves.
          text += std::to_string(finalByte == 'm' ? kSgrValues[next(std::size(kSgrValues))]
                                                  : static_cast<int>(next(12)));
        }
        text += finalByte;
      } else if (pick < 40) {
        text += ESC;
      } else if (pick < 45) {
        text += '[';
      } else if (pick < 60) {
        text += pickFrom(kSequenceBytes);
      } else if (pick < 70) {
        text += pickFrom("\r\n");
      } else if (pick < 72) {
        text += '\x0C';
      } else {
        text += static_cast<char>(next(256));
      }
    }
    texts.push_back(text);
  }
  ExpectTerminalFollowsModel(9, 4, texts);
  // In a window of one cell each glyph lies in the last column of the last row, so it wraps and
  // scrolls at once.
  ExpectTerminalFollowsModel(1, 1, texts);
}

// Screen memory as a console has it: a window of cells that DrawCells
// writes; it counts the cells drawn and records where the cursor was put.
class ScreenMemoryReplica : public platform::ScreenMemory {
 public:
  ScreenMemoryReplica(int columns, int rows)
      : columns_(columns), rows_(rows), cells_(static_cast<std::size_t>(columns * rows)) {}

  void DrawCells(int column, int row, std::span<const platform::ScreenCell> cells) override {
    // ASSERT leaves DrawCells here, so a run outside the window fails the test and does not write
    // past cells_. The next check keeps a run from spilling over into the following row.
    ASSERT_TRUE(row >= 0 && row < rows_ && column >= 0) << "row " << row << " column " << column;
    ASSERT_LE(column + static_cast<int>(cells.size()), columns_) << "a run past the right edge";
    for (std::size_t i = 0; i < cells.size(); ++i)
      cells_[static_cast<std::size_t>(row * columns_ + column) + i] = cells[i];
    drawn += cells.size();
  }
  void PlaceCursor(int column, int row) override { cursor = CursorPosition{column, row}; }

  const platform::ScreenCell& At(int column, int row) const {
    return cells_[static_cast<std::size_t>(row * columns_ + column)];
  }

  std::size_t drawn = 0;  // cells drawn so far
  // Starts outside the window, so a screen that never places the cursor cannot match the model by
  // chance.
  CursorPosition cursor{-1, -1};

 private:
  int columns_, rows_;
  std::vector<platform::ScreenCell> cells_;
};

// A screen on a console with screen memory.
struct MemoryScreen {
  MemoryScreen(int columns, int rows)
      : memory(columns, rows), console(MakeConsole(columns, rows, false)) {
    // The console keeps the address of a member, so a MemoryScreen has to stay where it was built.
    console.screenMemory = &memory;
  }
  ScreenMemoryReplica memory;
  RecordingConsole console;
  // Made when asked for: the screen takes the console's screen memory as it
  // is made.
  LocalAnsiScreen& screen() {
    // Waiting for the first use lets a test still change the console, such as its terminal flag,
    // before the screen is made from it.
    if (!screen_) screen_ = std::make_unique<LocalAnsiScreen>(console);
    return *screen_;
  }

 private:
  std::unique_ptr<LocalAnsiScreen> screen_;
};

// The attribute byte holds the foreground in bits 0 to 3, the background in bits 4 to 6 and blink
// in bit 7. Blinking 4 on 2 is 0x80 + 0x20 + 0x04 = 0xA4. In the reversed 9 on 6 only the lower
// three bits change places: the foreground becomes 6 + 8 = 14, the background 1, together 0x1E.
TEST(LocalAnsiScreenMemory, CellsCarryTheirPcAttribute) {
  const struct {
    CellAttribute attribute;
    std::uint8_t character;
    platform::ScreenCell cell;
  } cases[] = {
      {CellAttribute{}, 'A', {'A', 0x07}},
      {Colour(14, 1), 'B', {'B', 0x1E}},
      {Colour(15, 7), 0xDA, {0xDA, 0x7F}},
      {Colour(0, 0), 0, {0, 0x00}},
      {CellAttribute{.foreground = 4, .background = 2, .blink = true}, 'b', {'b', 0xA4}},
      // Reverse swaps the colours; brightness and blink stay where they are.
      {CellAttribute{.foreground = 9, .background = 6, .reverse = true}, 'r', {'r', 0x1E}},
      {CellAttribute{.foreground = 3, .background = 0, .blink = true, .reverse = true},
       'r',
       {'r', 0xB0}},
      // Hidden: a blank in the attribute.
      {CellAttribute{.foreground = 2, .background = 5, .hidden = true}, 'h', {' ', 0x52}},
  };
  for (const auto& c : cases) {
    const platform::ScreenCell cell = ScreenCellOf(Cell{c.character, c.attribute});
    EXPECT_EQ(int{cell.character}, int{c.cell.character});
    EXPECT_EQ(int{cell.attribute}, int{c.cell.attribute}) << "character " << int{c.character};
  }
}

// Feeds the texts to a screen with screen memory and checks after each that
// screen memory holds the model's cells and the cursor is the model's, and
// that nothing went through the console's text or control.
void ExpectMemoryFollowsModel(int columns, int rows, const std::vector<std::string>& texts) {
  MemoryScreen s(columns, rows);
  // The clear draws the whole window once. Later calls draw just the changes, so cells that were
  // never drawn would not match the model.
  s.screen().ClearWindow();
  for (std::size_t t = 0; t < texts.size(); ++t) {
    s.screen().Show(texts[t]);
    const ScreenModel& model = s.screen().Model();
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < columns; ++column) {
        ASSERT_EQ(s.memory.At(column, row), ScreenCellOf(model.At(column, row)))
            << "text " << t << " cell " << column << "," << row;
      }
    }
    // Screen memory has no wrap to wait for, so the position must agree directly, even after a
    // glyph in the last column.
    ASSERT_EQ(s.memory.cursor, model.Cursor()) << "text " << t;
  }
  s.screen().Reset();
  EXPECT_EQ(s.console.written, "");
  EXPECT_EQ(s.console.controls, "");
  EXPECT_EQ(s.console.clears, 0);
  EXPECT_EQ(s.console.attributeResets, 0);
}

TEST(LocalAnsiScreenMemory, FollowsTheModelThroughEveryEffect) {
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
  ExpectMemoryFollowsModel(
      12, 5,
      {"\x1B[1;33;44mHello, wide world of the door\r\n", "\x1B[5;12HX\x1B[41mY at the corner",
       "\x1B[3;4H\x1B[K\x1B[2;6H\x1B[1K\x1B[0J\x1B[s\x1B[1;1H\x1B[7mrev\x1B[27m\x1B[u\x1B["
       "8mhid\x1B[0m",
       "\x1B[44m\r\n\n\n\n\n\n", "\x1B[2Jnew\x1B[5;1H\x0C\x1B[4;4Habc\x1B[1J", everyByte,
       "\x1B[5;31mblink\x1B[0m", "\x1B[45m\x0C", "\x1B[?7h\x1B(B\x1B[31x\x1B", "[32mafter",
       "\x1B[99;99H\x1B[5Dend"});
}

TEST(LocalAnsiScreenMemory, FollowsTheModelThroughRandomBytes) {
  std::uint32_t state = 777;
  const auto next = [&state](std::uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  // Bytes that occur several times here are drawn more often: ESC and "[" three times each, ";"
  // twice. Sequences therefore form often enough by chance.
  static constexpr std::string_view kBytes = "\x1B\x1B\x1B[[[;;0123456789ABCDHfJKmsu\r\n\x0C\x07x";
  std::vector<std::string> texts;
  for (int t = 0; t < 500; ++t) {
    std::string text;
    const std::uint32_t length = next(40);
    for (std::uint32_t i = 0; i < length; ++i) {
      text += next(3) == 0 ? static_cast<char>(next(256)) : kBytes[next(kBytes.size())];
    }
    texts.push_back(text);
  }
  ExpectMemoryFollowsModel(9, 4, texts);
  ExpectMemoryFollowsModel(1, 1, texts);
}

TEST(LocalAnsiScreenMemory, DrawsOnlyTheCellsThatChanged) {
  MemoryScreen s(20, 5);
  s.screen().ClearWindow();
  // 20 columns by 5 rows make 100 cells. The counts below build on that: three letters bring 103,
  // and the same letters again add none.
  EXPECT_EQ(s.memory.drawn, 100U);  // the whole window after a clear
  s.screen().Show("abc");
  EXPECT_EQ(s.memory.drawn, 103U);
  s.screen().Show("\x1B[1;1Habc");  // the same cells again: nothing to draw
  EXPECT_EQ(s.memory.drawn, 103U);
  EXPECT_EQ(s.memory.cursor, (CursorPosition{3, 0}));
  // The letter is the same and only its colour differs, which is enough for that one cell to be
  // drawn again: 104.
  s.screen().Show("\x1B[1;2H\x1B[31mb");
  EXPECT_EQ(s.memory.drawn, 104U);
}

TEST(LocalAnsiScreenMemory, TheTextBeforeABellIsDrawnBeforeItsTones) {
  MemoryScreen s(20, 5);
  s.screen().ClearWindow();
  s.screen().Show("ring\x07");
  // The four letters take columns 0 to 3, so the "g" is in column 3 and the cursor in column 4. A
  // single bell counts as two tones.
  EXPECT_EQ(s.memory.At(3, 0).character, 'g');
  EXPECT_EQ(s.memory.cursor, (CursorPosition{4, 0}));
  EXPECT_EQ(s.console.tones.size(), 2U);
}

// -D: the console's screen memory is left alone and the screen goes the way
// of a console without one, byte for byte.
TEST(LocalAnsiScreenMemory, NoDirectScreenWritesTakeTheTextPath) {
  const std::string text = "\x1B[1;33;44mHi\x1B[2;3Hthere\x1B[K\r\n\x0Cnext\x07";
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "plain");
    MemoryScreen s(20, 5);
    // Has to come before the first call of screen(), which makes the screen from the console as it
    // is then.
    s.console.terminal = terminal;
    Screen reference(20, 5, terminal);
    // Switched off before anything is shown, so even the first clear goes to the console. That
    // clear is the one counted below, and the replica must not have been drawn on at all.
    s.screen().SetDirectScreenWrites(false);
    for (LocalAnsiScreen* each : {&s.screen(), &reference.screen}) {
      each->ClearWindow();
      each->Show(text);
      each->Reset();
    }
    EXPECT_EQ(s.memory.drawn, 0U);
    EXPECT_EQ(s.console.events, reference.console.events);
    EXPECT_EQ(s.console.clears, 1);
  }
}

TEST(LocalAnsiScreenRenderer, NoInputByteReachesTheTerminalRaw) {
  // Whatever the input, controls are only the renderer's own sequences (the
  // replica fails on anything else), and text never carries a line end.
  std::string input;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) {
      input.push_back(static_cast<char>(b));
      // Added behind the byte, so the following one arrives inside an open sequence, as a possible
      // final byte; after the 11th steps it comes where a second parameter is expected.
      if (b % 7 == 0) input += "\x1B[";
      if (b % 11 == 0) input += "\x1B[1;";
    }
    // Tries sequences that real terminals obey: hiding the cursor, setting a title, asking for the
    // position, and an erase with the one-byte form 0x9B. The literal is split there because the
    // hex escape would otherwise swallow the "2".
    input +=
        "\x1B[2J\x1B[?25l\x1B]0;title\a\x1B[6n\x1B[1;31;44;5;7;8m\x9B"
        "2J";
  }
  Screen s(30, 6, true);
  TerminalReplica terminal(30, 6);
  s.screen.Show(input);
  terminal.Follow(s.console.events);
  EXPECT_EQ(s.console.written.find_first_of("\r\n"), std::string::npos);
  // The "2J" and the form feeds in the input have to be drawn by the renderer's own means, not
  // through the console's clear.
  EXPECT_EQ(s.console.clears, 0);
}

}  // namespace
}  // namespace kestravo
