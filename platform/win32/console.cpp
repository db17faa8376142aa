// The host console on Windows: standard output, with standard error for
// reports of a stop.
//
// Text arrives in code page 437. On a real console (GetConsoleMode answers)
// it is written as UTF-16 with WriteConsoleW; written to a file or a pipe it
// is in the console's output code page (GetConsoleOutputCP) when the
// process has a console, else in the system's OEM code page (GetOEMCP), 437
// on a US system, so that "type" and "more" show it as the console would; a
// character that code page lacks becomes "?". No terminal control is
// written there at all. Either way every CR of a text is dropped and every
// LF becomes CR LF, so a line ends the Windows way. The tone is Beep, on a
// console only.
//
// A real console is screen memory too: the local screen draws its cells
// there (WriteConsoleOutputW, SetConsoleCursorPosition) within the console's
// window, a cell's PC attribute being the console attribute of the same
// value (the blink bit is the bright background). Terminal control, for the
// text path of -D, is sent only where SetConsoleMode accepted
// virtual-terminal processing; where it refused, the console takes plain
// text alone, as a file would. Text written after cells were drawn starts
// on the line below the lowest one that shows anything, and so does what
// follows the run; the console's attributes and mode found at the start are
// put back at the end. Those attributes are the local screen's own start
// (StartAttribute), so its clear and the text written in the console's
// colours show one background; a reset of the colours (-D) sets them again.
//
// Output is collected and sent when it grows large, at Flush, before a
// report of a stop and at the end; a write Windows refuses, on a console or
// to a file or pipe, fails the console for good with 101, as on the other
// host.
//
// The local console never reaches the caller: a standard stream whose handle
// is the caller's connection (the standard input handle, or the handle -H
// named once the door says so) is not used; console text then goes to
// standard error, reports to standard output, or nowhere when both are.
#include "platform/console.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console_buffer.h"
#include "platform/cp437.h"
#include "platform/win32/host_console.h"
#include "platform/win32/win32_calls.h"

namespace kestravo::platform {
namespace {

// The host's line end.
constexpr std::string_view kLineEnd = "\r\n";

// A stream of the console: its handle (none: nowhere) and whether it is a
// real console.
struct Stream {
  HANDLE handle = nullptr;
  bool console = false;
};

Stream StreamOf(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
  DWORD mode = 0;
  return {handle, ::GetConsoleMode(handle, &mode) != 0};
}

struct ConsoleStreams {
  Stream text;
  Stream report;
};

// The caller's connection is standard input and also the handle -H<n>
// names (caller), whichever the streams are.
ConsoleStreams ChooseStreams(HANDLE caller) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  const auto isCaller = [&](HANDLE stream) {
    for (const HANDLE known : {input, caller}) {
      if (known != nullptr && known != INVALID_HANDLE_VALUE && stream == known) return true;
    }
    return false;
  };
  const ConsoleStreamRoles roles = ChooseConsoleStreamRoles(isCaller(out), isCaller(err));
  const auto streamOf = [&](StandardStream stream) {
    switch (stream) {
      case StandardStream::kOutput: return StreamOf(out);
      case StandardStream::kError: return StreamOf(err);
      case StandardStream::kNowhere: break;
    }
    return Stream{};
  };
  return ConsoleStreams{streamOf(roles.text), streamOf(roles.report)};
}

// The code page of text that goes to a file or a pipe: the console's output
// code page when the process has a console, else the OEM code page.
UINT RedirectedCodePage() {
  const UINT console = ::GetConsoleOutputCP();
  return console != 0 ? console : ::GetOEMCP();
}

// UTF-8 text in a code page, "?" for a character it lacks.
std::string InCodePage(std::string_view utf8, UINT codePage) {
  if (codePage == CP_UTF8 || utf8.empty()) return std::string(utf8);
  const std::wstring wide = win32::Widen(utf8);
  const int length = static_cast<int>(wide.size());
  // Some code pages take neither the flag nor a replacement of their own.
  for (const DWORD flags : {static_cast<DWORD>(WC_NO_BEST_FIT_CHARS), DWORD{0}}) {
    const char* replacement = flags != 0 ? "?" : nullptr;
    const int size = ::WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0,
                                           replacement, nullptr);
    if (size <= 0) continue;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (::WideCharToMultiByte(codePage, flags, wide.data(), length, bytes.data(), size,
                              replacement, nullptr) == size) {
      return bytes;
    }
  }
  return std::string(utf8);  // a code page Windows cannot convert to
}

// Sends UTF-8 text to a stream: as UTF-16 to a console, in the code page of
// redirected text elsewhere; false when Windows refused it.
bool SendTo(const Stream& stream, std::string_view utf8) {
  if (stream.handle == nullptr || utf8.empty()) return true;
  if (stream.console) {
    const std::wstring wide = win32::Widen(utf8);
    std::wstring_view left(wide);
    while (!left.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left.size(), 16384));
      if (!::WriteConsoleW(stream.handle, left.data(), chunk, &written, nullptr) || written == 0) {
        return false;
      }
      left.remove_prefix(written);
    }
    return true;
  }
  return win32::WriteAll(stream.handle, InCodePage(utf8, RedirectedCodePage())).ok();
}

