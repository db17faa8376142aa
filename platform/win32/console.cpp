// The host console on Windows: standard output, with standard error for
// reports of a stop.
//
// Text arrives in code page 437. On a real console (GetConsoleMode answers)
// it is written as UTF-16 with WriteConsoleW; written to a file or a pipe it
// is UTF-8 with CR LF line ends, and no terminal control is written at all.
// Either way every CR of a text is dropped and every LF becomes CR LF, so a
// line ends the Windows way. The tone is Beep, on a console only.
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
// put back at the end.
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

#include "platform/cp437.h"
#include "platform/dos_error.h"
#include "platform/win32/host_console.h"
#include "platform/win32/win32_calls.h"

namespace kestravo::platform {
namespace {

constexpr std::size_t kBufferLimit = 8192;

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
  const bool outIsCaller = isCaller(out);
  const bool errIsCaller = isCaller(err);
  ConsoleStreams streams{StreamOf(out), StreamOf(err)};
  if (outIsCaller) streams.text = errIsCaller ? Stream{} : StreamOf(err);
  if (errIsCaller) streams.report = outIsCaller ? Stream{} : StreamOf(out);
  return streams;
}

// Appends a code-page-437 text as the console shows it: CRs dropped, LF as
// CR LF, every other byte its glyph.
void AppendText(std::u32string& out, std::string_view cp437) {
  for (const char ch : cp437) {
    if (ch == '\r') continue;
    if (ch == '\n') {
      out += U"\r\n";
      continue;
    }
    out.push_back(Cp437ToUnicode(static_cast<std::uint8_t>(ch)));
  }
}

void AppendUtf16(std::wstring& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<wchar_t>(c));
  }
}

// Sends code points to a stream: UTF-16 to a console, UTF-8 elsewhere.
Result<void> Send(const Stream& stream, std::u32string_view text) {
  if (stream.handle == nullptr || text.empty()) return {};
  if (stream.console) {
    std::wstring wide;
    for (const char32_t c : text) AppendUtf16(wide, c);
    std::wstring_view left(wide);
    while (!left.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left.size(), 16384));
      if (!::WriteConsoleW(stream.handle, left.data(), chunk, &written, nullptr) || written == 0) {
        return Failure(dos::kDiskWrite);
      }
      left.remove_prefix(written);
    }
    return {};
  }
  std::string utf8;
  for (const char32_t c : text) AppendUtf8(utf8, c);
  // A stream that stops taking text is a disk write error, whatever
  // Windows's reason.
  if (!win32::WriteAll(stream.handle, utf8).ok()) return Failure(dos::kDiskWrite);
  return {};
}

// The console attribute of a PC attribute: the same bits.
static_assert(FOREGROUND_BLUE == 0x01 && FOREGROUND_GREEN == 0x02 && FOREGROUND_RED == 0x04 &&
              FOREGROUND_INTENSITY == 0x08 && BACKGROUND_BLUE == 0x10 && BACKGROUND_GREEN == 0x20 &&
              BACKGROUND_RED == 0x40 && BACKGROUND_INTENSITY == 0x80);

bool IsBlank(const CHAR_INFO& cell) {
  const WCHAR c = cell.Char.UnicodeChar;
  return (c == L' ' || c == 0) && (cell.Attributes & 0xF0) == 0;
}

