// The two bulletins: KESTRAVO.ASC, a framed table in plain code-page-437
// text, and KESTRAVO.ANS, the same table in ANSI colour. Both are written
// whole into the current directory on every run, CR LF after every line;
// each takes the place of the earlier one in one step, so that other nodes
// and the BBS never read half a bulletin.
#pragma once

#include <memory>
#include <string>
#include <utility>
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

// A bulletin's write, in two halves, so that one wait for the disk serves
// both bulletins of a run: the new bytes are in the bulletin's scratch file
// and on their way to the disk; Place waits for them and puts them in the
// earlier bulletin's place. Destroyed before Place has put it there, it
// removes its scratch file and the earlier bulletin stays as it was.
class BulletinWrite {
 public:
  // A bulletin that already holds the run's bytes, given this run's times:
  // nothing to place.
  BulletinWrite() = default;
  BulletinWrite(std::string path, std::unique_ptr<platform::TextFile> file)
      : path_(std::move(path)), file_(std::move(file)) {}
  // The scratch file waited for and renamed over the bulletin
  // (TextFile::Close); a failure throws RunTimeError with the DOS error
  // number ("close" of the bulletin) and leaves the earlier bulletin as it
  // was.
  void Place();

 private:
  std::string path_;
  std::unique_ptr<platform::TextFile> file_;  // null: nothing to place
};

// Writes the bulletin's bytes to a scratch file and starts them out to the
// disk (FileSystem::Replace, TextFile::StartWriteOut), or, where the
// bulletin already holds these bytes, only gives it this run's times
// (FileSystem::RefreshIfUnchanged); a failure throws RunTimeError with the
// DOS error number and leaves the earlier bulletin as it was (a name that
// is no regular file, written in place, keeps what was stored before the
// failure).
[[nodiscard]] BulletinWrite WritePlainBulletin(platform::FileSystem& files, const TypeTally& tally);
[[nodiscard]] BulletinWrite WriteAnsiBulletin(platform::FileSystem& files, const TypeTally& tally);

// Both bulletins of a run, in this order: the plain bulletin written and
// started out to the disk, then the ANSI bulletin, then each waited for and
// put in place, the plain one first. A failure of the plain bulletin's
// steps is the run's error, and neither bulletin changes (the ANSI one's
// scratch file, where made, goes); a failure of the ANSI bulletin's steps
// is the run's error once the plain bulletin is in place, this run's,
// whole.
void WriteBulletins(platform::FileSystem& files, const TypeTally& tally);

}  // namespace kestravo