// The terminal control that sets a PC attribute's colours: the ANSI colour
// digits number red, green and blue the other way round from the PC's bits.
std::string SgrOfAttribute(WORD attribute) {
  const auto digit = [](unsigned colour) {
    return static_cast<char>('0' + (((colour & 1U) << 2) | (colour & 2U) | ((colour & 4U) >> 2)));
  };
  std::string sgr = "\x1B[0";
  if ((attribute & FOREGROUND_INTENSITY) != 0) sgr += ";1";
  sgr += ";3";
  sgr += digit(attribute & 7U);
  sgr += (attribute & BACKGROUND_INTENSITY) != 0 ? ";10" : ";4";
  sgr += digit((attribute >> 4) & 7U);
  sgr += 'm';
  return sgr;
}

// The console attribute of a PC attribute: the same bits.
static_assert(FOREGROUND_BLUE == 0x01 && FOREGROUND_GREEN == 0x02 && FOREGROUND_RED == 0x04 &&
              FOREGROUND_INTENSITY == 0x08 && BACKGROUND_BLUE == 0x10 && BACKGROUND_GREEN == 0x20 &&
              BACKGROUND_RED == 0x40 && BACKGROUND_INTENSITY == 0x80);

// A cell that shows nothing: a blank on the background of the window's
// clear, which is the background of its last cell when that is a blank.
bool IsBlank(const CHAR_INFO& cell, WORD clearBackground) {
  const WCHAR c = cell.Char.UnicodeChar;
  return (c == L' ' || c == 0) && (cell.Attributes & 0xF0) == clearBackground;
}

class HostConsole final : public BufferedConsole, public ScreenMemory {
 public:
  HostConsole(ConsoleStreams streams, const win32::ConsoleModeCall& setConsoleMode)
      : BufferedConsole(kLineEnd), streams_(streams) {
    if (!streams_.text.console) return;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(streams_.text.handle, &info)) {
      startAttributes_ = info.wAttributes;
    }
    if (::GetConsoleMode(streams_.text.handle, &startMode_)) {
      startModeKnown_ = true;
      // Refused (Windows before 10, the legacy console), the console takes
      // no terminal control at all.
      virtualTerminal_ =
          setConsoleMode(streams_.text.handle, startMode_ | ENABLE_PROCESSED_OUTPUT |
                                                   ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }
  }
  ~HostConsole() override {
    buffer_.Send();
    if (!streams_.text.console) return;
    SettleCursor();
    if (startAttributes_) ::SetConsoleTextAttribute(streams_.text.handle, *startAttributes_);
    if (startModeKnown_) ::SetConsoleMode(streams_.text.handle, startMode_);
  }

  bool IsTerminal() override { return streams_.text.console && virtualTerminal_; }

  void Diagnose(std::string_view hostText) override {
    buffer_.Send();
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (streams_.report.handle == nullptr || streams_.report.handle != err) return;
    // Host text is UTF-8 (the file layer's paths are).
    const std::wstring wide = win32::Widen(std::string("kestravo: ").append(hostText));
    std::string line = win32::Narrow(wide);
    line.append(kLineEnd);
    if (streams_.report.console) SettleCursor();
    (void)SendTo(streams_.report, line);
  }

  void Tone(int hertz, int milliseconds) override {
    if (!streams_.text.console || hertz <= 0 || milliseconds <= 0) return;
    buffer_.Send();  // the text before the tone is on screen while it sounds
    ::Beep(static_cast<DWORD>(std::clamp(hertz, 37, 32767)), static_cast<DWORD>(milliseconds));
  }

