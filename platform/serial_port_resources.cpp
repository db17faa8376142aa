#include "platform/serial_port_resources.h"

namespace kestravo::platform {
namespace {

// FIFO control register: bit 0 switches the FIFOs on, bits 7-6 choose the
// receive trigger level.
constexpr std::uint8_t kFifoOn = 0x01;
constexpr std::uint8_t kTrigger1 = 0x00;
constexpr std::uint8_t kTrigger4 = 0x40;
constexpr std::uint8_t kTrigger8 = 0x80;
constexpr std::uint8_t kTrigger14 = 0xC0;

constexpr PortResources kDefaults[kPortCount] = {
    {0x3F8, 4, 0x0C},  {0x2F8, 3, 0x0B},  {0x3E8, 4, 0x0C},  {0x2E8, 3, 0x0B},
    {0x4220, 3, 0x0B}, {0x4228, 3, 0x0B}, {0x5220, 3, 0x0B}, {0x5228, 3, 0x0B},
};
constexpr PortResources kMicroChannelCom3 = {0x3220, 3, 0x0B};
constexpr PortResources kMicroChannelCom4 = {0x3228, 3, 0x0B};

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

bool ValidIndex(int portIndex) { return portIndex >= 0 && portIndex < kPortCount; }

std::size_t Slot(int portIndex) { return static_cast<std::size_t>(portIndex); }

}  // namespace

PortResourceTable::PortResourceTable(bool microChannel) {
  for (int i = 0; i < kPortCount; ++i) resources_[Slot(i)] = kDefaults[Slot(i)];
  if (microChannel) {
    resources_[2] = kMicroChannelCom3;
    resources_[3] = kMicroChannelCom4;
  }
}

std::optional<PortResources> PortResourceTable::Resources(int portIndex) const {
  if (!ValidIndex(portIndex)) return std::nullopt;
  return resources_[Slot(portIndex)];
}

bool PortResourceTable::SetResources(int portIndex, PortResources resources) {
  if (!ValidIndex(portIndex)) return false;
  resources_[Slot(portIndex)] = resources;
  return true;
}

void PortResourceTable::SetFoundFifo(std::uint16_t base, UartFifo found) {
  Uart& uart = uarts_[base];
  uart.fifo = found.on
                  ? FifoOf(static_cast<std::uint8_t>(kFifoOn | TriggerBits(found.triggerLevel)))
                  : UartFifo{};
}

int PortResourceTable::Classify(std::uint16_t base) {
  Uart& uart = uarts_[base];
  // The probe leaves a FIFO that was off alone; one that was on is set back
  // on at the deepest trigger level.
  if (uart.fifo.on) WriteFifoControl(uart, kFifoOn | kTrigger14);
  return kUartTypeUnknown;
}

bool PortResourceTable::FifoEnabled(std::uint16_t base) const { return Fifo(base).on; }

void PortResourceTable::SetFifo(std::uint16_t base, bool on, int triggerLevel) {
  Uart& uart = uarts_[base];
  if (!on) {
    WriteFifoControl(uart, 0x00);
    return;
  }
  // The FIFO is switched on first, then given its trigger level.
  WriteFifoControl(uart, kFifoOn);
  WriteFifoControl(uart, static_cast<std::uint8_t>(kFifoOn | TriggerBits(triggerLevel)));
}

UartFifo PortResourceTable::Fifo(std::uint16_t base) const {
  const auto it = uarts_.find(base);
  return it == uarts_.end() ? UartFifo{} : it->second.fifo;
}

std::vector<std::uint8_t> PortResourceTable::FifoControlWrites(std::uint16_t base) const {
  const auto it = uarts_.find(base);
  return it == uarts_.end() ? std::vector<std::uint8_t>{} : it->second.controlWrites;
}

void PortResourceTable::WriteFifoControl(Uart& uart, std::uint8_t value) {
  uart.controlWrites.push_back(value);
  uart.fifo = FifoOf(value);
}

}  // namespace kestravo::platform
