#include "slot_probe.h"

#include "filter_slot.h"

namespace {
const FilterSlot* held = nullptr;
std::size_t live = 0;
std::size_t peak = 0;
std::size_t count = 0;
bool failArmed = false;
std::size_t untilFailure = 0;

bool allowTake(const FilterSlot& /*slot*/) {
  if (!failArmed) return true;
  if (untilFailure == 0) {
    failArmed = false;
    return false;
  }
  --untilFailure;
  return true;
}

void changed(const FilterSlot& slot, bool nowHeld) {
  if (nowHeld) {
    held = &slot;
    ++count;
    if (++live > peak) peak = live;
  } else if (held == &slot) {
    held = nullptr;
    --live;
  }
}

constexpr FilterSlotObserver probe{allowTake, changed};
// Watching from the start, before any test takes a slot.
const bool installed = (filterSlot::observe(&probe), true);
}  // namespace

namespace slotProbe {
void reset() {
  static_cast<void>(installed);
  // A test that stopped while an object held the slot must not leave it taken.
  if (held != nullptr) {
    auto* slot = const_cast<FilterSlot*>(held);  // NOLINT: the probe only saw it as const
    filterSlot::give(*slot, &slot->storage);
  }
  live = peak = count = 0;
  failArmed = false;
}
std::size_t liveObjects() {
  return live;
}
std::size_t peakLiveObjects() {
  return peak;
}
std::size_t takes() {
  return count;
}
void failAfter(std::size_t successes) {
  failArmed = true;
  untilFailure = successes;
}
}  // namespace slotProbe
