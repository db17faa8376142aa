// The local ANSI screen: parser, screen model and renderer. The behaviour of
// every byte is described at the head of ansi_screen.h.
#include "door/ansi_screen.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "door/colour.h"

namespace kestravo {
namespace {

// A side outside the limits is pulled to the nearer one, so the model never takes an unusable size
// from the console.
int ClampSide(int side) {
  return std::clamp(side, LocalAnsiScreen::kMinSide, LocalAnsiScreen::kMaxSide);
}

// A PC attribute as the model's: bits 0-3 the foreground, 4-6 the
// background, 7 blink.
CellAttribute CellAttributeOfPc(std::uint8_t attribute) {
  CellAttribute a;
  // For example, 0x9E gives foreground 14, background 1 and blink on.
  a.foreground = attribute & 0x0F;
  a.background = (attribute >> 4) & 0x07;
  a.blink = (attribute & 0x80) != 0;
  return a;
}

// Size and start attribute are read once, while LocalAnsiScreen is constructed; nothing later in
// this code reads them again.
ScreenModel ModelOfWindow(platform::Console& console) {
  const platform::WindowSize size = console.Size();
  return ScreenModel(ClampSide(size.columns), ClampSide(size.rows),
                     CellAttributeOfPc(console.StartAttribute()));
}

// The PC colour of ANSI colour digit d (0-7).
int PcColourOfAnsiDigit(int d) {
  // The digits string holds at index c the ANSI digit of PC colour c, so the position found is the
  // inverse mapping. The digit must be 0-7.
  return static_cast<int>(kAnsiColourDigits.find(static_cast<char>('0' + d)));
}

// The ANSI colour digit of PC colour c (0-7).
char AnsiDigitOfPcColour(int c) { return kAnsiColourDigits[static_cast<std::size_t>(c & 7)]; }

// The letters that may end a sequence. Any other byte that is not a digit or a semicolon makes
// TakeParameter abandon the sequence and show it as text.
bool IsFinalLetter(std::uint8_t byte) {
  switch (byte) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'H':
    case 'f':
    case 'J':
    case 'K':
    case 'm':
    case 's':
    case 'u':
    case 'h':
    case 'l': return true;
    default: return false;
  }
}

// One full SGR sequence for an attribute: reset, then every property set.
std::string SgrSequence(const CellAttribute& a) {
  // Starting from a reset means the sequence needs no knowledge of what was in force before:
  // properties that are off are simply not named.
  std::string s = "\x1B[0";
  if ((a.foreground & 8) != 0) s += ";1";
  if (a.blink) s += ";5";
  if (a.reverse) s += ";7";
  if (a.hidden) s += ";8";
  s += ";3";
  // The digit comes from the low three bits only; the bright bit has already gone out as ";1".
  // Foreground 12 is thus sent as bright plus the digit of colour 4.
  s += AnsiDigitOfPcColour(a.foreground);
  s += ";4";
  s += AnsiDigitOfPcColour(a.background);
  s += 'm';
  return s;
}

constexpr std::uint8_t kBell = 7;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kFormFeed = 12;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kEscape = 27;

}  // namespace

platform::ScreenCell ScreenCellOf(const Cell& cell) {
  const CellAttribute& a = cell.attribute;
  int foreground = a.foreground & 15;
  int background = a.background & 7;
  // Reverse swaps the colours but leaves the bright bit with the foreground. Foreground 14 on
  // background 1 becomes 9 on 6, attribute 0x69, or 0xE9 with blink.
  if (a.reverse) {
    const int colour = foreground & 7;
    foreground = (foreground & 8) | background;
    background = colour;
  }
  const int attribute = foreground | (background << 4) | (a.blink ? 0x80 : 0);
  // A hidden character is drawn as a blank in its own attribute, so its background still shows.
  return platform::ScreenCell{a.hidden ? std::uint8_t{' '} : cell.character,
                              static_cast<std::uint8_t>(attribute)};
}

// ---------------------------------------------------------------------------
// ScreenModel

ScreenModel::ScreenModel(int columns, int rows, const CellAttribute& start)
    : columns_(std::max(columns, 1)),
      rows_(std::max(rows, 1)),
      start_(start),
      evenCell_{' ', start},
      attribute_(start) {}

