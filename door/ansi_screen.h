// The local ANSI screen: what the door's text output shows on the local
// console, interpreted the way a caller's ANSI terminal would.
//
// Three pieces. A parser takes the text byte by byte and recognises exactly
// one form of control sequence: ESC "[", up to five parameters separated by
// ";" (each empty or one to five decimal digits), and one final letter of
// A B C D H f J K m s u h l. A ScreenModel holds the window as the caller's
// terminal would have it: a grid of cells (a code-page-437 character and its
// attribute), the cursor, the saved cursor and the current attribute. A
// renderer re-issues each change of the model on the platform console.
//
// What the bytes do:
//   ESC[nA ESC[nB ESC[nC ESC[nD  cursor up, down, right, left by n (missing
//                                or 0 counts as 1), stopping at the edges.
//   ESC[r;cH ESC[r;cf            cursor to row r, column c, counted from 1
//                                (missing or 0 counts as 1), clamped into the
//                                window.
//   ESC[nJ                       erase in display: 0 (default) cursor to end,
//                                1 start to cursor, 2 all of it and the cursor
//                                home, as BBS terminals do; other n nothing.
//   ESC[nK                       erase in line: 0 (default) cursor to end of
//                                line, 1 start of line to cursor, 2 the line;
//                                other n nothing. Erasing never moves the
//                                cursor (except J 2) and fills with blanks in
//                                the current attribute.
//   ESC[...m                     SGR, each parameter in turn (none, or an
//                                empty one, counts as 0): 0 white on black
//                                with no blink, reverse or hidden; 1 and 4
//                                bright; 5 and 6 blink; 7 reverse; 8 hidden;
//                                27 reverse off; 30-37 foreground, keeping
//                                brightness; 40-47 background; the colour
//                                digit goes to a PC colour through
//                                kAnsiColourDigits; any other value is ignored.
//   ESC[s ESC[u                  save and restore the cursor position (the
//                                saved position starts at home).
//   ESC[...h ESC[...l            the DOS video modes and line wrap: accepted
//                                and ignored, since a host terminal has no
//                                video modes to switch and the window always
//                                wraps.
//   Parameters a final letter does not use are accepted and ignored.
//   FF (12)                      the window blanked in the current attribute,
//                                cursor home.
//   BEL (7)                      Console::Tone(400, 150) and Tone(300, 100).
//   CR (13)                      cursor to column 1.
//   LF (10)                      cursor down one row, column kept; on the
//                                bottom row the window scrolls up one line.
//   any other byte               its glyph at the cursor in the current
//                                attribute (NUL, TAB, BS and the rest of the
//                                control bytes included); the cursor moves
//                                right, and from the last column to column 1
//                                of the next row, scrolling on the bottom row.
// A line scrolled in, by LF or by a wrap, is blank in the screen's start
// attribute: it is never painted in the current background.
//
// The start attribute is the console's colours found at the start
// (Console::StartAttribute: white on black on a terminal, the window's own
// colours on a Windows console). The window starts blank in it with it as
// the current attribute, Reset goes back to it, and its blank lines take
// it: so the clear at the start fills the window with the colours the
// console's own text is then drawn in. SGR 0 is white on black, as on the
// caller's terminal.
//
// A sequence that does not fit the form is shown, not obeyed. Once a byte
// cannot continue the sequence (ESC followed by anything but "[", a sixth
// parameter, a sixth digit in a parameter, any byte other than a digit, ";"
// or one of the final letters), the bytes taken so far (the ESC, the "[" and
// the parameter characters) are written as ordinary glyphs in the current
// attribute, the ESC as its glyph, and the byte that did not fit is then
// taken afresh: an ordinary glyph, CR, LF, FF, BEL, or the ESC of a new
// sequence. A sequence left unfinished at the end of a text continues with
// the next text; Reset shows it as glyphs.
//
// The renderer. On a terminal it keeps the window in step with the model
// using only sequences it builds itself: absolute cursor positions, one full
// SGR for the attribute of each run of glyphs, the erase sequences in line
// and in display, and LF on the bottom row for a scroll. Glyphs go through
// Console::Write one code-page-437 byte at a time, so the console translates
// them; no byte of the input ever reaches Console::WriteControl. The cursor
// is placed where the model has it at the end of every Show. Not on a
// terminal it writes the plain text alone: the glyphs, and CR and LF as the
// console's line ends; sequences, cursor moves, erasing, FF and wrapping
// produce no bytes (tones are left to the console, which sounds none there).
// In both cases a hidden glyph is written as a blank, so hidden text stays
// hidden on consoles without concealed text and in redirected output.
//
// On a console with screen memory (Console::DirectScreen), while direct
// screen writes are on (the default; -D turns them off), the renderer sends
// no text and no control at all: at the end of every Show, before a tone and
// when the screen clears the window, it draws the cells of the model that
// differ from what it drew last (all of them after a clear), and puts the
// cursor where the model has it. A cell is drawn as its code-page-437
// character (a hidden one as a blank) in the PC attribute of its colours:
// the foreground 0-15, the background 0-7 and the blink bit; reverse
// swaps the colour bits of foreground and background, brightness and blink
// staying where they are.
//
// The model assumes the window is its own and that the cursor starts at home,
// which holds when the window was just cleared; WindowCleared brings the model
// back in step after someone else cleared the window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace kestravo {