class HostConsole final : public Console, public ScreenMemory {
 public:
  HostConsole(ConsoleStreams streams, const win32::ConsoleModeCall& setConsoleMode)
      : streams_(streams) {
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
  HostConsole(const HostConsole&) = delete;
  HostConsole& operator=(const HostConsole&) = delete;
  ~HostConsole() override {
    SendBuffer();
    if (!streams_.text.console) return;
    SettleCursor();
    if (startAttributes_) ::SetConsoleTextAttribute(streams_.text.handle, *startAttributes_);
    if (startModeKnown_) ::SetConsoleMode(streams_.text.handle, startMode_);
  }

  bool IsTerminal() override { return streams_.text.console && virtualTerminal_; }

  void Write(std::string_view cp437) override {
    if (!failure_.ok()) return;
    AppendText(buffer_, cp437);
    SendIfDue();
  }

  void WriteControl(std::string_view control) override {
    if (!IsTerminal() || !failure_.ok()) return;
    for (const char ch : control) buffer_.push_back(static_cast<unsigned char>(ch));
    SendIfDue();
  }

  void ClearWindow() override { WriteControl("\x1B[H\x1B[2J"); }

  void ReportStop(std::string_view cp437) override {
    SendBuffer();
    std::u32string line;
    AppendText(line, cp437);
    line += U"\r\n";
    if (streams_.report.console) SettleCursor();
    // Nothing is left to tell about a report that its stream refuses.
    (void)Send(streams_.report, line);
  }

  void Diagnose(std::string_view hostText) override {
    SendBuffer();
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (streams_.report.handle == nullptr || streams_.report.handle != err) return;
    // Host text is UTF-8 (the file layer's paths are).
    const std::wstring wide = win32::Widen(std::string("kestravo: ").append(hostText));
    std::u32string line;
    for (std::size_t i = 0; i < wide.size(); ++i) {
      char32_t c = wide[i];
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size()) {
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(wide[++i]) - 0xDC00);
      }
      line.push_back(c);
    }
    line += U"\r\n";
    if (streams_.report.console) SettleCursor();
    (void)Send(streams_.report, line);
  }

  void Tone(int hertz, int milliseconds) override {
    if (!streams_.text.console || hertz <= 0 || milliseconds <= 0) return;
    SendBuffer();  // the text before the tone is on screen while it sounds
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

  void SetUnbuffered(bool unbuffered) override {
    unbuffered_ = unbuffered;
    if (unbuffered_) SendBuffer();
  }

  void SetCallerHandle(std::uint64_t handle) override {
    SendBuffer();
    // Whether the text stream is a console stays as decided at the start: a
    // socket is no console, so the text stream changes only from one that
    // was plain text.
    const bool console = streams_.text.console;
    streams_ = ChooseStreams(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)));
    streams_.text.console = streams_.text.console && console;
  }

  void ResetAttributes() override { WriteControl("\x1B[0m"); }

  Result<void> Flush() override {
    SendBuffer();
    return failure_;
  }

  ScreenMemory* DirectScreen() override { return streams_.text.console ? this : nullptr; }

  void DrawCells(int column, int row, std::span<const ScreenCell> cells) override {
    SendBuffer();
    if (!failure_.ok() || cells.empty()) return;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(streams_.text.handle, &info)) {
      failure_ = Failure(dos::kDiskWrite);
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
      failure_ = Failure(dos::kDiskWrite);
      return;
    }
    cellsDrawn_ = true;
  }

  void PlaceCursor(int column, int row) override {
    SendBuffer();
    if (!failure_.ok()) return;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(streams_.text.handle, &info)) {
      failure_ = Failure(dos::kDiskWrite);
      return;
    }
    const SMALL_RECT window = info.srWindow;
    const COORD at{
        static_cast<SHORT>(window.Left + std::clamp(column, 0, window.Right - window.Left)),
        static_cast<SHORT>(window.Top + std::clamp(row, 0, window.Bottom - window.Top))};
    if (!::SetConsoleCursorPosition(streams_.text.handle, at)) failure_ = Failure(dos::kDiskWrite);
    cellsDrawn_ = true;
  }

 private:
  void SendIfDue() {
    if (unbuffered_ || buffer_.size() >= kBufferLimit) SendBuffer();
  }

  void SendBuffer() {
    if (buffer_.empty()) return;
    if (streams_.text.console) SettleCursor();
    if (failure_.ok()) failure_ = Send(streams_.text, buffer_);
    buffer_.clear();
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
    int below = 0;  // the first window row under everything shown
    for (int row = rows - 1; row >= 0 && below == 0; --row) {
      for (int column = 0; column < columns; ++column) {
        if (!IsBlank(cells[static_cast<std::size_t>(row * columns + column)])) {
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
  bool unbuffered_ = false;
  Result<void> failure_;
  std::u32string buffer_;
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
