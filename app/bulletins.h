// The two bulletins: KESTRAVO.ASC, a framed table in plain code-page-437
// text, and KESTRAVO.ANS, the same table in ANSI colour. Both are written
// whole into the current directory on every run, CR LF after every line;
// each takes the place of the earlier one in one step, so that other nodes
// and the BBS never read half a bulletin.
#pragma once

#include <string>
#include <vector>

#include "app/tally.h"
#include "platform/files.h"

namespace kestravo {

inline constexpr const char* kPlainBulletinName = "KESTRAVO.ASC";
inline constexpr const char* kAnsiBulletinName = "KESTRAVO.ANS";

// The lines of each bulletin, without their line ends.
std::vector<std::string> PlainBulletinLines(const TypeTally& tally);
std::vector<std::string> AnsiBulletinLines(const TypeTally& tally);
// Each bulletin's bytes as the file holds them: its lines, each followed
// by CR LF.
std::string PlainBulletinText(const TypeTally& tally);
std::string AnsiBulletinText(const TypeTally& tally);
// A row's percentage as both bulletins show it: FormatReal(percent, 3, 0).
std::string BulletinPercentText(double percent);

// Writes both bulletins whole, replacing the earlier ones
// (FileSystem::Replace), or only gives one this run's times where it
// already holds these bytes (FileSystem::RefreshIfUnchanged). In this
// order, so that one wait for the disk serves both: the plain bulletin
// written to its scratch file and started out to the disk
// (TextFile::StartWriteOut), then the ANSI bulletin, then each waited for
// and put in place, the plain one first. A failure throws RunTimeError with
// the DOS error number and leaves that bulletin as it was (a name that is
// no regular file, written in place, keeps what was stored before the
// failure). A failure of the plain bulletin's steps is the run's error, and
// neither bulletin changes (the ANSI one's scratch file, where made, goes);
// a failure of the ANSI bulletin's steps is the run's error once the plain
// bulletin is in place, this run's, whole.
void WriteBulletins(platform::FileSystem& files, const TypeTally& tally);

}  // namespace kestravo