// How a cell is drawn. Foreground 0-15 (bit 3 bright), background 0-7, PC
// colour numbers.
struct CellAttribute {
  int foreground = 7;
  int background = 0;
  bool blink = false;
  bool reverse = false;
  bool hidden = false;

  bool operator==(const CellAttribute&) const = default;
};

struct Cell {
  std::uint8_t character = ' ';
  CellAttribute attribute;

  bool operator==(const Cell&) const = default;
};

// A cell as screen memory shows it; see the head of this file.
platform::ScreenCell ScreenCellOf(const Cell& cell);

// A cell position counted from 0: column 0 is the left edge, row 0 the top.
struct CursorPosition {
  int column = 0;
  int row = 0;

  bool operator==(const CursorPosition&) const = default;
};

// The window as the caller's terminal would have it. Every operation keeps
// the cursor inside the window.
class ScreenModel {
 public:
  // A blank window in the start attribute (white on black unless given),
  // which is also the current attribute; cursor home. Sizes below 1 count
  // as 1.
  ScreenModel(int columns, int rows, const CellAttribute& start = CellAttribute{});

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  // The cell at a position inside the window; std::out_of_range past its
  // last cell.
  const Cell& At(int column, int row) const;
  // The characters of one row, as code page 437.
  std::string RowText(int row) const;
  CursorPosition Cursor() const { return cursor_; }
  CursorPosition SavedCursor() const { return saved_; }
  const CellAttribute& Attribute() const { return attribute_; }
  // The attribute of the window at its start and of every line scrolled in.
  const CellAttribute& StartAttribute() const { return start_; }

  void SetAttribute(const CellAttribute& attribute) { attribute_ = attribute; }
  // Moves the cursor, clamped into the window.
  void MoveTo(int column, int row);
  void MoveBy(int columns, int rows);
  void SaveCursor() { saved_ = cursor_; }
  void RestoreCursor() { cursor_ = saved_; }

  // Writes a character at the cursor in the current attribute and advances
  // the cursor, wrapping to the next row. True when that scrolled the window.
  bool Put(std::uint8_t character);
  void CarriageReturn() { cursor_.column = 0; }
  // Moves the cursor down a row. True when that scrolled the window.
  bool LineFeed();
  // Erase in display (0, 1, 2) and erase in line (0, 1, 2) as described at
  // the head of this file; other modes change nothing.
  void EraseInDisplay(int mode);
  void EraseInLine(int mode);
  // Blanks the window in the current attribute and homes the cursor.
  void Clear();

 private:
  // The index of a position, checked against the window's cell count.
  std::size_t IndexOf(int column, int row) const;
  std::size_t CellCount() const;
  // The cell array made to hold the window cell by cell.
  void SetCellByCell();
  Cell& CellAt(int column, int row);
  void Fill(int from, int to, const Cell& cell);  // cell indexes [from, to)
  void ScrollUp();

  int columns_;
  int rows_;
  CellAttribute start_;
  // A window whose cells are all alike is held as that one cell (even_),
  // and the array is made only when a change makes two cells differ: a
  // session that shows nothing on the local screen, or only clears it, never
  // touches the memory of a whole window (80 by 25 cells are 32 KB). Once
  // made, the array is kept for the next time the window is uneven.
  bool even_ = true;
  Cell evenCell_;
  std::vector<Cell> cells_;  // the window, row by row, while !even_
  CursorPosition cursor_;
  CursorPosition saved_;
  CellAttribute attribute_;
};

// Re-issues the changes of a ScreenModel on a console; see the head of this
// file. Each call reports a change the model has just made.
class ScreenRenderer {
 public:
  // Renders model, which must outlive the renderer, on console.
  ScreenRenderer(platform::Console& console, const ScreenModel& model);

