// The text-code stage of the door text output: colour codes and session
// macros in texts that reach the caller and the local screen.
//
// Every text the door shows passes through TextCodeStage first. The
// program's own texts carry no codes; only outside text (a path, a name from
// a file) can bring one in. Three steps run in this order, each only when
// the text holds its introducer:
//
//   1. "|" colour codes          (only when the text holds a "|")
//   2. "@" macros                (only when the text holds an "@")
//   3. "@X" colour codes         (only when the text holds an "@")
//
// Text codes
// ==========
//
// "|" colour codes: "|" and exactly two decimal digits.
//
//   Code       Meaning
//   |00 - |07  foreground black, blue, green, cyan, red, magenta, brown,
//              light grey
//   |08 - |15  foreground dark grey, light blue, light green, light cyan,
//              light red, light magenta, yellow, white
//   |16 - |23  background black, blue, green, cyan, red, magenta, brown,
//              light grey
//   |24 - |31  the same backgrounds, with blinking text
//   |32 - |99  not colour codes: left in the text as they are
//
//   A foreground code keeps the current background (and its blinking); a
//   background code keeps the current foreground. "|" followed by anything
//   but two digits stays as it is.
//
// "@" macros: a name in upper case between two "@". Names are matched
// exactly; "@user@" or "@User@" are not macros.
//
//   Macro        Replaced by
//   @USER@       the caller's name
//   @FIRST@      the first word of the caller's name (leading blanks
//                skipped, up to the next blank)
//   @CITY@       the caller's location
//   @SECURITY@   the caller's security level
//   @CALLS@      the caller's number of calls
//   @TIMELEFT@   the caller's minutes left now (negative once overstayed)
//   @NODE@       the node number, 0 to 9
//   @BOARDNAME@  the name of the BBS
//   @SYSOP@      the system operator's name
//   @LOCATION@   the location of the BBS
//   @COMPUTER@   the name of the caller's computer type, from the board's
//                table of type names; empty when the caller's type is not
//                one of the table's 11 entries (0 to 10)
//   @DATE@       today's date as MM-DD-YY, e.g. 03-14-94
//   @TIME@       the time of day as HH:MM on the 24-hour clock, e.g. 21:07
//
//   Numbers are written in decimal without leading zeros. Any other name
//   between "@" characters stays as it is, and so does a lone "@". A
//   replaced value is taken as plain text: a "|" or "@" inside a caller's
//   name or a board's name is never read as a code.
//
// "@X" colour codes: "@X" (upper-case X) and exactly two hexadecimal
// digits, upper or lower case, forming a PC text attribute.
//
//   @Xbf         b: background digit, 0-7 the colour as for |16 - |23,
//                   8-F the same colour with blinking text
//                f: foreground digit, 0-7 the colour as for |00 - |07,
//                   8-F the bright forms as for |08 - |15
//                e.g. @X1F bright white on blue, @X07 light grey on black,
//                @XCE blinking yellow on red
//
//   "@X" followed by anything but two hexadecimal digits stays as it is.
//
// With ANSI output on, every colour code becomes one SGR sequence for the
// whole colour (foreground and background), the same sequence the door
// writes for a colour of its own, e.g. ESC[0;1;37;44m for @X1F. With ANSI
// output off, colour codes are removed from the text. Either way they set
// the current colour, which a later code that changes only one half builds
// on, in this text and in the texts after it.
//
// Each step works on the text the step before it left, from left to right,
// and never on its own output. So within one text every "|" code is done
// before any "@X" code: a "|" code builds on the colour that earlier texts
// and the "|" codes before it left, not on an "@X" code in the same text.
// And a "|" code taken out with ANSI output off can join the bytes around
// it: "@|01X1F" holds an "@X" code once "|01" is gone.
//
// A text is at most 255 bytes: a longer text is cut to 255 bytes on the way
// in, and each step that makes the text longer cuts its result to 255 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/records.h"
#include "platform/clock.h"

namespace kestravo {

// Everything the macros and colour codes read. The records are borrowed and
// must outlive the context.
struct TextCodeContext {
  bool AnsiEnabled = false;
  const DropFile& Drop;
  const SystemConfig& Config;
  int NodeNumber = 0;
  platform::TimeOfDay Now;
  platform::CalendarDate Today;
  std::int16_t MinutesLeft = 0;
};

// The colour the texts have set so far, kept by the caller from one text to
// the next. Values as for SetColour: foreground 0-15, plus 128 while text
// blinks; background 0-7. It starts as white on black.
struct TextCodeColourState {
  int foreground = 7;
  int background = 0;
};

// The text with its colour codes and macros expanded as the table above
// says; at most 255 bytes. Updates `colour` for every colour code met, also
// when the codes are removed. No host calls; a text with neither "|" nor
// "@" comes back unchanged.
std::string TextCodeStage(std::string_view text, const TextCodeContext& context,
                          TextCodeColourState& colour);

}  // namespace kestravo
