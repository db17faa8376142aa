// The UART resource table: default resources, overrides, and the FIFO steps
// of the type probe and the FIFO switch.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/serial_port_resources.h"

namespace kestravo::platform {
namespace {

struct DefaultCase {
  int portIndex;
  PortResources pc;
  PortResources microChannel;
};

TEST(PortResourceTable, DefaultsOfEveryPort) {
  const DefaultCase cases[] = {
      {0, {0x3F8, 4, 0x0C}, {0x3F8, 4, 0x0C}},   {1, {0x2F8, 3, 0x0B}, {0x2F8, 3, 0x0B}},
      {2, {0x3E8, 4, 0x0C}, {0x3220, 3, 0x0B}},  {3, {0x2E8, 3, 0x0B}, {0x3228, 3, 0x0B}},
      {4, {0x4220, 3, 0x0B}, {0x4220, 3, 0x0B}}, {5, {0x4228, 3, 0x0B}, {0x4228, 3, 0x0B}},
      {6, {0x5220, 3, 0x0B}, {0x5220, 3, 0x0B}}, {7, {0x5228, 3, 0x0B}, {0x5228, 3, 0x0B}},
  };
  const PortResourceTable pc(false);
  const PortResourceTable microChannel(true);
  for (const DefaultCase& c : cases) {
    SCOPED_TRACE(c.portIndex);
    EXPECT_EQ(pc.Resources(c.portIndex), c.pc);
    EXPECT_EQ(microChannel.Resources(c.portIndex), c.microChannel);
  }
  for (int outside : {-1, 8, 255}) {
    EXPECT_FALSE(pc.Resources(outside).has_value()) << outside;
  }
}

// An override replaces one index, whatever its IRQ line: IRQ 2 to 7 come
// with vectors 0x0A to 0x0F, IRQ 8 to 15 with 0x70 to 0x77.
TEST(PortResourceTable, OverrideReplacesOneIndexOnly) {
  const PortResources overrides[] = {
      {0x2E8, 2, 0x0A},  {0x2E8, 5, 0x0D},   {0x2E8, 7, 0x0F},   {0x2E8, 8, 0x70},
      {0x3E8, 10, 0x72}, {0x6000, 15, 0x77}, {0x3220, 12, 0x74},
  };
  for (const PortResources& wanted : overrides) {
    SCOPED_TRACE(wanted.irq);
    PortResourceTable table(false);
    ASSERT_TRUE(table.SetResources(3, wanted));
    EXPECT_EQ(table.Resources(3), wanted);
    for (int other = 0; other < kPortCount; ++other) {
      if (other == 3) continue;
      EXPECT_EQ(table.Resources(other), PortResourceTable(false).Resources(other)) << other;
    }
  }
}

TEST(PortResourceTable, OverrideWinsOverMicroChannelDefault) {
  PortResourceTable table(true);
  ASSERT_TRUE(table.SetResources(2, {0x3E8, 5, 0x0D}));
  EXPECT_EQ(table.Resources(2), (PortResources{0x3E8, 5, 0x0D}));
  EXPECT_EQ(table.Resources(3), (PortResources{0x3228, 3, 0x0B}));
}

TEST(PortResourceTable, OverrideOutsideThePortsChangesNothing) {
  PortResourceTable table(false);
  for (int outside : {-1, 8}) {
    EXPECT_FALSE(table.SetResources(outside, {0x2E8, 5, 0x0D})) << outside;
  }
  for (int index = 0; index < kPortCount; ++index) {
    EXPECT_EQ(table.Resources(index), PortResourceTable(false).Resources(index)) << index;
  }
}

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

TEST(PortResourceTable, DoorFifoSteps) {
  const FifoCase cases[] = {
      {"found off: switched on at 8", false, 0, false, {0x01, 0x81}, {true, 8}},
      {"found on at 1: stays on at 14", true, 1, true, {0xC1}, {true, 14}},
      {"found on at 8: stays on at 14", true, 8, true, {0xC1}, {true, 14}},
  };
  constexpr std::uint16_t kBase = 0x2E8;
  for (const FifoCase& c : cases) {
    SCOPED_TRACE(c.name);
    PortResourceTable table(false);
    if (c.foundOn) table.SetFoundFifo(kBase, {true, c.foundTrigger});
    EXPECT_EQ(table.Classify(kBase), PortResourceTable::kUartTypeUnknown);
    EXPECT_EQ(table.FifoEnabled(kBase), c.enabledAfterProbe);
    if (!table.FifoEnabled(kBase)) table.SetFifo(kBase, true, 8);
    EXPECT_EQ(table.FifoControlWrites(kBase), c.writes);
    EXPECT_EQ(table.Fifo(kBase), c.after);
    // Other UARTs are untouched.
    EXPECT_EQ(table.Fifo(0x3F8), UartFifo{});
    EXPECT_TRUE(table.FifoControlWrites(0x3F8).empty());
  }
}

TEST(PortResourceTable, ProbeLeavesAFifoFoundOffAlone) {
  PortResourceTable table(false);
  table.Classify(0x3F8);
  EXPECT_FALSE(table.FifoEnabled(0x3F8));
  EXPECT_TRUE(table.FifoControlWrites(0x3F8).empty());
}

TEST(PortResourceTable, FifoSwitchWritesEnableThenTrigger) {
  struct Case {
    int level;
    std::uint8_t trigger;
    int kept;
  };
  const Case cases[] = {{1, 0x01, 1}, {4, 0x41, 4}, {8, 0x81, 8},  {14, 0xC1, 14},
                        {0, 0x01, 1}, {6, 0x41, 4}, {16, 0xC1, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    PortResourceTable table(false);
    table.SetFifo(0x3F8, true, c.level);
    EXPECT_EQ(table.FifoControlWrites(0x3F8), (std::vector<std::uint8_t>{0x01, c.trigger}));
    EXPECT_EQ(table.Fifo(0x3F8), (UartFifo{true, c.kept}));
  }
}

TEST(PortResourceTable, FifoSwitchedOff) {
  PortResourceTable table(false);
  table.SetFoundFifo(0x3F8, {true, 14});
  table.SetFifo(0x3F8, false, 8);
  EXPECT_EQ(table.FifoControlWrites(0x3F8), (std::vector<std::uint8_t>{0x00}));
  EXPECT_FALSE(table.FifoEnabled(0x3F8));
}

}  // namespace
}  // namespace kestravo::platform
