/*
 * Keeps each port's resources in an array by index and the FIFO settings in a separate set of base
 * addresses; neither updates the other.
 */
#include "platform/serial_port_resources.h"

#include <cstddef>

namespace kestravo::platform {
namespace {

// Rows are in port index order; each vector is the IRQ plus 8, so IRQ 4 gives 0x0C.
constexpr PortResources kDefaults[kPortCount] = {
    {0x3F8, 4, 0x0C},  {0x2F8, 3, 0x0B},  {0x3E8, 4, 0x0C},  {0x2E8, 3, 0x0B},
    {0x4220, 3, 0x0B}, {0x4228, 3, 0x0B}, {0x5220, 3, 0x0B}, {0x5228, 3, 0x0B},
};

bool ValidIndex(int portIndex) { return portIndex >= 0 && portIndex < kPortCount; }

// Checks no range: -1 would become a huge index, so ValidIndex must pass first.
std::size_t Slot(int portIndex) { return static_cast<std::size_t>(portIndex); }

}  // namespace

PortResourceTable::PortResourceTable() {
  for (int i = 0; i < kPortCount; ++i) resources_[Slot(i)] = kDefaults[Slot(i)];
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

bool PortResourceTable::FifoEnabled(std::uint16_t base) const { return fifosOn_.contains(base); }

// Repeating a call changes nothing. A port given a new base leaves the old base's entry behind.
void PortResourceTable::SetFifo(std::uint16_t base, bool on) {
  if (on) {
    fifosOn_.insert(base);
  } else {
    fifosOn_.erase(base);
  }
}

}  // namespace kestravo::platform