  WindowSize Size() override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (streams_.text.console && ::GetConsoleScreenBufferInfo(streams_.text.handle, &info)) {
      const int columns = info.srWindow.Right - info.srWindow.Left + 1;
      const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
      if (columns > 0 && rows > 0) return WindowSize{columns, rows};
    }
    return WindowSize{};
  }

  void SetCallerHandle(std::uint64_t handle) override {
    buffer_.Send();
    // Whether the text stream is a console stays as decided at the start: a
    // socket is no console, so the text stream changes only from one that
    // was plain text.
    const bool console = streams_.text.console;
    streams_ = ChooseStreams(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)));
    streams_.text.console = streams_.text.console && console;
  }

  // The colours found at the start, set by their own sequence: a console
  // (or the terminal under it) may take the default colours of SGR 0 to be
  // other than those.
  void ResetAttributes() override {
    if (startAttributes_) {
      WriteControl(SgrOfAttribute(*startAttributes_));
    } else {
      WriteControl("\x1B[0m");
    }
  }

  ScreenMemory* DirectScreen() override { return streams_.text.console ? this : nullptr; }

  std::uint8_t StartAttribute() override {
    // A console attribute's low byte is the PC attribute of the same colours.
    return startAttributes_ ? static_cast<std::uint8_t>(*startAttributes_ & 0xFF) : 0x07;
  }

  void DrawCells(int column, int row, std::span<const ScreenCell> cells) override {
    buffer_.Send();
    if (buffer_.failed() || cells.empty()) return;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(streams_.text.handle, &info)) {
      buffer_.Fail();
      return;
    }
    const SMALL_RECT window = info.srWindow;
    const int columns = window.Right - window.Left + 1;
    const int rows = window.Bottom - window.Top + 1;
    if (row < 0 || row >= rows || column < 0 || column >= columns) return;
    const std::size_t count = std::min(cells.size(), static_cast<std::size_t>(columns - column));
    std::vector<CHAR_INFO> line(count);
    for (std::size_t i = 0; i < count; ++i) {
      // Every code-page-437 glyph is in the Basic Multilingual Plane.
      line[i].Char.UnicodeChar = static_cast<WCHAR>(Cp437ToUnicode(cells[i].character));
      line[i].Attributes = cells[i].attribute;
    }
    SMALL_RECT target{static_cast<SHORT>(window.Left + column),
                      static_cast<SHORT>(window.Top + row),
                      static_cast<SHORT>(window.Left + column + static_cast<int>(count) - 1),
                      static_cast<SHORT>(window.Top + row)};
    if (!::WriteConsoleOutputW(streams_.text.handle, line.data(),
                               COORD{static_cast<SHORT>(count), 1}, COORD{0, 0}, &target)) {
      buffer_.Fail();
      return;
    }
    cellsDrawn_ = true;
  }

  void PlaceCursor(int column, int row) override {
    buffer_.Send();
    if (buffer_.failed()) return;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(streams_.text.handle, &info)) {
      buffer_.Fail();
      return;
    }
    const SMALL_RECT window = info.srWindow;
    const COORD at{
        static_cast<SHORT>(window.Left + std::clamp(column, 0, window.Right - window.Left)),
        static_cast<SHORT>(window.Top + std::clamp(row, 0, window.Bottom - window.Top))};
    if (!::SetConsoleCursorPosition(streams_.text.handle, at)) buffer_.Fail();
    cellsDrawn_ = true;
  }

 private:
  // A stream that stops taking text is a disk write error, whatever
  // Windows's reason: the buffer counts every refusal so, and keeps the
  // reason for the sysop.
  bool Send(std::string_view utf8) override {
    if (streams_.text.console) SettleCursor();
    if (SendTo(streams_.text, utf8)) return true;
    refusal_ = win32::LastCallFailure("WriteFile", win32::Operation::kWrite).cause();
    return false;
  }
  HostCause Refusal() const override { return refusal_; }

  void SendReport(std::string_view utf8Line) override {
    if (streams_.report.console) SettleCursor();
    (void)SendTo(streams_.report, utf8Line);
  }

  // After cells were drawn, puts the cursor at the start of the line below
  // the lowest line of the window that shows anything, unless it is below
  // that already, scrolling when that line is past the end of the buffer.
  void SettleCursor() {
    if (!cellsDrawn_) return;
    cellsDrawn_ = false;
    const HANDLE out = streams_.text.handle;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(out, &info)) return;
    const SMALL_RECT window = info.srWindow;
    const int columns = window.Right - window.Left + 1;
    const int rows = window.Bottom - window.Top + 1;
    if (columns <= 0 || rows <= 0) return;
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(columns) *
                                 static_cast<std::size_t>(rows));
    SMALL_RECT read = window;
    if (!::ReadConsoleOutputW(out, cells.data(),
                              COORD{static_cast<SHORT>(columns), static_cast<SHORT>(rows)},
                              COORD{0, 0}, &read)) {
      return;
    }
    const WORD clearBackground = cells.back().Attributes & 0xF0;
    int below = 0;  // the first window row under everything shown
    for (int row = rows - 1; row >= 0 && below == 0; --row) {
      for (int column = 0; column < columns; ++column) {
        if (!IsBlank(cells[static_cast<std::size_t>(row * columns + column)], clearBackground)) {
          below = row + 1;
          break;
        }
      }
    }
    const int target = window.Top + below;
    if (info.dwCursorPosition.Y >= target) return;
    if (target < info.dwSize.Y) {
      ::SetConsoleCursorPosition(out, COORD{0, static_cast<SHORT>(target)});
      return;
    }
    ::SetConsoleCursorPosition(out, COORD{0, static_cast<SHORT>(info.dwSize.Y - 1)});
    DWORD written = 0;
    ::WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
  }

  ConsoleStreams streams_;
  bool virtualTerminal_ = false;
  std::optional<WORD> startAttributes_;
  DWORD startMode_ = 0;
  bool startModeKnown_ = false;
  bool cellsDrawn_ = false;  // since the cursor was last settled
  HostCause refusal_;
};

}  // namespace

namespace win32 {

std::unique_ptr<Console> MakeConsole(ConsoleModeCall setConsoleMode) {
  return std::make_unique<HostConsole>(ChooseStreams(::GetStdHandle(STD_INPUT_HANDLE)),
                                       setConsoleMode);
}

}  // namespace win32

std::unique_ptr<Console> MakeHostConsole() {
  return win32::MakeConsole(
      [](HANDLE handle, DWORD mode) { return ::SetConsoleMode(handle, mode); });
}

}  // namespace kestravo::platform
