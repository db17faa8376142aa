#include "platform/manual.h"

namespace kestravo::platform {

// The ZIP puts the manual, rendered as text, beside kestravo.exe.
std::string_view ManualReference() { return "The manual: KESTRAVO.TXT, beside kestravo.exe"; }

}  // namespace kestravo::platform
