/*
 * Collects translated text and raw control bytes in one buffer, so colours and clears keep their
 * place among the words. Each append ends in SendIfDue, which decides whether Send hands the
 * buffer to the sink. A refused send sets failure_, which Text and Control check first and Flush
 * returns.
 */
#include "platform/console_buffer.h"

#include <cstdint>
#include <utility>

#include "platform/cp437.h"
#include "platform/dos_error.h"

namespace kestravo::platform {

void AppendConsoleText(std::string& out, std::string_view cp437, std::string_view lineEnd) {
  for (const char ch : cp437) {
    if (ch == '\r') continue;
    if (ch == '\n') {
      out.append(lineEnd);
      continue;
    }
    // The cast keeps bytes from 0x80 up from turning negative where char is signed.
    AppendUtf8(out, Cp437ToUnicode(static_cast<std::uint8_t>(ch)));
  }
}

void ConsoleBuffer::Text(std::string_view cp437) {
  if (failed()) return;
  AppendConsoleText(buffer_, cp437, lineEnd_);
  SendIfDue();
}

void ConsoleBuffer::Control(std::string_view bytes) {
  if (failed()) return;
  buffer_.append(bytes);
  SendIfDue();
}

void ConsoleBuffer::Send() {
  if (buffer_.empty()) return;
  // After a failure the sink is not called again, yet the buffer is still emptied below.
  if (!failed() && !sink_.Send(buffer_)) Fail(sink_.Refusal());
  buffer_.clear();
}

void ConsoleBuffer::SetUnbuffered(bool unbuffered) {
  unbuffered_ = unbuffered;
  if (unbuffered_) Send();
}

Result<void> ConsoleBuffer::Flush() {
  Send();
  return failure_;
}

void ConsoleBuffer::Fail(HostCause cause) {
  // Keeps the first cause when a later refusal arrives.
  if (!failed()) failure_ = Failure(dos::kDiskWrite, std::move(cause));
}

ConsoleStreamRoles ChooseConsoleStreamRoles(bool outputIsCaller, bool errorIsCaller) {
  ConsoleStreamRoles roles;
  if (outputIsCaller) roles.text = errorIsCaller ? StandardStream::kNowhere : StandardStream::kError;
  if (errorIsCaller) {
    roles.report = outputIsCaller ? StandardStream::kNowhere : StandardStream::kOutput;
  }
  return roles;
}

void BufferedConsole::WriteControl(std::string_view control) {
  if (IsTerminal()) buffer_.Control(control);
}

void BufferedConsole::ReportStop(std::string_view cp437) {
  // Earlier text must leave first, since the report bypasses the buffer.
  buffer_.Send();
  std::string line;
  AppendConsoleText(line, cp437, lineEnd_);
  line.append(lineEnd_);
  SendReport(line);
}

void ConsoleBuffer::SendIfDue() {
  // Tested after the append: 8190 waiting bytes plus 5 go out as one send of 8195.
  if (unbuffered_ || buffer_.size() >= kLimit) Send();
}

}  // namespace kestravo::platform
