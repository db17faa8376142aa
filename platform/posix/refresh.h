// An unchanged bulletin on POSIX (FileSystem::RefreshIfUnchanged): a file
// that already holds every byte the run would write is given the time of
// the run, which is all a reader could tell of a replacement by the same
// text.
#pragma once

#include <string_view>

#include "platform/posix/leftovers.h"
#include "platform/posix/path_walk.h"

namespace kestravo::platform::posix {

// True, with the file's times set to now and the leftovers of earlier runs
// beside it removed, when the file a create's walk reached holds exactly
// bytes and a replacement would leave it as it is; false, nothing changed,
// otherwise.
bool RefreshFound(const WalkedName& walked, std::string_view bytes, ScratchRun& run);

}  // namespace kestravo::platform::posix
