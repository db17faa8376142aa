// An open record file on POSIX (FileSystem's RecordFile): reads, the
// record scan, and writes that reserve the room they need first.
#pragma once

#include <sys/stat.h>

#include <memory>

#include "platform/files.h"
#include "platform/posix/system_calls.h"

namespace kestravo::platform::posix {

// The record file open on fd, at position 0; atOpen is the file's status as
// the open found it.
std::unique_ptr<RecordFile> MakeRecordFile(Descriptor fd, const struct stat& atOpen);

}  // namespace kestravo::platform::posix
