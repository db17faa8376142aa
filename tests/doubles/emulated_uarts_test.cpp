// The PC UARTs of the serial double: the FIFO steps of the type probe and
// the FIFO switch, as the FIFO control register would have seen them.
#include "tests/doubles/emulated_uarts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestravo::test {
namespace {

// The door's FIFO steps at one base address: probe, ask, and switch the FIFO
// on with trigger level 8 only when it is off.
struct FifoCase {
  const char* name;
  bool foundOn;
  int foundTrigger;
  bool enabledAfterProbe;
  std::vector<std::uint8_t> writes;  // FIFO control register, in order
  UartFifo after;
};

TEST(EmulatedUarts, DoorFifoSteps) {
  const FifoCase cases[] = {
      {"found off: switched on at 8", false, 0, false, {0x01, 0x81}, {true, 8}},
      {"found on at 1: stays on at 14", true, 1, true, {0xC1}, {true, 14}},
      {"found on at 8: stays on at 14", true, 8, true, {0xC1}, {true, 14}},
  };
  constexpr std::uint16_t kBase = 0x2E8;
  for (const FifoCase& c : cases) {
    SCOPED_TRACE(c.name);
    EmulatedUarts table;
    if (c.foundOn) table.SetFoundFifo(kBase, {true, c.foundTrigger});
    table.Classify(kBase);
    EXPECT_EQ(table.FifoEnabled(kBase), c.enabledAfterProbe);
    if (!table.FifoEnabled(kBase)) table.SetFifo(kBase, true, 8);
    EXPECT_EQ(table.FifoControlWrites(kBase), c.writes);
    EXPECT_EQ(table.Fifo(kBase), c.after);
    // Other UARTs are untouched.
    EXPECT_EQ(table.Fifo(0x3F8), UartFifo{});
    EXPECT_TRUE(table.FifoControlWrites(0x3F8).empty());
  }
}

TEST(EmulatedUarts, ProbeLeavesAFifoFoundOffAlone) {
  EmulatedUarts table;
  table.Classify(0x3F8);
  EXPECT_FALSE(table.FifoEnabled(0x3F8));
  EXPECT_TRUE(table.FifoControlWrites(0x3F8).empty());
}

TEST(EmulatedUarts, FifoSwitchWritesEnableThenTrigger) {
  struct Case {
    int level;
    std::uint8_t trigger;
    int kept;
  };
  const Case cases[] = {{1, 0x01, 1}, {4, 0x41, 4}, {8, 0x81, 8},  {14, 0xC1, 14},
                        {0, 0x01, 1}, {6, 0x41, 4}, {16, 0xC1, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EmulatedUarts table;
    table.SetFifo(0x3F8, true, c.level);
    EXPECT_EQ(table.FifoControlWrites(0x3F8), (std::vector<std::uint8_t>{0x01, c.trigger}));
    EXPECT_EQ(table.Fifo(0x3F8), (UartFifo{true, c.kept}));
  }
}

TEST(EmulatedUarts, FifoSwitchedOff) {
  EmulatedUarts table;
  table.SetFoundFifo(0x3F8, {true, 14});
  table.SetFifo(0x3F8, false, 8);
  EXPECT_EQ(table.FifoControlWrites(0x3F8), (std::vector<std::uint8_t>{0x00}));
  EXPECT_FALSE(table.FifoEnabled(0x3F8));
}

}  // namespace
}  // namespace kestravo::test