std::size_t ScreenModel::CellCount() const {
  return static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
}

std::size_t ScreenModel::IndexOf(int column, int row) const {
  const std::size_t index = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
                            static_cast<std::size_t>(column);
  // The check is on the combined index alone, so callers must themselves keep the column below
  // columns_. MoveTo does this for the cursor.
  if (index >= CellCount()) throw std::out_of_range("ScreenModel: no such cell");
  return index;
}

const Cell& ScreenModel::At(int column, int row) const {
  const std::size_t index = IndexOf(column, row);
  // While even_ is set, evenCell_ stands for the whole window and cells_ may be empty or out of
  // date. The index is checked first, so a bad position throws in both states.
  return even_ ? evenCell_ : cells_[index];
}

// Leaves the one-cell form by writing evenCell_ into every cell. This must come before any write
// to cells_, and it replaces whatever an earlier uneven screen left there.
void ScreenModel::SetCellByCell() {
  if (!even_) return;
  cells_.assign(CellCount(), evenCell_);
  even_ = false;
}

Cell& ScreenModel::CellAt(int column, int row) {
  const std::size_t index = IndexOf(column, row);
  SetCellByCell();
  return cells_[index];
}

// Gives the stored characters as they are, including those whose attribute is hidden.
std::string ScreenModel::RowText(int row) const {
  std::string text;
  text.reserve(static_cast<std::size_t>(columns_));
  for (int column = 0; column < columns_; ++column)
    text.push_back(static_cast<char>(At(column, row).character));
  return text;
}

// Clamping here keeps the cursor inside the window, which Put and the erase methods rely on when
// they turn it into an index.
void ScreenModel::MoveTo(int column, int row) {
  cursor_.column = std::clamp(column, 0, columns_ - 1);
  cursor_.row = std::clamp(row, 0, rows_ - 1);
}

// Moves stop at the edges and do not wrap: 20 to the right from column 75 of 80 ends at column 79.
void ScreenModel::MoveBy(int columns, int rows) {
  MoveTo(cursor_.column + columns, cursor_.row + rows);
}

bool ScreenModel::Put(std::uint8_t character) {
  const Cell cell{character, attribute_};
  // On an even window, writing the very cell it is filled with changes nothing, so the one-cell
  // form is kept.
  if (!even_ || cell != evenCell_) CellAt(cursor_.column, cursor_.row) = cell;
  // The cursor wraps as soon as the last column is filled. In an 80 by 25 window, a character at
  // column 79 of row 24 leaves the cursor at column 0 of row 24 and returns true, because the
  // window scrolled.
  if (++cursor_.column < columns_) return false;
  cursor_.column = 0;
  return LineFeed();
}

// Keeps the column. The result tells the renderer whether the window scrolled or only the cursor
// moved.
bool ScreenModel::LineFeed() {
  if (cursor_.row + 1 < rows_) {
    ++cursor_.row;
    return false;
  }
  ScrollUp();
  return true;
}

void ScreenModel::ScrollUp() {
  // A window of blanks in the start attribute stays one.
  const Cell blank{' ', start_};
  if (even_ && evenCell_ == blank) return;
  SetCellByCell();
  const auto width = static_cast<std::ptrdiff_t>(columns_);
  // Moves every row up by one. The ranges overlap, which std::move allows here because the
  // destination begins before the source.
  std::move(cells_.begin() + width, cells_.end(), cells_.begin());
  // The line scrolled in is blank in the start attribute, whatever the
  // current one.
  std::fill(cells_.end() - width, cells_.end(), blank);
}

// Fills the half-open range from..to. Covering the whole window only switches to the one-cell
// form, without touching cells_.
void ScreenModel::Fill(int from, int to, const Cell& cell) {
  if (from == 0 && static_cast<std::size_t>(to) == CellCount()) {
    even_ = true;
    evenCell_ = cell;
    return;
  }
  if (from >= to || (even_ && cell == evenCell_)) return;
  SetCellByCell();
  std::fill(cells_.begin() + from, cells_.begin() + to, cell);
}

