// kestravo_console_reader: started by the console tests on a console of
// their own making (a pseudo console), it prepares that console, lets
// something draw on it, and writes what the console then holds to a file.
//
//   kestravo_console_reader <dump> <attributes> run <stderr> <command line>
//     starts the command line with the console as its standard output (and
//     as its standard error when <stderr> is "-", else that file), waits
//     for it to end;
//   kestravo_console_reader <dump> <attributes> show <direct> <vt> <hex text>
//     shows the text (given as hexadecimal bytes) through the host console
//     and the local screen emulation in this process: <direct> 1 for direct
//     screen writes, 0 for -D; <vt> 0 to have virtual-terminal processing
//     refused.
//
// Before, the whole buffer is blanked in <attributes> (hexadecimal), which
// become the console's text attributes, and the cursor goes home;
// <attributes>@<code page> also sets the console's output code page (as
// "chcp" does). The dump:
// a first line "exit <code> cursor <x> <y> attributes <hex> mode <hex>
// window <columns> <rows>", then one line per window row of
// "<character>:<attribute>" cells in hexadecimal, separated by blanks.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/ansi_screen.h"
#include "platform/win32/host_console.h"

namespace {

HANDLE OpenConsoleOutput(bool inheritable) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, inheritable ? TRUE : FALSE};
  return ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_EXISTING, 0, nullptr);
}

void Prepare(HANDLE console, WORD attributes) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ::GetConsoleScreenBufferInfo(console, &info);
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  DWORD done = 0;
  ::FillConsoleOutputCharacterW(console, L' ', cells, COORD{0, 0}, &done);
  ::FillConsoleOutputAttribute(console, attributes, cells, COORD{0, 0}, &done);
  ::SetConsoleTextAttribute(console, attributes);
  ::SetConsoleCursorPosition(console, COORD{0, 0});
}

DWORD Run(const std::wstring& errPath, const std::wstring& commandLine) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE out = OpenConsoleOutput(true);
  const HANDLE err = errPath == L"-"
                         ? out
                         : ::CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                         CREATE_ALWAYS, 0, nullptr);
  const HANDLE nul =
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  std::wstring command = commandLine;
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return 0xFFFFFFFF;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0xFFFFFFFF;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return code;
}

std::string FromHex(const std::wstring& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::wcstoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  }
  return bytes;
}

DWORD Show(bool direct, bool virtualTerminal, const std::string& text) {
  auto console =
      kestravo::platform::win32::MakeConsole([virtualTerminal](HANDLE handle, DWORD mode) -> BOOL {
        return virtualTerminal ? ::SetConsoleMode(handle, mode) : FALSE;
      });
  {
    kestravo::LocalAnsiScreen screen(*console);
    screen.SetDirectScreenWrites(direct);
    screen.ClearWindow();
    screen.Show(text);
    screen.Reset();
  }
  return console->Flush().ok() ? 0 : 1;
}

void Dump(const std::wstring& path, DWORD exitCode) {
  const HANDLE console = OpenConsoleOutput(false);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ::GetConsoleScreenBufferInfo(console, &info);
  DWORD mode = 0;
  ::GetConsoleMode(console, &mode);
  const SMALL_RECT window = info.srWindow;
  const int columns = window.Right - window.Left + 1;
  const int rows = window.Bottom - window.Top + 1;
  std::vector<CHAR_INFO> cells(static_cast<std::size_t>(columns * rows));
  SMALL_RECT read = window;
  ::ReadConsoleOutputW(console, cells.data(),
                       COORD{static_cast<SHORT>(columns), static_cast<SHORT>(rows)}, COORD{0, 0},
                       &read);
  FILE* file = ::_wfopen(path.c_str(), L"w");
  if (file == nullptr) return;
  std::fprintf(file, "exit %lu cursor %d %d attributes %x mode %lx window %d %d\n", exitCode,
               info.dwCursorPosition.X - window.Left, info.dwCursorPosition.Y - window.Top,
               info.wAttributes, mode, columns, rows);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const CHAR_INFO& cell = cells[static_cast<std::size_t>(row * columns + column)];
      std::fprintf(file, "%s%x:%x", column == 0 ? "" : " ",
                   static_cast<unsigned>(cell.Char.UnicodeChar),
                   static_cast<unsigned>(cell.Attributes));
    }
    std::fprintf(file, "\n");
  }
  std::fclose(file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const std::wstring dump = argv[1];
  wchar_t* end = nullptr;
  const auto attributes = static_cast<WORD>(std::wcstoul(argv[2], &end, 16));
  if (*end == L'@') ::SetConsoleOutputCP(static_cast<UINT>(std::wcstoul(end + 1, nullptr, 10)));
  const std::wstring mode = argv[3];
  // The standard streams are this console's, whatever the starter had.
  const HANDLE console = OpenConsoleOutput(false);
  ::SetStdHandle(STD_OUTPUT_HANDLE, console);
  ::SetStdHandle(STD_ERROR_HANDLE, console);
  Prepare(console, attributes);
  DWORD code = 0;
  if (mode == L"run" && argc == 6) {
    code = Run(argv[4], argv[5]);
  } else if (mode == L"show" && argc == 7) {
    code = Show(std::wcstol(argv[4], nullptr, 10) != 0, std::wcstol(argv[5], nullptr, 10) != 0,
                FromHex(argv[6]));
  } else {
    return 2;
  }
  Dump(dump, code);
  return 0;
}
