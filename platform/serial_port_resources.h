// The UART driver's port resources and FIFO settings, as the door asked for
// them.
//
// On the PC the serial kit programmed the UART itself: each COM port had a
// base address, an IRQ line and an interrupt vector, and the kit switched the
// chip's receive FIFO on or off. On a host the operating system's serial
// driver owns the UART; there are no registers for this program to reach,
// and each host chooses the device by port index alone. What stays is what
// the door reads back: the resources of each port (the defaults, or what
// SetPortResources gave) and whether it has asked for the FIFO at a base
// address. A host's FIFO is found off (its driver shows it to nobody), so it
// is on only once the door has switched it on. Nothing here touches the
// host.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "platform/serial.h"

namespace kestravo::platform {

struct PortResources {
  std::uint16_t base = 0;
  std::uint8_t irq = 0;
  std::uint8_t vector = 0;

  bool operator==(const PortResources&) const = default;
};

class PortResourceTable {
 public:
  // The type ClassifyUart reports: the UART belongs to the host's serial
  // driver, so no type is known here.
  static constexpr int kUartTypeUnknown = 0;

  // The defaults of COM1 to COM8.
  PortResourceTable();

  // The resources of a port index (0 for COM1); none outside 0..7.
  std::optional<PortResources> Resources(int portIndex) const;
  // Replaces the resources of one port index; false (and no change) outside
  // 0..7.
  bool SetResources(int portIndex, PortResources resources);

  // True once the door has switched the FIFO at base on (and not off again).
  bool FifoEnabled(std::uint16_t base) const;
  void SetFifo(std::uint16_t base, bool on);

 private:
  PortResources resources_[kPortCount];
  std::set<std::uint16_t> fifosOn_;
};

}  // namespace kestravo::platform
