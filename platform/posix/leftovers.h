// What the replacing writes of one run share on POSIX: this machine's name
// and the process id, the kernel's random bytes for the scratch names, and
// the removal of scratch files that earlier runs of this host left when they
// were stopped before they could remove them (a kill, a power cut).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/posix/path_walk.h"
#include "platform/result.h"

namespace kestravo::platform::posix {

// The process id in a scratch name this host's runs choose for a file
// (prefix: "." file "." host "."; then a process id, a dot, 16 hex digits,
// ".tmp"), or 0 for a name of some other kind: names of another shape may
// be another program's (a Windows build under Wine numbers its processes
// its own way).
pid_t ScratchOwnerProcess(std::string_view name, std::string_view prefix);

class ScratchRun {
 public:
  // This machine's name as a part of a file name (HostNamePart).
  const std::string& Host();
  pid_t Process();
  // 16 hex digits from the kernel's random source; no byte is handed out
  // twice.
  Result<std::string> RandomPart();

  // Removes what runs of this host and account left under scratch names
  // for the walked file, in its directory, when their processes are gone
  // or they ran before the machine last started (a power cut).
  // Files of live runs, of other hosts sharing the directory, of other
  // accounts, and names of other shapes stay.
  //
  // Each name is looked at as the listing reads it and none is kept: the
  // memory a listing takes is the same for any directory. Both bulletins
  // are written in the same directory one after the other, so a listing
  // also notes, for a few other files, whether it saw any name that may be
  // a scratch name of theirs: a later call for such a file lists again,
  // one for a file with none seen does not.
  void RemoveLeftovers(const WalkedName& walked);

 private:
  static constexpr std::size_t kFilesNoted = 8;

  bool Noted(std::string_view file) const;
  void Note(std::string_view file);

  std::string host_;
  pid_t process_ = 0;
  std::array<unsigned char, 32> random_{};
  std::size_t randomUsed_ = random_.size();
  // The directory last listed, complete, and the files whose names it saw
  // (all of them, unless more than kFilesNoted).
  bool listed_ = false;
  dev_t listedDevice_ = 0;
  ino_t listedInode_ = 0;
  std::array<std::string, kFilesNoted> noted_{};
  std::size_t notedCount_ = 0;
  bool tooManyNoted_ = false;
};

}  // namespace kestravo::platform::posix
