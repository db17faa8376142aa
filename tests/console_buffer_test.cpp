// The console's buffering against a sink that records each send and refuses
// the sends it is told to.
#include "platform/console_buffer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_error.h"

namespace kestravo::platform {
namespace {

class RecordingSink final : public ConsoleSink {
 public:
  bool Send(std::string_view utf8) override {
    const bool taken = !refused.contains(sends.size());
    sends.emplace_back(utf8);
    return taken;
  }
  std::vector<std::string> sends;  // every send asked for, taken or refused
  std::set<std::size_t> refused;   // the numbers (from 0) of the sends refused
};

TEST(ConsoleBuffer, TextWaitsUntilFlushAndLeavesInHostForm) {
  RecordingSink sink;
  ConsoleBuffer buffer(sink, "\r\n");
  buffer.Text("A\r\nB\n\x01\xB3");
  buffer.Control("\x1B[0m");
  EXPECT_TRUE(sink.sends.empty());
  EXPECT_TRUE(buffer.Flush().ok());
  // CR dropped, LF as the host's line end, glyphs as UTF-8, control as it is.
  ASSERT_EQ(sink.sends, std::vector<std::string>{"A\r\nB\r\n\u263A\u2502\x1B[0m"});
  EXPECT_TRUE(buffer.Flush().ok());
  EXPECT_EQ(sink.sends.size(), 1U) << "nothing waits, nothing is sent";
}

TEST(ConsoleBuffer, SendsWhenTheLimitIsReachedAndAtOnceWhenUnbuffered) {
  RecordingSink sink;
  ConsoleBuffer buffer(sink, "\n");
  buffer.Text(std::string(ConsoleBuffer::kLimit - 1, 'x'));
  EXPECT_TRUE(sink.sends.empty());
  buffer.Text("y");
  ASSERT_EQ(sink.sends.size(), 1U);
  EXPECT_EQ(sink.sends[0].size(), ConsoleBuffer::kLimit);

  buffer.Text("waiting");
  buffer.SetUnbuffered(true);
  buffer.Text("a");
  buffer.Control("b");
  EXPECT_EQ(sink.sends, (std::vector<std::string>{sink.sends[0], "waiting", "a", "b"}));
  buffer.SetUnbuffered(false);
  buffer.Text("c");
  EXPECT_EQ(sink.sends.size(), 4U);
}

// The first refused send fails the console for good, whichever way the
// failure came: later text never reaches the sink and Flush is 101.
TEST(ConsoleBuffer, TheFirstRefusalFailsTheConsoleForGood) {
  struct Case {
    const char* name;
    bool byHost;  // the sink refuses; else the host fails the console itself
  };
  for (const Case c : {Case{"sink refuses", true}, Case{"host fails it", false}}) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    ConsoleBuffer buffer(sink, "\n");
    buffer.Text("one");
    EXPECT_TRUE(buffer.Flush().ok());
    if (c.byHost) {
      sink.refused.insert(1);
      buffer.Text("two");
      buffer.Send();
    } else {
      buffer.Fail();
    }
    EXPECT_TRUE(buffer.failed());
    const std::size_t sent = sink.sends.size();
    buffer.Text("three");
    buffer.Control("\x1B[H");
    buffer.SetUnbuffered(true);
    buffer.Text(std::string(ConsoleBuffer::kLimit * 2, 'z'));
    for (int i = 0; i < 2; ++i) {
      const auto flushed = buffer.Flush();
      ASSERT_FALSE(flushed.ok());
      EXPECT_EQ(flushed.error(), dos::kDiskWrite);
    }
    EXPECT_EQ(sink.sends.size(), sent);
  }
}

TEST(ConsoleBuffer, AppendConsoleTextKeepsEveryLineEndAndDropsEveryCarriageReturn) {
  std::string out;
  AppendConsoleText(out, "\r\r\n\n\rx\r", "\n");
  EXPECT_EQ(out, "\n\nx");
  out.clear();
  AppendConsoleText(out, "a\nb", "\r\n");
  EXPECT_EQ(out, "a\r\nb");
}

}  // namespace
}  // namespace kestravo::platform
