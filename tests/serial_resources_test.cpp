// The UART resource table: default resources, overrides, and the FIFO the
// door switches on.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/serial_port_resources.h"

namespace kestravo::platform {
namespace {

struct DefaultCase {
  int portIndex;
  PortResources pc;
};

TEST(PortResourceTable, DefaultsOfEveryPort) {
  const DefaultCase cases[] = {
      {0, {0x3F8, 4, 0x0C}},  {1, {0x2F8, 3, 0x0B}},  {2, {0x3E8, 4, 0x0C}},
      {3, {0x2E8, 3, 0x0B}},  {4, {0x4220, 3, 0x0B}}, {5, {0x4228, 3, 0x0B}},
      {6, {0x5220, 3, 0x0B}}, {7, {0x5228, 3, 0x0B}},
  };
  const PortResourceTable pc;
  for (const DefaultCase& c : cases) {
    SCOPED_TRACE(c.portIndex);
    EXPECT_EQ(pc.Resources(c.portIndex), c.pc);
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
    PortResourceTable table;
    ASSERT_TRUE(table.SetResources(3, wanted));
    EXPECT_EQ(table.Resources(3), wanted);
    for (int other = 0; other < kPortCount; ++other) {
      if (other == 3) continue;
      EXPECT_EQ(table.Resources(other), PortResourceTable().Resources(other)) << other;
    }
  }
}

TEST(PortResourceTable, OverrideOutsideThePortsChangesNothing) {
  PortResourceTable table;
  for (int outside : {-1, 8}) {
    EXPECT_FALSE(table.SetResources(outside, {0x2E8, 5, 0x0D})) << outside;
  }
  for (int index = 0; index < kPortCount; ++index) {
    EXPECT_EQ(table.Resources(index), PortResourceTable().Resources(index)) << index;
  }
}

// A host's FIFO is found off and is on once the door has switched it on,
// at its base address alone.
TEST(PortResourceTable, FifoOnOnlyOnceSwitchedOn) {
  PortResourceTable table;
  EXPECT_FALSE(table.FifoEnabled(0x2E8));
  table.SetFifo(0x2E8, true);
  EXPECT_TRUE(table.FifoEnabled(0x2E8));
  EXPECT_FALSE(table.FifoEnabled(0x3F8));
  table.SetFifo(0x2E8, false);
  EXPECT_FALSE(table.FifoEnabled(0x2E8));
}

}  // namespace
}  // namespace kestravo::platform