void ScreenModel::EraseInDisplay(int mode) {
  // At column 5 of row 2 in an 80-column window this is 165. Mode 0 erases from 165 to the end and
  // mode 1 from 0 through 165, so both include the cursor's cell.
  const int here = cursor_.row * columns_ + cursor_.column;
  // Erased cells take the current attribute, unlike a line scrolled in, which takes the start
  // attribute.
  const Cell blank{' ', attribute_};
  switch (mode) {
    case 0: Fill(here, columns_ * rows_, blank); break;
    case 1: Fill(0, here + 1, blank); break;
    case 2: Clear(); break;
    default: break;
  }
}

void ScreenModel::EraseInLine(int mode) {
  const int start = cursor_.row * columns_;
  const int here = start + cursor_.column;
  const Cell blank{' ', attribute_};
  switch (mode) {
    case 0: Fill(here, start + columns_, blank); break;
    case 1: Fill(start, here + 1, blank); break;
    case 2: Fill(start, start + columns_, blank); break;
    default: break;
  }
}

// Besides filling the window, this sends the cursor home, so erase mode 2 does so too; modes 0 and
// 1 leave it in place.
void ScreenModel::Clear() {
  Fill(0, columns_ * rows_, Cell{' ', attribute_});
  cursor_ = CursorPosition{};
}

// ---------------------------------------------------------------------------
// ScreenRenderer

ScreenRenderer::ScreenRenderer(platform::Console& console, const ScreenModel& model)
    : console_(console),
      model_(model),
      terminal_(console.IsTerminal()),
      memory_(console.DirectScreen()) {}

// Null selects output through the console. What drawn_ holds may not match the new target, so the
// next drawing sends every cell.
void ScreenRenderer::UseScreenMemory(platform::ScreenMemory* memory) {
  memory_ = memory;
  drawnKnown_ = false;
}

// Brings screen memory up to date by comparing the model with drawn_, the cells last sent. Needs
// memory_ to be set; PlaceCursor checks that.
void ScreenRenderer::DrawChangedCells() {
  const int columns = model_.Columns();
  const auto count = static_cast<std::size_t>(columns) * static_cast<std::size_t>(model_.Rows());
  if (drawn_.size() != count) {
    drawn_.assign(count, platform::ScreenCell{});
    drawnKnown_ = false;
  }
  std::vector<platform::ScreenCell> run;
  for (int row = 0; row < model_.Rows(); ++row) {
    const std::size_t rowStart = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns);
    int column = 0;
    while (column < columns) {
      const platform::ScreenCell cell = ScreenCellOf(model_.At(column, row));
      if (drawnKnown_ && drawn_[rowStart + static_cast<std::size_t>(column)] == cell) {
        ++column;
        continue;
      }
      const int first = column;
      run.clear();
      // Gathers neighbouring changed cells for one call and records them as drawn. With cells 3-5
      // and 9 of a row changed, DrawCells is called twice, at 3 with three cells and at 9 with
      // one. A run ends with its row at the latest.
      for (; column < columns; ++column) {
        const platform::ScreenCell next = ScreenCellOf(model_.At(column, row));
        platform::ScreenCell& shown = drawn_[rowStart + static_cast<std::size_t>(column)];
        if (drawnKnown_ && shown == next) break;
        run.push_back(next);
        shown = next;
      }
      memory_->DrawCells(first, row, run);
    }
  }
  drawnKnown_ = true;
}

// cursor_ is where the terminal's own cursor is believed to be, which may lag behind the model's.
// Terminal positions count from 1, so column 0 of row 24 is sent as 25;1.
void ScreenRenderer::MoveCursor(CursorPosition at) {
  if (cursorKnown_ && cursor_ == at) return;
  console_.WriteControl("\x1B[" + std::to_string(at.row + 1) + ";" + std::to_string(at.column + 1) +
                        "H");
  cursorKnown_ = true;
  cursor_ = at;
}

void ScreenRenderer::SetAttribute(const CellAttribute& attribute) {
  if (attributeKnown_ && attribute_ == attribute) return;
  console_.WriteControl(SgrSequence(attribute));
  attributeKnown_ = true;
  attribute_ = attribute;
}

