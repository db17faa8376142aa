// The text-code stage: "|" colour codes, "@" macros and "@X" colour codes.
#include "door/text_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "door/records.h"
#include "tools/bbs_home/bbs_home.h"

namespace kestravo {
namespace {

struct Case {
  std::string text;
  std::string expected;
};

// The records are built by the fixture writer from named fields, so the
// macros are checked against field descriptions kept apart from the
// program's own offsets.
class TextCodeTest : public ::testing::Test {
 protected:
  TextCodeTest() {
    dropFields_.UserName = "JANE DOE";
    dropFields_.UserLocation = "SPRINGFIELD, IL";
    dropFields_.SecurityLevel = 20;
    dropFields_.CallCount = 1057;
    dropFields_.UserComputerType = 3;
    dropFields_.MinutesLeft = 45;  // the minutes at start, not the minutes now
    dropFields_.BbsNode = 2;       // the BBS's own figure, not the node's
    configFields_.BoardName = "THE KESTREL'S NEST";
    configFields_.SysopName = "ROSA ALVAREZ";
    configFields_.BbsLocation = "DULUTH, MN";
    // Types count from 0, so type 3 is "Amiga" and the eleven names cover 0 to 10.
    configFields_.ComputerTypeNames = {"IBM PC/XT",  "IBM PC/AT 286", "386/486 PC",   "Amiga",
                                       "Atari ST",   "Macintosh",     "Commodore 64", "Apple II",
                                       "Archimedes", "Unix Box",      "NeXTstation"};
    Rebuild();
  }

  // Copies freshly built bytes over both records. A change to dropFields_ or configFields_ has no
  // effect on Expand until this has run.
  void Rebuild() {
    const fixture::Bytes drop = fixture::BuildDropFile(dropFields_);
    std::copy(drop.begin(), drop.end(), drop_.Bytes().begin());
    const fixture::Bytes config = fixture::BuildSystemConfig(configFields_);
    std::copy(config.begin(), config.end(), config_.Bytes().begin());
  }

  // Runs the stage with a fixed clock, date and node. colour_ goes in as it stands and is updated
  // by the call, so one Expand starts from the colour the last one left.
  std::string Expand(const std::string& text, bool ansi = true) {
    const TextCodeContext context{.AnsiEnabled = ansi,
                                  .Drop = drop_,
                                  .Config = config_,
                                  .NodeNumber = 4,
                                  .Now = {.hour = 21, .minute = 7},
                                  .Today = {.year = 1994, .month = 3, .day = 14},
                                  .MinutesLeft = minutesLeft_};
    return TextCodeStage(text, context, colour_);
  }

  // Each case from white on black.
  void ExpectCases(const std::vector<Case>& cases, bool ansi = true) {
    for (const Case& c : cases) {
      SCOPED_TRACE("text: " + c.text);
      // Without this a case would start from the colour of the one before. The colour of the last
      // case stays in colour_ after the loop, and some tests read it there.
      colour_ = TextCodeColourState{};
      EXPECT_EQ(Expand(c.text, ansi), c.expected);
    }
  }

