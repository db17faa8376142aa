// Names resolved one component at a time, from directory descriptors.
//
// The run often has more rights than the accounts that write the places it
// works in (a BBS started as root, in a home the BBS account owns). Left to
// the kernel, a name is followed through whatever links those accounts put
// on the way, and the run would write, or publish, files they could not
// touch themselves. So every name the file layer opens is walked here:
// each component opened with O_PATH and O_NOFOLLOW relative to the
// directory before it, each symbolic link read and walked the same way.
//
// The rule for links: a link is followed when its owner is root or owns
// what it leads to (the directory or file its text names, at the end of
// any further links). Another account's link to root's file, or to a third
// account's, is refused: its owner could not have written that file. For a
// create, a link that leads to a name not yet there leads to the file the
// run would make, which is the run's own. A name with no link in it is
// walked as the kernel would, its permissions deciding.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/posix/system_calls.h"
#include "platform/result.h"

namespace kestravo::platform::posix {

// Where a walk ended: the directory that holds the last name, and what is
// under that name now.
struct WalkedName {
  Descriptor directory;        // an O_PATH descriptor of that directory
  std::string directoryPath;   // the directory as a path, for messages
  std::string name;            // the last component, never a link to follow
  Descriptor file;             // an O_PATH descriptor of what is there, for an open
  std::optional<struct stat> found;  // its status, not followed; nullopt: nothing there
  // The directories on the way were opened in one call, the kernel told to
  // follow no link (there was none to follow); else one step at a time.
  bool directoryInOneCall = false;

  // directoryPath and name joined: the file the walk reached.
  std::string Path() const;
};

// Walks path (absolute, or from the current directory) for a run of the
// effective user `runAccount` that is to do `operation` (kOpen or kCreate)
// on the file. A directory missing on the way fails as that operation on
// path would (LastCallDosError); one that is no directory, or more than 40
// links, fail with 3; an empty link with 2; a link the rule above refuses
// with 5, refused (HostCause::refused, its reason naming the link, its
// owner and what it leads to).
//
// For a create, what is there under the last name is looked at by that
// name and never held (`file` stays closed): the file is about to be
// replaced, perhaps by other runs too.
//
// A name with no symbolic link and no ".." on the way to its directory
// ends where the walk one component at a time would end, with the same
// descriptors, paths and status: so where the kernel can, that directory is
// opened in one call that follows no link (a link on the way makes the call
// fail, and the walk then goes step by step and decides there).
// The last name is always looked at on its own.
//
// afterStep, when given, is called with the path of each directory the walk
// has entered, before it looks at the next name (tests change the tree
// there); the walk then takes every step by itself.
using WalkStep = std::function<void(const std::string& directory)>;
Result<WalkedName> WalkPath(const std::string& path, uid_t runAccount, Operation operation,
                            const WalkStep& afterStep = {});

// Walks the name of a terminal device (the caller's line) as WalkPath walks
// a file's for an open, with one case more for the link rule: a link may
// also lead to a character device of root's (a serial port, the
// pseudo-terminal of a bridge that root runs), which any account may name
// for the line. A link to a third account's device, or to any other file
// of root's, is refused as ever.
Result<WalkedName> WalkDevicePath(const std::string& path, uid_t runAccount);

// "alice (uid 1000)", or "uid 1000" for an id with no account name.
std::string AccountText(uid_t uid);

}  // namespace kestravo::platform::posix
