// Directory names as the host writes them: its syntax, and the names the
// program makes with it. The host's own parts (HostPaths, AbsolutePath)
// are in each host's directory.cpp.
#pragma once

#include <string>
#include <string_view>

#include "platform/path.h"

namespace kestravo::platform {

// The host's own syntax (kPosixPaths or kWindowsPaths).
PathSyntax HostPaths();

// A directory name ready to have a file name appended, in the host's
// syntax (platform/path.h): empty stays empty (names are then relative to
// the current directory); otherwise the host's separator is appended unless
// the name already ends in one. Never cut.
std::string DirectoryPrefix(std::string_view directory);

// A file's name in a directory, joined in the host's syntax, as the program
// names every file of the BBS home.
std::string InDirectory(std::string_view directory, std::string_view name);

// path as a full path, for messages that must name a file unmistakably: a
// relative name is taken from the current directory; nothing is resolved
// (links stay as they are). path itself when the current directory cannot
// be had.
std::string AbsolutePath(const std::string& path);

}  // namespace kestravo::platform
