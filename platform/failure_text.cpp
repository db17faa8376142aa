// The words of a failure that are the same on every host.
#include "platform/failure_text.h"

#include <string>

#include "platform/dos_error.h"

namespace kestravo::platform {

std::string ListInWords(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The joiner goes in before item i: of three names, i = 1 adds ", " and i = 2, the last, adds
    // " and ". A single name stands alone, and an empty list gives an empty string.
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

// Expects two or more names: the verb is plural, and every count but two ends in "none".
std::string CaseOnlyMatchesInWords(const std::vector<std::string>& names) {
  std::string text = "not found; " + ListInWords(names);
  text += names.size() == 2 ? " differ from it only in case, and neither is taken"
                            : " differ from it only in case, and none is taken";
  return text;
}

std::string DosErrorInWords(int error) {
  switch (error) {
    case dos::kFileNotFound: return "file not found";
    case dos::kPathNotFound: return "path not found";
    case dos::kTooManyOpenFiles: return "too many open files";
    case dos::kAccessDenied: return "access denied";
    case dos::kBadHandle: return "invalid file handle";
    case dos::kDiskRead: return "disk read error";
    case dos::kDiskWrite: return "disk write error";
    case dos::kFileNotOpen: return "file not open";
    case dos::kWriteProtected: return "the disk is write-protected";
    // Numbers without words here, such as kDivisionByZero, fall through to the number itself: "DOS
    // error 200".
    default: break;
  }
  return "DOS error " + std::to_string(error);
}

}  // namespace kestravo::platform
