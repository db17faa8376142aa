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

// Write the bulletin whole, replacing the earlier one (FileSystem::Replace),
// or leaving it in place where it already holds these bytes
// (FileSystem::RefreshIfUnchanged); a failure throws RunTimeError with the DOS error
// number and leaves the earlier bulletin as it was (a name that is no
// regular file, written in place, keeps what was stored before the failure).
void WritePlainBulletin(platform::FileSystem& files, const TypeTally& tally);
void WriteAnsiBulletin(platform::FileSystem& files, const TypeTally& tally);

}  // namespace kestravo
