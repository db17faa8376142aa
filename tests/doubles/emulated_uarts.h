// The UARTs a PC serial kit would have programmed, for tests of the door's
// FIFO rules: each base address's receive FIFO, found on or off, and every
// value written to its FIFO control register. No host has these registers;
// the serial double keeps them so that a test can check what the door
// would have asked of the chip.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace kestravo::test {

// A UART's receive FIFO: on or off, and the receive trigger level in bytes
// (1, 4, 8 or 14) while on.
struct UartFifo {
  bool on = false;
  int triggerLevel = 0;

  bool operator==(const UartFifo&) const = default;
};

class EmulatedUarts {
 public:
  // The FIFO as it was found at base before the door touched it; off
  // unless told otherwise.
  void SetFoundFifo(std::uint16_t base, UartFifo found);

  // The type probe: a FIFO found off is left off; a FIFO found on stays on
  // with a receive trigger level of 14 (control register 0xC1).
  void Classify(std::uint16_t base);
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

  static void WriteFifoControl(Uart& uart, std::uint8_t value);

  std::map<std::uint16_t, Uart> uarts_;
};

}  // namespace kestravo::test
