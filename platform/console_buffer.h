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

}  // namespace kestravo::platform
