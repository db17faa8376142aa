// The UART driver's port resources and FIFO settings, as the door asked for
// them.
//
// On the PC the serial kit programmed the UART itself: each COM port had a
// base address, an IRQ line and an interrupt vector, and the kit switched the
// chip's receive FIFO on or off through its FIFO control register. On a host
// the operating system's serial driver owns the UART; there are no registers
// for this program to reach, and each host chooses the device by port index
// alone. What stays is the bookkeeping: this table keeps
// the resources of each port (the defaults, or what SetPortResources gave)
// and the FIFO state of each base address with every FIFO control register
// value the door would have written. Nothing here touches the host; the
// layer only records, and tests read the record to check the door's rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/serial.h"

namespace kestravo::platform {

struct PortResources {
  std::uint16_t base = 0;
  std::uint8_t irq = 0;
  std::uint8_t vector = 0;

  bool operator==(const PortResources&) const = default;
};

// A UART's receive FIFO: on or off, and the receive trigger level in bytes
// (1, 4, 8 or 14) while on.
struct UartFifo {
  bool on = false;
  int triggerLevel = 0;

  bool operator==(const UartFifo&) const = default;
};

class PortResourceTable {
 public:
  // The type ClassifyUart reports: the UART belongs to the host's serial
  // driver, so no type is known here.
  static constexpr int kUartTypeUnknown = 0;

  // The defaults of COM1 to COM8; on a Micro Channel machine COM3 and COM4
  // sit at 0x3220 and 0x3228 on IRQ 3. A host has no Micro Channel, so the
  // host layer builds the table with false.
  explicit PortResourceTable(bool microChannel = false);

  // The resources of a port index (0 for COM1); none outside 0..7.
  std::optional<PortResources> Resources(int portIndex) const;
  // Replaces the resources of one port index; false (and no change) outside
  // 0..7.
  bool SetResources(int portIndex, PortResources resources);

  // The FIFO as it was found at base before the door touched it. Off unless
  // told otherwise: the host's serial driver shows its UART's FIFO to nobody,
  // so the host layer never calls this; a test does, to stand for a UART
  // found with its FIFO on.
  void SetFoundFifo(std::uint16_t base, UartFifo found);

  // The type probe: a FIFO found off is left off; a FIFO found on stays on
  // with a receive trigger level of 14 (control register 0xC1). Returns
  // kUartTypeUnknown.
  int Classify(std::uint16_t base);
  // True when the FIFO at base is on.
  bool FifoEnabled(std::uint16_t base) const;
  // Switches the FIFO at base on with a trigger level of 1, 4, 8 or 14
  // (control register 0x01, then 0x01 | trigger bits: 0x81 for 8), or off
  // (0x00). Another trigger level takes the nearest lower one, 1 at least.
  void SetFifo(std::uint16_t base, bool on, int triggerLevel);

  // The FIFO at base now.
  UartFifo Fifo(std::uint16_t base) const;
  // Every FIFO control register value written for base, in order.
  std::vector<std::uint8_t> FifoControlWrites(std::uint16_t base) const;

 private:
  struct Uart {
    UartFifo fifo;
    std::vector<std::uint8_t> controlWrites;
  };

  void WriteFifoControl(Uart& uart, std::uint8_t value);

  PortResources resources_[kPortCount];
  std::map<std::uint16_t, Uart> uarts_;
};

}  // namespace kestravo::platform
