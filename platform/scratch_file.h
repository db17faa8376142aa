// The steps of a host's scratch file (FileSystem::CreateScratch), the same
// on every host, over the few things each host does its own way: write
// bytes to the open file, close it, put its name over the file it
// replaces, remove its name.
//
// A scratch file writes while it is open; Rename closes it and puts it in
// place, after which only Remove may be called, and that one then leaves
// the name alone (it is the replaced file's now). A file written in place
// (a name that cannot be replaced whole) is closed by both Rename and
// Remove, and keeps what was written.
#pragma once

#include <memory>
#include <string_view>

#include "platform/files.h"
#include "platform/result.h"

namespace kestravo::platform {

// The host's open file under a scratch file. Destroyed open, it closes
// silently.
class ScratchOpenFile {
 public:
  virtual ~ScratchOpenFile() = default;
  virtual bool IsOpen() const = 0;
  // Appends all of bytes to the open file, or returns a DOS error.
  virtual Result<void> WriteBytes(std::string_view bytes) = 0;
  // Closes the file, checked: a network file system reports a failed
  // write back here.
  virtual Result<void> CloseFile() = 0;
  // After the writes: starts writing them out to the disk without waiting
  // for them, where the host can, so that WaitWrittenOut finds them under
  // way; nothing by default. A failure is a failed write of the file.
  virtual Result<void> StartWriteOut() { return {}; }
  // Before the close: waits until what was written is on the disk, as far
  // as the host does so; a failure is a failed write of the file.
  virtual Result<void> WaitWrittenOut() { return {}; }
};

// The host's scratch file of a replacing write: its open file and its name
// beside the file it replaces.
class ScratchNames : public ScratchOpenFile {
 public:
  // How the scratch name was put over the replaced file.
  enum class Placed {
    kRenamed,    // the replaced file is gone
    kExchanged,  // the scratch name now holds the replaced file
  };
  // Before the close: gives the open file the replaced file's owner and
  // permission bits, where the host does so. Nothing by default.
  virtual Result<void> KeepReplacedAttributes() { return {}; }
  // After the close: puts the scratch file in the replaced file's place.
  virtual Result<Placed> PlaceOverTarget() = 0;
  // Removes the scratch name, as far as the host counts it removed.
  virtual Result<void> RemoveScratchName() = 0;
};

// A scratch file that replaces its target whole.
std::unique_ptr<ScratchFile> ReplacingScratch(std::unique_ptr<ScratchNames> host);
// A name that cannot be replaced whole, written in place.
std::unique_ptr<ScratchFile> InPlaceScratch(std::unique_ptr<ScratchOpenFile> host);

}  // namespace kestravo::platform
