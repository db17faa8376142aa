// Door text output: a text shown to the caller and on the local screen at
// once.
//
// Before each text the caller's carrier is checked; the text then passes the
// text-code stage (colour codes and session macros), goes byte by byte to
// the caller unless the session is local, and is shown locally through the
// ANSI screen emulation. A text is at most 255 bytes; whatever would make it
// longer is cut.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/ansi_screen.h"
#include "door/connection.h"
#include "door/session.h"
#include "door/text_codes.h"
#include "door/text_length.h"
#include "platform/host.h"
#include "platform/signals.h"

namespace kestravo {

class DoorOutput {
 public:
  DoorOutput(platform::Host& host, Session& session, CallerConnection& connection,
             LocalAnsiScreen& screen)
      : host_(host), session_(session), connection_(connection), screen_(screen) {}

  // The text followed by CR LF (cut to 255 bytes).
  void WriteLine(std::string_view text);
  // The text alone. An empty text shows and sends nothing.
  void WriteText(std::string_view text);
  // CR LF alone.
  void NewLine();
  // "ESC[<fg>;<bg>m" to both screens; nothing at all when ANSI is off.
  void SetColour(int foreground, int background);
  // The text through the local ANSI screen emulation only.
  void ShowLocal(std::string_view text);
  // "\x1B[2J" to the caller unless local, then the local window cleared.
  void ClearScreens();

  // Ends the run when an interrupt or termination request has arrived.
  void CheckStopRequest();
  // The exit code of a run whose wait was given up for a request from
  // outside: the stop request's, else (a hangup) a lost carrier's, reported
  // as one.
  int EndOfGivenUpWait();

 private:
  void Show(std::string text, bool lineEnd);
  void CheckCarrier();

  platform::Host& host_;
  Session& session_;
  CallerConnection& connection_;
  LocalAnsiScreen& screen_;
  TextCodeColourState colours_;
};

}  // namespace kestravo
