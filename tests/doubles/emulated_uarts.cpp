#include "tests/doubles/emulated_uarts.h"

namespace kestravo::test {
namespace {

// FIFO control register: bit 0 switches the FIFOs on, bits 7-6 choose the
// receive trigger level.
constexpr std::uint8_t kFifoOn = 0x01;
constexpr std::uint8_t kTrigger1 = 0x00;
constexpr std::uint8_t kTrigger4 = 0x40;
constexpr std::uint8_t kTrigger8 = 0x80;
constexpr std::uint8_t kTrigger14 = 0xC0;

std::uint8_t TriggerBits(int triggerLevel) {
  if (triggerLevel >= 14) return kTrigger14;
  if (triggerLevel >= 8) return kTrigger8;
  if (triggerLevel >= 4) return kTrigger4;
  return kTrigger1;
}

UartFifo FifoOf(std::uint8_t control) {
  if ((control & kFifoOn) == 0) return UartFifo{};
  switch (control & kTrigger14) {
    case kTrigger14: return {true, 14};
    case kTrigger8: return {true, 8};
    case kTrigger4: return {true, 4};
    default: return {true, 1};
  }
}

}  // namespace

void EmulatedUarts::SetFoundFifo(std::uint16_t base, UartFifo found) {
  Uart& uart = uarts_[base];
  uart.fifo = found.on
                  ? FifoOf(static_cast<std::uint8_t>(kFifoOn | TriggerBits(found.triggerLevel)))
                  : UartFifo{};
}

void EmulatedUarts::Classify(std::uint16_t base) {
  Uart& uart = uarts_[base];
  // The probe leaves a FIFO that was off alone; one that was on is set back
  // on at the deepest trigger level.
  if (uart.fifo.on) WriteFifoControl(uart, kFifoOn | kTrigger14);
}

bool EmulatedUarts::FifoEnabled(std::uint16_t base) const { return Fifo(base).on; }

void EmulatedUarts::SetFifo(std::uint16_t base, bool on, int triggerLevel) {
  Uart& uart = uarts_[base];
  if (!on) {
    WriteFifoControl(uart, 0x00);
    return;
  }
  // The FIFO is switched on first, then given its trigger level.
  WriteFifoControl(uart, kFifoOn);
  WriteFifoControl(uart, static_cast<std::uint8_t>(kFifoOn | TriggerBits(triggerLevel)));
}

UartFifo EmulatedUarts::Fifo(std::uint16_t base) const {
  const auto it = uarts_.find(base);
  return it == uarts_.end() ? UartFifo{} : it->second.fifo;
}

std::vector<std::uint8_t> EmulatedUarts::FifoControlWrites(std::uint16_t base) const {
  const auto it = uarts_.find(base);
  return it == uarts_.end() ? std::vector<std::uint8_t>{} : it->second.controlWrites;
}

void EmulatedUarts::WriteFifoControl(Uart& uart, std::uint8_t value) {
  uart.controlWrites.push_back(value);
  uart.fifo = FifoOf(value);
}

}  // namespace kestravo::test
