// The host console on Windows: standard output, with standard error for
// reports of a stop.
//
// Text arrives in code page 437. On a real console (GetConsoleMode answers)
// it is written as UTF-16 with WriteConsoleW, and virtual-terminal
// processing is switched on for the screen emulation's sequences; written
// to a file or a pipe it is UTF-8 with CR LF line ends, and no terminal
// control is written at all. Either way every CR of a text is dropped and
// every LF becomes CR LF, so a line ends the Windows way. The tone is Beep,
// on a console only.
//
// Output is collected and sent when it grows large, at Flush, before a
// report of a stop and at the end; a write Windows refuses fails the console
// for good, as on the other host.
//
// The local console never reaches the caller: a standard stream whose handle
// is the caller's connection (the standard input handle, or the handle -H
// named once the door says so) is not used; console text then goes to
// standard error, reports to standard output, or nowhere when both are.
#include "platform/console.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cp437.h"
#include "platform/dos_error.h"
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
  return win32::WriteAll(stream.handle, utf8);
}

class HostConsole final : public Console {
 public:
  explicit HostConsole(ConsoleStreams streams) : streams_(streams) {
    terminal_ = streams_.text.console;
    if (terminal_) {
      DWORD mode = 0;
      ::GetConsoleMode(streams_.text.handle, &mode);
      ::SetConsoleMode(streams_.text.handle,
                       mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
  }
  HostConsole(const HostConsole&) = delete;
  HostConsole& operator=(const HostConsole&) = delete;
  ~HostConsole() override { SendBuffer(); }

  bool IsTerminal() override { return terminal_; }

  void Write(std::string_view cp437) override {
    if (!failure_.ok()) return;
    AppendText(buffer_, cp437);
    SendIfDue();
  }

  void WriteControl(std::string_view control) override {
    if (!terminal_ || !failure_.ok()) return;
    for (const char ch : control) buffer_.push_back(static_cast<unsigned char>(ch));
    SendIfDue();
  }

  void ClearWindow() override { WriteControl("\x1B[H\x1B[2J"); }

  void ReportStop(std::string_view cp437) override {
    SendBuffer();
    std::u32string line;
    AppendText(line, cp437);
    line += U"\r\n";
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
    (void)Send(streams_.report, line);
  }

  void Tone(int hertz, int milliseconds) override {
    if (!terminal_ || hertz <= 0 || milliseconds <= 0) return;
    SendBuffer();  // the text before the tone is on screen while it sounds
    ::Beep(static_cast<DWORD>(std::clamp(hertz, 37, 32767)), static_cast<DWORD>(milliseconds));
  }

  WindowSize Size() override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (terminal_ && ::GetConsoleScreenBufferInfo(streams_.text.handle, &info)) {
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
    // Whether terminal control is written stays as decided at the start: a
    // socket is no console, so the text stream changes only from one that
    // was plain text.
    streams_ = ChooseStreams(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)));
  }

  void ResetAttributes() override { WriteControl("\x1B[0m"); }

  Result<void> Flush() override {
    SendBuffer();
    return failure_;
  }

 private:
  void SendIfDue() {
    if (unbuffered_ || buffer_.size() >= kBufferLimit) SendBuffer();
  }

  void SendBuffer() {
    if (buffer_.empty()) return;
    if (failure_.ok()) failure_ = Send(streams_.text, buffer_);
    buffer_.clear();
  }

  ConsoleStreams streams_;
  bool terminal_ = false;
  bool unbuffered_ = false;
  Result<void> failure_;
  std::u32string buffer_;
};

}  // namespace

std::unique_ptr<Console> MakeHostConsole() {
  return std::make_unique<HostConsole>(ChooseStreams(::GetStdHandle(STD_INPUT_HANDLE)));
}

}  // namespace kestravo::platform
