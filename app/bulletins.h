// The two bulletins: KESTRAVO.ASC, a framed table in plain code-page-437
// text, and KESTRAVO.ANS, the same table in ANSI colour. Both are written
// whole into the current directory on every run, CR LF after every line.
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

// Create, write and close the bulletin; a failure throws RunTimeError with
// the DOS error number, leaving what was stored before it in the file.
void WritePlainBulletin(platform::FileSystem& files, const TypeTally& tally);
void WriteAnsiBulletin(platform::FileSystem& files, const TypeTally& tally);

}  // namespace kestravo