void ScreenRenderer::Scroll() {
  // LF on the bottom row scrolls every terminal; the new line takes the
  // background in force, which must be the start attribute's.
  SetAttribute(model_.StartAttribute());
  MoveCursor(CursorPosition{0, model_.Rows() - 1});
  console_.WriteControl("\n");
  // Column 0 either way, whether or not the terminal adds a CR.
}

void ScreenRenderer::Character(std::uint8_t character, CursorPosition at,
                               const CellAttribute& attribute, bool scrolled) {
  if (memory_ != nullptr) return;  // drawn from the model
  const char glyph = attribute.hidden ? ' ' : static_cast<char>(character);
  // Output that is not a terminal gets the bare characters, with no cursor or colour sequences.
  if (!terminal_) {
    console_.Write(std::string_view(&glyph, 1));
    return;
  }
  // The model has already moved on when this runs, so the position and attribute are those the
  // caller saved before the character was put.
  MoveCursor(at);
  SetAttribute(attribute);
  console_.Write(std::string_view(&glyph, 1));
  if (at.column + 1 < model_.Columns()) {
    // The terminal advances by itself, so following the glyph here lets a run of text go out
    // without a cursor sequence before each character.
    ++cursor_.column;
  } else {
    // Terminals differ in when they wrap after the last column.
    cursorKnown_ = false;
  }
  if (scrolled) Scroll();
}

void ScreenRenderer::CarriageReturn() {
  // On a terminal the next output places the cursor itself.
  if (memory_ == nullptr && !terminal_) console_.Write("\r");
}

// On a terminal, a line feed that does not scroll sends nothing; the next output or PlaceCursor
// moves the cursor.
void ScreenRenderer::LineFeed(bool scrolled) {
  if (memory_ != nullptr) return;
  if (!terminal_) {
    console_.Write("\n");
  } else if (scrolled) {
    Scroll();
  }
}

void ScreenRenderer::EraseInDisplay(int mode) {
  if (memory_ != nullptr || !terminal_) return;
  switch (mode) {
    case 0:
    case 1:
      // The terminal erases relative to its own cursor, which may lag, and may fill with its
      // current colours, so both are brought to the model's first.
      MoveCursor(model_.Cursor());
      SetAttribute(model_.Attribute());
      console_.WriteControl(mode == 0 ? "\x1B[0J" : "\x1B[1J");
      break;
    case 2: Cleared(); break;
    default: break;
  }
}

void ScreenRenderer::EraseInLine(int mode) {
  // The range check also guards the kErase lookup, which is indexed by mode.
  if (memory_ != nullptr || !terminal_ || mode < 0 || mode > 2) return;
  MoveCursor(model_.Cursor());
  SetAttribute(model_.Attribute());
  static constexpr std::string_view kErase[] = {"\x1B[0K", "\x1B[1K", "\x1B[2K"};
  console_.WriteControl(kErase[mode]);
}

void ScreenRenderer::Cleared() {
  if (memory_ != nullptr || !terminal_) return;
  SetAttribute(model_.Attribute());
  // The cursor stays where it was; the next output places it.
  console_.WriteControl("\x1B[2J");
}

void ScreenRenderer::WindowCleared() {
  cursorKnown_ = terminal_;
  cursor_ = CursorPosition{};
  // What someone else's clear left in screen memory is not known here.
  drawnKnown_ = false;
}

void ScreenRenderer::Bell() {
  // The text before the tones is on the screen while they sound.
  if (memory_ != nullptr) PlaceCursor();
  console_.Tone(400, 150);
  console_.Tone(300, 100);
}

// Ends a batch of output. With screen memory this is where the model's changes reach the screen,
// so a caller that changes the model must finish with it.
void ScreenRenderer::PlaceCursor() {
  if (memory_ != nullptr) {
    DrawChangedCells();
    memory_->PlaceCursor(model_.Cursor().column, model_.Cursor().row);
  } else if (terminal_) {
    MoveCursor(model_.Cursor());
  }
}

void ScreenRenderer::ResetAttributes() {
  // Screen memory holds an attribute in every cell and has none in force.
  if (memory_ == nullptr) console_.ResetAttributes();
  // The next SetAttribute must send a full sequence, even for the attribute last sent.
  attributeKnown_ = false;
}