  // A character was written at a position in an attribute; scrolled when
  // the write wrapped on the bottom row and so scrolled the model.
  void Character(std::uint8_t character, CursorPosition at, const CellAttribute& attribute,
                 bool scrolled);
  void CarriageReturn();
  // A line feed; scrolled when it scrolled the model.
  void LineFeed(bool scrolled);
  // The model erased in display or in line at its cursor, in its attribute.
  void EraseInDisplay(int mode);
  void EraseInLine(int mode);
  // The model was blanked and its cursor homed (FF).
  void Cleared();
  // Someone else cleared the window and homed the cursor.
  void WindowCleared();
  // The two tones of a BEL.
  void Bell();
  // Puts the terminal's cursor where the model has it; with screen memory,
  // draws the cells that changed first.
  void PlaceCursor();
  // The console's colours back to their defaults.
  void ResetAttributes();
  // Draws into screen memory (nullptr: through the console's text). The
  // window is then taken as unknown: the next drawing draws every cell.
  void UseScreenMemory(platform::ScreenMemory* memory);
  bool DrawsScreenMemory() const { return memory_ != nullptr; }

 private:
  void MoveCursor(CursorPosition at);
  void SetAttribute(const CellAttribute& attribute);
  void Scroll();
  // Draws every cell of the model that differs from what screen memory
  // shows, in runs along the rows.
  void DrawChangedCells();

  platform::Console& console_;
  const ScreenModel& model_;
  const bool terminal_;
  platform::ScreenMemory* memory_ = nullptr;
  // What screen memory shows, row by row, when drawnKnown_.
  std::vector<platform::ScreenCell> drawn_;
  bool drawnKnown_ = false;
  // What the terminal is known to show: the cursor is unknown before the
  // first output and after a write in the last column (terminals differ in
  // when they wrap); the attribute is unknown before the first SGR and after
  // a reset.
  bool cursorKnown_ = false;
  CursorPosition cursor_;
  bool attributeKnown_ = false;
  CellAttribute attribute_;
};

// The local console's ANSI screen emulation.
class LocalAnsiScreen {
 public:
  // A screen the size of the console's window (each side clamped to
  // kMinSide..kMaxSide), blank in the console's start attribute, cursor
  // home.
  explicit LocalAnsiScreen(platform::Console& console);
  LocalAnsiScreen(const LocalAnsiScreen&) = delete;
  LocalAnsiScreen& operator=(const LocalAnsiScreen&) = delete;

  // Interprets the bytes of a code-page-437 text, first to last.
  void Show(std::string_view cp437);
  const ScreenModel& Model() const { return model_; }
  // Shows an unfinished sequence as glyphs, sets the attribute back to the
  // start attribute and puts the console's colours back to their defaults.
  void Reset();
  // The window was cleared and the cursor homed by someone else (the
  // console's own clear): the model follows; nothing is sent.
  void WindowCleared();
  // Clears the window and homes the cursor: with screen memory by drawing
  // the cleared model, otherwise through the console's own clear.
  void ClearWindow();
  // Direct screen writes on (the start value) or off (-D): on, the screen
  // draws into the console's screen memory when it has one.
  void SetDirectScreenWrites(bool direct);

  static constexpr int kMinSide = 1;
  static constexpr int kMaxSide = 500;
  // The limits of the sequence form.
  static constexpr int kMaxParameters = 5;
  static constexpr int kMaxDigits = 5;

 private:
  enum class State { kText, kEscape, kParameters };

  void BeginParameter();
  void Take(std::uint8_t byte);
  void TakeText(std::uint8_t byte);
  void TakeParameter(std::uint8_t byte);
  // Shows the bytes of the sequence taken so far as glyphs, back to text.
  void AbandonSequence();
  void Execute(std::uint8_t finalByte);
  void SelectGraphicRendition();
  // Parameter i, or fallback when it is missing or empty.
  int Parameter(int i, int fallback) const;
  // Parameter i as a count: missing, empty or 0 counts as 1.
  int Count(int i) const;
  void PutGlyph(std::uint8_t byte);

  platform::Console& console_;
  ScreenModel model_;
  ScreenRenderer renderer_;
  State state_ = State::kText;
  std::string sequence_;                          // the bytes of the sequence taken so far
  std::array<int, kMaxParameters> parameters_{};  // -1: empty
  int parameterCount_ = 0;                        // parameters begun
  int digits_ = 0;                                // digits in the current parameter
};

}  // namespace kestravo
