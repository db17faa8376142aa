// The console's buffering, the same on every host: text is collected and
// handed to the host's stream when it grows large, when the host console
// asks (at Flush, before a report, before a tone), or at once when writes
// are unbuffered (-D). The first send the host refuses fails the console
// for good: what was pending is dropped, later text is dropped, and Flush
// answers 101 (a disk write error) from then on, whatever the host gave as
// its reason (which it carries for the sysop).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/result.h"

namespace kestravo::platform {

// The host's stream under a console: sends UTF-8 bytes whole.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  // Sends all of utf8 (never empty); false when the host refused any of it.
  virtual bool Send(std::string_view utf8) = 0;
  // What the host said of the last refused send, for the sysop; nothing
  // by default.
  virtual HostCause Refusal() const { return {}; }
};

// Appends a code-page-437 text as a console shows it: every CR dropped,
// every LF as lineEnd, every other byte as the UTF-8 of its glyph.
void AppendConsoleText(std::string& out, std::string_view cp437, std::string_view lineEnd);

class ConsoleBuffer {
 public:
  // Buffered text is sent once it reaches this many bytes.
  static constexpr std::size_t kLimit = 8192;

  // sink must outlive the buffer; lineEnd is the host's line end.
  ConsoleBuffer(ConsoleSink& sink, std::string_view lineEnd) : sink_(sink), lineEnd_(lineEnd) {}

  // Code-page-437 text (AppendConsoleText); nothing once failed.
  void Text(std::string_view cp437);
  // Bytes as they are (terminal control); nothing once failed.
  void Control(std::string_view bytes);
  // Sends what waits now, if anything.
  void Send();
  // Unbuffered: every text is sent as it comes; what waits goes now.
  void SetUnbuffered(bool unbuffered);
  // Sends what waits; 101 once any send was refused.
  Result<void> Flush();
  // Fails the console for good: the host refused some other output of it
  // (screen memory drawn by position).
  void Fail(HostCause cause = {});
  bool failed() const { return !failure_.ok(); }

 private:
  void SendIfDue();

  ConsoleSink& sink_;
  const std::string lineEnd_;
  bool unbuffered_ = false;
  Result<void> failure_;  // the first refused send; the console takes no more
  std::string buffer_;
};

// The two standard streams a console may write to.
enum class StandardStream { kOutput, kError, kNowhere };

// Where console text and reports of a stop go: text to standard output and
// reports to standard error, unless that stream is the caller's connection;
// then each goes to the other stream, or nowhere when both are the caller's.
struct ConsoleStreamRoles {
  StandardStream text = StandardStream::kOutput;
  StandardStream report = StandardStream::kError;
};
ConsoleStreamRoles ChooseConsoleStreamRoles(bool outputIsCaller, bool errorIsCaller);

// The part of a host console that is the same on every host: the buffer
// behind Write and WriteControl (terminal control only where IsTerminal), the
// clear, the report of a stop as one line on the report stream, unbuffered
// writes and Flush. A host console derives from it, sends the buffer's
// bytes (ConsoleSink::Send) and report lines (SendReport) to its streams.
class BufferedConsole : public Console, protected ConsoleSink {
 public:
  explicit BufferedConsole(std::string_view lineEnd) : buffer_(*this, lineEnd), lineEnd_(lineEnd) {}
  BufferedConsole(const BufferedConsole&) = delete;
  BufferedConsole& operator=(const BufferedConsole&) = delete;

  void Write(std::string_view cp437) override { buffer_.Text(cp437); }
  void WriteControl(std::string_view control) override;
  void ClearWindow() override { WriteControl("\x1B[H\x1B[2J"); }
  // Sends what waits, then the line (with the host's line end) through
  // SendReport.
  void ReportStop(std::string_view cp437) override;
  void ResetAttributes() override { WriteControl("\x1B[0m"); }
  void SetUnbuffered(bool unbuffered) override { buffer_.SetUnbuffered(unbuffered); }
  Result<void> Flush() override { return buffer_.Flush(); }

 protected:
  // Sends one report line, UTF-8 with the host's line end, to the report
  // stream; a refusal goes unnoticed, for nothing is left to tell it to.
  virtual void SendReport(std::string_view utf8Line) = 0;
  const std::string& lineEnd() const { return lineEnd_; }

  ConsoleBuffer buffer_;

 private:
  const std::string lineEnd_;
};

}  // namespace kestravo::platform
