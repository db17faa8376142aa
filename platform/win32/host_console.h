// The Windows host console, built with the call that asks the console for
// virtual-terminal processing: SetConsoleMode in the program, a call that
// refuses in the tests of a console that has no such processing (Windows 7
// and 8.1, the legacy console of Windows 10 and 11).
#pragma once

#include <functional>
#include <memory>

#include "platform/console.h"
#include "platform/win32/win32_calls.h"

namespace kestravo::platform::win32 {

using ConsoleModeCall = std::function<BOOL(HANDLE, DWORD)>;

std::unique_ptr<Console> MakeConsole(ConsoleModeCall setConsoleMode);

}  // namespace kestravo::platform::win32
