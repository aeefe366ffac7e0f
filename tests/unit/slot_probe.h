// Test double around the filter slot: counts the objects the firmware holds in it and
// can make the next takes fail as if the slot were taken, through the slot's observer.
#pragma once

#include <cstddef>

namespace slotProbe {
void reset();                   ///< counters to zero, no failure armed
std::size_t liveObjects();      ///< objects holding the slot now (0 or 1)
std::size_t peakLiveObjects();  ///< most objects alive at once since reset()
std::size_t takes();            ///< successful takes since reset()
/// The take after `successes` more successful ones returns nullptr (once).
void failAfter(std::size_t successes);
}  // namespace slotProbe
