// The local console: the process's standard output (and standard error for
// reports of a stop).
//
// Text is code page 437 inside the program; the console translates it to
// the host's Unicode form on the way out and turns the DOS line end "\r\n"
// into the host's line end. Terminal control (clearing, colours, cursor
// moves, the bell) is written only when standard output is a terminal;
// redirected, the console carries the plain text alone. Text is buffered; a
// write the host refuses fails the console for good, and Flush is where that
// shows. A stream that is the caller's connection is never the console: text
// and reports then go to the other of the two streams, or nowhere. The
// interface exists so that tests can record what the console was shown.
//
// A console may also be screen memory (a Windows console's cell buffer): the
// local screen emulation then draws its cells there by position instead of
// sending terminal control, unless the run asked for no direct screen
// writes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/result.h"

namespace kestravo::platform {

struct WindowSize {
  int columns = 80;
  int rows = 25;
};

// One cell of screen memory: a code-page-437 character and a PC text
// attribute (bits 0-3 the foreground colour, bit 3 bright; bits 4-6 the
// background colour; bit 7 blink).
struct ScreenCell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;

  bool operator==(const ScreenCell&) const = default;
};

// The cells of a console's window, written by position: column 0, row 0 is
// the window's top left corner. Positions outside the window are not drawn.
class ScreenMemory {
 public:
  virtual ~ScreenMemory() = default;
  // Writes cells on one row, from a column on to the right; the cursor stays.
  virtual void DrawCells(int column, int row, std::span<const ScreenCell> cells) = 0;
  // Puts the cursor on a cell.
  virtual void PlaceCursor(int column, int row) = 0;
};

class Console {
 public:
  virtual ~Console() = default;
  // True when standard output is a terminal, so control sequences may be sent.
  virtual bool IsTerminal() = 0;
  // Shows code-page-437 text; a lone CR is dropped and CR LF becomes the host
  // line end. Nothing once the console has failed.
  virtual void Write(std::string_view cp437) = 0;
  // Sends terminal control bytes as they are; nothing when not a terminal.
  virtual void WriteControl(std::string_view control) = 0;
  // Clears the window and homes the cursor; nothing when not a terminal.
  virtual void ClearWindow() = 0;
  // Writes one report line (code page 437) to standard error.
  virtual void ReportStop(std::string_view cp437) = 0;
  // Names on standard error, in one line "kestravo: " + text, what the run
  // did instead of what was asked (a session file left out and why, a
  // device refused): text in the host's own encoding (paths as they are),
  // without the line end. Never on standard output: when standard error is
  // the caller's connection the line goes nowhere.
  virtual void Diagnose(std::string_view hostText) = 0;
  // Sounds a tone; the terminal bell where the host has no tone generator,
  // nothing when not a terminal.
  virtual void Tone(int hertz, int milliseconds) = 0;
  // The terminal's size, or 80 by 25 when it has none.
  virtual WindowSize Size() = 0;
  // Unbuffered writes, for -D.
  virtual void SetUnbuffered(bool unbuffered) = 0;
  // The caller's connection is inherited under this handle number (the
  // board named it with -H): from now on the console keeps off that
  // connection as well as off a socket on standard input.
  virtual void SetCallerHandle(std::uint64_t handle) = 0;
  // Puts the terminal's colours back to its defaults: those of StartAttribute
  // where the console has one.
  virtual void ResetAttributes() = 0;
  // Pushes buffered text out; 101 (disk write error) once the host has
  // refused any write.
  virtual Result<void> Flush() = 0;
  // The window's screen memory when standard output has one, or nullptr (a
  // terminal, a file, a pipe). Text written with Write continues below the
  // last row drawn there, and at the end of the run the cursor is left
  // below it.
  virtual ScreenMemory* DirectScreen() { return nullptr; }
  // The PC attribute the console's text had when the console was made (a
  // Windows console's colours, say yellow on blue after "color 1E"); white
  // on black where the console keeps no attribute (a terminal, a file). The
  // local screen starts from it: its clear and its blank lines take it.
  virtual std::uint8_t StartAttribute() { return 0x07; }
};

std::unique_ptr<Console> MakeHostConsole();

}  // namespace kestravo::platform