// ---------------------------------------------------------------------------
// LocalAnsiScreen

LocalAnsiScreen::LocalAnsiScreen(platform::Console& console)
    : console_(console), model_(ModelOfWindow(console)), renderer_(console, model_) {}

// If the console has no direct screen and gives null, output stays on the console.
void LocalAnsiScreen::SetDirectScreenWrites(bool direct) {
  renderer_.UseScreenMemory(direct ? console_.DirectScreen() : nullptr);
}

void LocalAnsiScreen::ClearWindow() {
  if (renderer_.DrawsScreenMemory()) {
    model_.Clear();
    // Marks the drawn cells as unknown, so that PlaceCursor redraws the whole window; it has to
    // come before that call.
    renderer_.WindowCleared();
    renderer_.PlaceCursor();
    return;
  }
  console_.ClearWindow();
  WindowCleared();
}

// Parser state outlasts the call, so a sequence may be split: ESC[3 in one call and 1m in the next
// act as ESC[31m.
void LocalAnsiScreen::Show(std::string_view cp437) {
  for (const char ch : cp437) Take(static_cast<std::uint8_t>(ch));
  renderer_.PlaceCursor();
}

void LocalAnsiScreen::Reset() {
  if (state_ != State::kText) {
    // An unfinished sequence is shown as text before the attribute is reset, so it appears in the
    // colours it arrived under.
    AbandonSequence();
    renderer_.PlaceCursor();
  }
  model_.SetAttribute(model_.StartAttribute());
  renderer_.ResetAttributes();
}

void LocalAnsiScreen::WindowCleared() {
  model_.Clear();
  renderer_.WindowCleared();
}

void LocalAnsiScreen::Take(std::uint8_t byte) {
  switch (state_) {
    case State::kText: TakeText(byte); break;
    case State::kEscape:
      if (byte == '[') {
        sequence_.push_back('[');
        state_ = State::kParameters;
        parameterCount_ = 0;
        digits_ = 0;
      } else {
        // An ESC not followed by [ is shown as a glyph, and the byte after it is then taken as
        // ordinary text, where another ESC starts a new sequence.
        AbandonSequence();
        TakeText(byte);
      }
      break;
    case State::kParameters: TakeParameter(byte); break;
  }
}

void LocalAnsiScreen::TakeText(std::uint8_t byte) {
  switch (byte) {
    case kEscape:
      state_ = State::kEscape;
      // The raw bytes are kept so that AbandonSequence can show them if the sequence turns out not
      // to be valid.
      sequence_.assign(1, static_cast<char>(kEscape));
      break;
    case kCarriageReturn:
      model_.CarriageReturn();
      renderer_.CarriageReturn();
      break;
    case kLineFeed: renderer_.LineFeed(model_.LineFeed()); break;
    case kFormFeed:
      model_.Clear();
      renderer_.Cleared();
      break;
    case kBell: renderer_.Bell(); break;
    default: PutGlyph(byte); break;
  }
}

void LocalAnsiScreen::BeginParameter() {
  // -1 marks a parameter without digits, which Parameter replaces by the command's default.
  // Callers make sure there is room for one more.
  parameters_[static_cast<std::size_t>(parameterCount_)] = -1;
  ++parameterCount_;
  digits_ = 0;
}

void LocalAnsiScreen::TakeParameter(std::uint8_t byte) {
  if (byte >= '0' && byte <= '9') {
    if (parameterCount_ == 0) BeginParameter();
    // The limit bounds the value, and leading zeros count towards it. One digit too many turns the
    // whole sequence into text.
    if (digits_ == kMaxDigits) {
      AbandonSequence();
      TakeText(byte);
      return;
    }
    int& value = parameters_[static_cast<std::size_t>(parameterCount_ - 1)];
    // The first digit replaces the -1 mark: for 25 the value goes from -1 to 2 to 25.
    value = std::max(value, 0) * 10 + (byte - '0');
    ++digits_;
    sequence_.push_back(static_cast<char>(byte));
  } else if (byte == ';') {
    if (parameterCount_ == 0) BeginParameter();  // the first one, empty
    if (parameterCount_ == kMaxParameters) {
      AbandonSequence();
      TakeText(byte);
      return;
    }
    // Opens the parameter after the semicolon, even if no digit follows. ESC[;5H has an empty row
    // and column 5; ESC[1;m ends in an empty parameter, which resets the attribute again.
    BeginParameter();
    sequence_.push_back(';');
  } else if (IsFinalLetter(byte)) {
    state_ = State::kText;
    sequence_.clear();
    Execute(byte);
  } else {
    AbandonSequence();
    TakeText(byte);
  }
}