  fixture::DropFileFields dropFields_;
  fixture::SystemConfigFields configFields_;
  DropFile drop_;
  SystemConfig config_;
  // Reaches the stage through the context and not through a record, so changing it needs no
  // Rebuild.
  std::int16_t minutesLeft_ = 37;
  TextCodeColourState colour_;
};

// 00 to 15 set the foreground, with 1 for bright from 08 on; 16 to 23 set the background and 24 to
// 31 a background with blinking. So |12 is 8 + 4, bright red, "0;1;31;40", and |28 is 24 + 4,
// blinking on red, "5;37;41".
TEST_F(TextCodeTest, PipeCodesGiveTheWholeColour) {
  ExpectCases({
      {"|00", "\x1B[0;30;40m"},   {"|01", "\x1B[0;34;40m"},   {"|02", "\x1B[0;32;40m"},
      {"|03", "\x1B[0;36;40m"},   {"|04", "\x1B[0;31;40m"},   {"|05", "\x1B[0;35;40m"},
      {"|06", "\x1B[0;33;40m"},   {"|07", "\x1B[0;37;40m"},   {"|08", "\x1B[0;1;30;40m"},
      {"|09", "\x1B[0;1;34;40m"}, {"|10", "\x1B[0;1;32;40m"}, {"|11", "\x1B[0;1;36;40m"},
      {"|12", "\x1B[0;1;31;40m"}, {"|13", "\x1B[0;1;35;40m"}, {"|14", "\x1B[0;1;33;40m"},
      {"|15", "\x1B[0;1;37;40m"}, {"|16", "\x1B[0;37;40m"},   {"|17", "\x1B[0;37;44m"},
      {"|18", "\x1B[0;37;42m"},   {"|19", "\x1B[0;37;46m"},   {"|20", "\x1B[0;37;41m"},
      {"|21", "\x1B[0;37;45m"},   {"|22", "\x1B[0;37;43m"},   {"|23", "\x1B[0;37;47m"},
      {"|24", "\x1B[5;37;40m"},   {"|25", "\x1B[5;37;44m"},   {"|26", "\x1B[5;37;42m"},
      {"|27", "\x1B[5;37;46m"},   {"|28", "\x1B[5;37;41m"},   {"|29", "\x1B[5;37;45m"},
      {"|30", "\x1B[5;37;43m"},   {"|31", "\x1B[5;37;47m"},   {"A|01B", "A\x1B[0;34;40mB"},
  });
}

// A code needs exactly two digits from 00 to 31. "|123" is therefore code 12 followed by a plain
// 3, and a "|" that starts no code does not stop the next one from being read, as in "||01".
TEST_F(TextCodeTest, PipeTextThatIsNoCodeStays) {
  ExpectCases({
      {"|", "|"},
      {"||", "||"},
      {"|9", "|9"},
      {"end|9", "end|9"},
      {"|9x", "|9x"},
      {"|x9", "|x9"},
      {"| 1", "| 1"},
      {"|32", "|32"},
      {"|99", "|99"},
      {"|123", "\x1B[0;1;31;40m3"},
      {"||01", "|\x1B[0;34;40m"},
      {"|45|01", "|45\x1B[0;34;40m"},
  });
}

// Brightness belongs to the foreground: in "|12|17|02" the blue background leaves bright red as it
// is, then 02 replaces it with plain green and keeps the blue.
TEST_F(TextCodeTest, ForegroundAndBackgroundCodesKeepTheOtherHalf) {
  ExpectCases({
      {"|01|20", "\x1B[0;34;40m\x1B[0;34;41m"},
      {"|20|01", "\x1B[0;37;41m\x1B[0;34;41m"},
      {"|12|17|02", "\x1B[0;1;31;40m\x1B[0;1;31;44m\x1B[0;32;44m"},
      // Blinking goes with the background codes: a foreground keeps it, a
      // background without it ends it.
      {"|28|14", "\x1B[5;37;41m\x1B[5;1;33;41m"},
      {"|28|20", "\x1B[5;37;41m\x1B[0;37;41m"},
  });
}

TEST_F(TextCodeTest, ColourCarriesOverToTheNextText) {
  EXPECT_EQ(Expand("|17"), "\x1B[0;37;44m");
  EXPECT_EQ(Expand("|12"), "\x1B[0;1;31;44m");
  // The first digit is the background with 8 added for blinking, the second the foreground: C is 8
  // + 4, blinking on red, and E is 14, bright yellow.
  EXPECT_EQ(Expand("@XCE"), "\x1B[5;1;33;41m");
  // Blinking is kept as 128 added to the foreground number, while the background stays in 0 to 7.
  // The |18 below drops the 128 along with the red.
  EXPECT_EQ(colour_.foreground, 14 + 128);
  EXPECT_EQ(colour_.background, 4);
  EXPECT_EQ(Expand("|18"), "\x1B[0;1;33;42m");
  // With ANSI output off the codes go but the colour is still taken.
  EXPECT_EQ(Expand("|03", false), "");
  // The 36 comes from the |03 that gave no output; had it been skipped, the bright yellow would
  // still be here.
  EXPECT_EQ(Expand("|21"), "\x1B[0;36;45m");
}

// Unlike a "|" code, this one sets both halves and the blinking at once, so nothing of the earlier
// colour is left. The hex digits may be in either case; the X must be a capital, as the next test
// shows.
TEST_F(TextCodeTest, AttributeCodesGiveTheWholeColour) {
  ExpectCases({
      {"@X1F", "\x1B[0;1;37;44m"},
      {"@X07", "\x1B[0;37;40m"},
      {"@X00", "\x1B[0;30;40m"},
      {"@X4E", "\x1B[0;1;33;41m"},
      {"@X80", "\x1B[5;30;40m"},
      {"@XCE", "\x1B[5;1;33;41m"},
      {"@XF9", "\x1B[5;1;34;47m"},
      {"@X1f", "\x1B[0;1;37;44m"},
      {"@Xab", "\x1B[5;1;36;42m"},
      {"a@X1Fb", "a\x1B[0;1;37;44mb"},
      {"@X1F@X2E", "\x1B[0;1;37;44m\x1B[0;1;33;42m"},
  });
}

TEST_F(TextCodeTest, AtTextThatIsNoCodeStays) {
  ExpectCases({
      {"@", "@"},
      {"@@", "@@"},
      {"me@home", "me@home"},
      {"@X", "@X"},
      {"@X1", "@X1"},
      {"end@X1", "end@X1"},
      {"@X1G", "@X1G"},
      {"@XG1", "@XG1"},
      {"@x1F", "@x1F"},
      {"@Y1F", "@Y1F"},
  });
}

// NODE and TIMELEFT must give the context's 4 and 37, not the drop file's 2 and 45. In
// "@NODE@NODE@" the middle "@" closes the first macro and is used up, so the second NODE stays as
// text.
TEST_F(TextCodeTest, EveryMacro) {
  ExpectCases({
      {"@USER@", "JANE DOE"},
      {"Hi @FIRST@!", "Hi JANE!"},
      {"@CITY@", "SPRINGFIELD, IL"},
      {"@SECURITY@", "20"},
      {"@CALLS@", "1057"},
      {"@TIMELEFT@", "37"},
      {"@NODE@", "4"},
      {"@BOARDNAME@", "THE KESTREL'S NEST"},
      {"@SYSOP@", "ROSA ALVAREZ"},
      {"@LOCATION@", "DULUTH, MN"},
      {"@COMPUTER@", "Amiga"},
      {"@DATE@", "03-14-94"},
      {"@TIME@", "21:07"},
      {"@USER@ of @CITY@ on @BOARDNAME@", "JANE DOE of SPRINGFIELD, IL on THE KESTREL'S NEST"},
      {"@@USER@@", "@JANE DOE@"},
      {"@NODE@NODE@", "4NODE@"},
  });
}

// Names match in capitals and without blanks. After an unknown name its closing "@" is still free
// to open a macro, so "@FOO@USER@" leaves "@FOO" and expands the rest.
TEST_F(TextCodeTest, UnknownOrMalformedMacrosStay) {
  ExpectCases({
      {"@FOO@", "@FOO@"},
      {"@user@", "@user@"},
      {"@User@", "@User@"},
      {"@USER", "@USER"},
      {"USER@", "USER@"},
      {"@USER @", "@USER @"},
      {"@ USER@", "@ USER@"},
      {"@USERS@", "@USERS@"},
      {"@FOO@USER@", "@FOOJANE DOE"},
  });
}

TEST_F(TextCodeTest, MacroValuesAtTheirEdges) {
  struct ValueCase {
    std::string userName;
    std::uint16_t computerType;
    std::int16_t minutesLeft;
    std::string text;
    std::string expected;
  };
  // Brackets around a macro make an empty value visible. Type 10 is the last name in the list; 11
  // and 65535 lie past it and must give nothing. Leading blanks of a name are passed over before
  // the first word is taken.
  const std::vector<ValueCase> cases = {
      {"CHER", 3, 0, "@FIRST@", "CHER"},
      {"  BOB SMITH", 3, 0, "@FIRST@", "BOB"},
      {"", 3, 0, "[@FIRST@][@USER@]", "[][]"},
      {"JANE DOE", 0, 0, "@COMPUTER@", "IBM PC/XT"},
      {"JANE DOE", 10, 0, "@COMPUTER@", "NeXTstation"},
      {"JANE DOE", 11, 0, "[@COMPUTER@]", "[]"},
      {"JANE DOE", 65535, 0, "[@COMPUTER@]", "[]"},
      {"JANE DOE", 3, -5, "@TIMELEFT@", "-5"},
      {"JANE DOE", 3, 0, "@TIMELEFT@", "0"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE("text: " + c.text + ", name: " + c.userName);
    dropFields_.UserName = c.userName;
    dropFields_.UserComputerType = c.computerType;
    minutesLeft_ = c.minutesLeft;
    // The name and computer type live in the drop file record, so it must be built again for each
    // row.
    Rebuild();
    EXPECT_EQ(Expand(c.text), c.expected);
  }
}

TEST_F(TextCodeTest, DateAndTimeAreZeroPadded) {
  // Built by hand because Expand fixes the date and time. The year is cut to two digits, so 2005
  // must come out as 05 and not 5.
  const TextCodeContext context{.AnsiEnabled = true,
                                .Drop = drop_,
                                .Config = config_,
                                .NodeNumber = 0,
                                .Now = {.hour = 0, .minute = 0},
                                .Today = {.year = 2005, .month = 12, .day = 1},
                                .MinutesLeft = 0};
  EXPECT_EQ(TextCodeStage("@DATE@ @TIME@", context, colour_), "12-01-05 00:00");
}

// Valid codes vanish without output, but text that only looks like a code is kept just as with
// ANSI on.
TEST_F(TextCodeTest, AnsiOffRemovesColourCodes) {
  ExpectCases(
      {
          {"|01a|20b@X1Fc", "abc"},
          {"|00|15|16|31", ""},
          {"|32|99", "|32|99"},
          {"@X1G@X1", "@X1G@X1"},
          {"@USER@|04", "JANE DOE"},
      },
      false);
}

TEST_F(TextCodeTest, MacroValuesAreNotReadAsCodes) {
  dropFields_.UserName = "@X1F|04@USER@";
  dropFields_.UserLocation = "|01";
  configFields_.SysopName = "@BOARDNAME@";
  Rebuild();
  // Macro values are full of codes here and must come out as they are, while the |02 that stands
  // in the text itself still works.
  ExpectCases({
      {"@USER@", "@X1F|04@USER@"},
      {"@CITY@|02", "|01\x1B[0;32;40m"},
      {"@SYSOP@", "@BOARDNAME@"},
  });
  ExpectCases({{"@USER@", "@X1F|04@USER@"}}, false);

  // "@" from the text and "X1F" from a value do not make a code either.
  dropFields_.UserName = "X1F SMITH";
  Rebuild();
  ExpectCases({{"@@FIRST@", "@X1F"}, {"@@USER@", "@X1F SMITH"}});
  // The last case started from white on black, so these values show that "@X1F" was not taken as a
  // colour behind the scenes.
  EXPECT_EQ(colour_.foreground, 7);
  EXPECT_EQ(colour_.background, 0);
}

// Each step works on what the one before it left, bytes of the text itself
// included.
TEST_F(TextCodeTest, StepsRunInTheirOrder) {
  // With ANSI off the |01 is removed first, which joins the bytes around it: "@|01X1F" becomes
  // "@X1F" and is then removed too, and "@US|01ER@" becomes a macro.
  ExpectCases({{"@|01X1F", ""}, {"@US|01ER@", "JANE DOE"}}, false);
  dropFields_.UserComputerType = 99;  // no name: the macro leaves nothing
  Rebuild();
  // With ANSI on, the escape sequence of |01 lies between "@" and "X1F" and keeps them apart. An
  // empty macro value leaves nothing between them, so the code forms. In the last case |02 still
  // sees a black background and gives 40; done after @X1F it would have kept the blue, 44.
  ExpectCases({
      {"@|01X1F", "@\x1B[0;34;40mX1F"},
      {"@@COMPUTER@X1F", "\x1B[0;1;37;44m"},
      // The "|" code is done before the "@X" code in front of it is seen.
      {"@X1F|02", "\x1B[0;1;37;44m\x1B[0;32;40m"},
  });
}

TEST_F(TextCodeTest, TextWithoutIntroducersIsUnchanged) {
  std::string text;
  for (int b = 0; b < 256; ++b) {
    if (b != '|' && b != '@') text += static_cast<char>(b);
  }
  // 254 bytes stay under the 255-byte limit, so the cut cannot change the text.
  ASSERT_EQ(text.size(), 254u);
  // A colour other than the default, so that a stage which reset it would be noticed.
  colour_ = TextCodeColourState{.foreground = 9, .background = 3};
  EXPECT_EQ(Expand(text), text);
  EXPECT_EQ(Expand(text, false), text);
  EXPECT_EQ(Expand(""), "");
  EXPECT_EQ(colour_.foreground, 9);
  EXPECT_EQ(colour_.background, 3);
}

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

TEST_F(TextCodeTest, ResultsAreCutTo255Bytes) {
  const std::string blue = "\x1B[0;34;40m";
  const std::string pipes = Repeat("|01", 66) + "xy";  // 200 bytes
  // Each sequence is 10 bytes, so 25 fit whole and the 26th is cut after 5. The cut goes by bytes
  // and may leave a broken escape sequence at the end.
  EXPECT_EQ(Expand(pipes), Repeat(blue, 26).substr(0, 255));

  // 252 bytes go in, and at 12 bytes a sequence 21 fit whole with 3 bytes of the next.
  EXPECT_EQ(Expand(Repeat("@X1F", 63)), Repeat("\x1B[0;1;37;44m", 24).substr(0, 255));
  EXPECT_EQ(Expand(std::string(250, 'a') + "@X1F"), std::string(250, 'a') + "\x1B[0;1");
  // The value is cut like any other text: 249 + 6 bytes make 255, so "JANE DOE" loses its last two
  // letters.
  EXPECT_EQ(Expand(std::string(249, 'a') + "@USER@"), std::string(249, 'a') + "JANE D");
  EXPECT_EQ(Expand(std::string(300, 'a')), std::string(255, 'a'));
  EXPECT_EQ(Expand(std::string(300, '@')), std::string(255, '@'));
}

TEST_F(TextCodeTest, TheMacroStepsCutComesBeforeTheAttributeCodes) {
  // 250 + 4 bytes after the macros: the code is whole and is done.
  configFields_.SysopName = std::string(250, 's');
  Rebuild();
  EXPECT_EQ(Expand("@SYSOP@@X1F"), std::string(250, 's') + "\x1B[0;1");
  // 252 + 4 bytes: the cut leaves "@X1", which is no code.
  configFields_.SysopName = std::string(252, 's');
  Rebuild();
  // The Expand above ran a colour code on the same colour_, so it is set back before the checks
  // for white on black below.
  colour_ = TextCodeColourState{};
  // 252 + 3 bytes reach the limit and the F is lost. If the cut came after the "@X" step, the code
  // would have been whole and its colour taken.
  EXPECT_EQ(Expand("@SYSOP@@X1F"), std::string(252, 's') + "@X1");
  EXPECT_EQ(colour_.foreground, 7);
  EXPECT_EQ(colour_.background, 0);
}

}  // namespace
}  // namespace kestravo
