// Test double around the C heap: counts the blocks the firmware holds and can make
// the next allocations fail. Linked with --wrap=malloc --wrap=free.
#pragma once

#include <cstddef>

namespace heapProbe {
void reset();                  ///< counters to zero, no failure armed
std::size_t liveBlocks();      ///< blocks allocated and not yet freed
std::size_t peakLiveBlocks();  ///< most blocks alive at once since reset()
std::size_t allocations();     ///< malloc calls since reset()
/// The allocation after `successes` more successful ones returns nullptr (once).
void failAfter(std::size_t successes);
}  // namespace heapProbe
