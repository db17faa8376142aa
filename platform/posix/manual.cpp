/*
 * Points the user to the manual page, as static text that callers never free.
 */
#include "platform/manual.h"

namespace kestravo::platform {

std::string_view ManualReference() { return "The manual page: kestravo(1)"; }

}  // namespace kestravo::platform
