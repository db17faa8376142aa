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
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/result.h"

namespace kestravo::platform {

struct WindowSize {
  int columns = 80;
  int rows = 25;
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
  // Puts the terminal's colours back to its defaults.
  virtual void ResetAttributes() = 0;
  // Pushes buffered text out; 101 (disk write error) once the host has
  // refused any write.
  virtual Result<void> Flush() = 0;
};

std::unique_ptr<Console> MakeHostConsole();

}  // namespace kestravo::platform