void LocalAnsiScreen::AbandonSequence() {
  // The text is taken out and the state reset before any glyph is put. The byte that broke the
  // sequence is not part of it; callers pass that to TakeText.
  const std::string taken = std::move(sequence_);
  sequence_.clear();
  state_ = State::kText;
  // PutGlyph and not Take, since the ESC would otherwise begin the same sequence again.
  for (const char ch : taken) PutGlyph(static_cast<std::uint8_t>(ch));
}

void LocalAnsiScreen::PutGlyph(std::uint8_t byte) {
  // Position and attribute are read before Put, which moves the cursor and may scroll.
  const CursorPosition at = model_.Cursor();
  const CellAttribute attribute = model_.Attribute();
  const bool scrolled = model_.Put(byte);
  renderer_.Character(byte, at, attribute, scrolled);
}

int LocalAnsiScreen::Parameter(int i, int fallback) const {
  if (i >= parameterCount_) return fallback;
  const int value = parameters_[static_cast<std::size_t>(i)];
  return value < 0 ? fallback : value;
}

// A distance or position of 0 counts as 1, so ESC[0A moves up one row.
int LocalAnsiScreen::Count(int i) const { return std::max(Parameter(i, 1), 1); }

// Cursor moves change only the model; the renderer catches up at the next output. Erasures change
// the model first and then the renderer, which reads the model's cursor and attribute.
void LocalAnsiScreen::Execute(std::uint8_t finalByte) {
  switch (finalByte) {
    case 'A': model_.MoveBy(0, -Count(0)); break;
    case 'B': model_.MoveBy(0, Count(0)); break;
    case 'C': model_.MoveBy(Count(0), 0); break;
    case 'D': model_.MoveBy(-Count(0), 0); break;
    case 'H':
    // The row comes first and both count from 1: ESC[5;10H goes to row 4, column 9.
    case 'f': model_.MoveTo(Count(1) - 1, Count(0) - 1); break;
    case 'J': {
      const int mode = Parameter(0, 0);
      model_.EraseInDisplay(mode);
      renderer_.EraseInDisplay(mode);
      break;
    }
    case 'K': {
      const int mode = Parameter(0, 0);
      model_.EraseInLine(mode);
      renderer_.EraseInLine(mode);
      break;
    }
    case 'm': SelectGraphicRendition(); break;
    case 's': model_.SaveCursor(); break;
    case 'u': model_.RestoreCursor(); break;
    default: break;  // h and l: no video modes to switch
  }
}

void LocalAnsiScreen::SelectGraphicRendition() {
  // Values apply from left to right on top of the current attribute, so a 0 undoes only what
  // stands before it.
  CellAttribute a = model_.Attribute();
  const int count = std::max(parameterCount_, 1);  // ESC[m is ESC[0m
  for (int i = 0; i < count; ++i) {
    const int value = Parameter(i, 0);
    if (value == 0) {
      a = CellAttribute{};
    } else if (value == 1 || value == 4) {
      a.foreground |= 8;
    } else if (value == 5 || value == 6) {
      a.blink = true;
    } else if (value == 7) {
      a.reverse = true;
    } else if (value == 8) {
      a.hidden = true;
    } else if (value == 27) {
      a.reverse = false;
    } else if (value >= 30 && value <= 37) {
      // Keeps the bright bit, so ESC[1;31m and ESC[31;1m give the same colour.
      a.foreground = (a.foreground & 8) | PcColourOfAnsiDigit(value - 30);
    } else if (value >= 40 && value <= 47) {
      a.background = PcColourOfAnsiDigit(value - 40);
    }
  }
  model_.SetAttribute(a);
}

}  // namespace kestravo
