// The door's run-time error report: the framed notice shown on the local
// screen and to the caller when a run-time error ended the run, with the
// error's class and message.
#pragma once

#include <string>
#include <string_view>

#include "door/door_output.h"

namespace kestravo {

// The run-time error report, through the door text output.
void ReportRunTimeError(DoorOutput& output, const std::string& programPath, int error);
// "DOS ERROR", "I/O ERROR", "CRITICAL ERROR", "FATAL ERROR" or "UNKNOWN
// ERROR", by the error number's range.
std::string_view ErrorClassText(int error);
// The error's message; "Unkown." for a number without one.
std::string_view ErrorMessageText(int error);

}  // namespace kestravo
