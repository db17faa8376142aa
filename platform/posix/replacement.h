// A bulletin's replacement on POSIX (FileSystem::CreateScratch): the
// scratch file of the run beside the file it replaces, and where a name
// cannot be replaced whole (a device, a FIFO, a file with other hard links,
// a mount point), the name written in place.
//
// Bulletins are replaced whole: written under a scratch name of the run in
// the directory of the file they replace (a name with a random part, so
// that nobody can take it first), waited for until its data is on the disk
// (posix/durable.cpp), then put over it in one step, so a reader (another
// node, a BBS showing the bulletin to a caller), and the board after a
// power cut, sees the earlier file or the new one and never a part of
// either, and a failed write leaves the earlier file as it was. Both names are taken in the
// directory the walk reached, through its descriptor: a directory swapped
// in under the same path meanwhile is never written.
#pragma once

#include <memory>

#include "platform/files.h"
#include "platform/posix/leftovers.h"
#include "platform/posix/path_walk.h"
#include "platform/result.h"

namespace kestravo::platform::posix {

// The scratch file for the file a create's walk reached (or would make),
// or that file opened for writing in place; leftovers of earlier runs in
// its directory go first.
Result<std::unique_ptr<ScratchFile>> CreateScratchFor(WalkedName walked, ScratchRun& run);

}  // namespace kestravo::platform::posix
