// A failed file operation in the sysop's words, for the diagnostic line
// that comes before a run's termination line: what the host said, and
// where it is a permission, whose file it is, its mode and the account the
// run has, so that the line says what to change.
//
//   kestravo: /srv/bbs/bulletins/KESTRAVO.ASC: create: permission denied:
//     owned by root, mode 0644; this run is bbs (uid 998)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kestravo::platform {

// Why `call` ("open", "create", "read", "write", "close") failed on path,
// as the host sees it now: the host's reason where the failure carries one,
// with the owner and mode of what refused a permission and the run's own
// account; a name missing that other names match but for case says so; the
// DOS number's meaning where the host said nothing more.
std::string FailureInWords(const Failure& failure, std::string_view call, const std::string& path);

// The names in path's directory that are its last component but for case,
// sorted, when path itself is not there and the host tells names by case
// (nothing otherwise): none of them is taken for it when there are two or
// more.
std::vector<std::string> NamesDifferingOnlyInCase(const std::string& path);

// Names in a sentence: "a", "a and b", "a, b and c".
std::string ListInWords(const std::vector<std::string>& items);

// "not found; a and b differ from it only in case, and neither is taken"
// (three or more: "a, b and c ..., and none is taken").
std::string CaseOnlyMatchesInWords(const std::vector<std::string>& names);

// The meaning of a DOS error number in plain words ("access denied",
// "disk write error"), for a failure the host said nothing more of.
std::string DosErrorInWords(int error);

}  // namespace kestravo::platform
