#include "slot_probe.h"

// The mangled names of filterSlot::take() and filterSlot::give(void*).
extern "C" void* __real__ZN10filterSlot4takeEv();
extern "C" void __real__ZN10filterSlot4giveEPv(void* object);

namespace {
void* held = nullptr;
std::size_t live = 0;
std::size_t peak = 0;
std::size_t count = 0;
bool failArmed = false;
std::size_t untilFailure = 0;
}  // namespace

extern "C" void* __wrap__ZN10filterSlot4takeEv() {
  if (failArmed) {
    if (untilFailure == 0) {
      failArmed = false;
      return nullptr;
    }
    --untilFailure;
  }
  void* p = __real__ZN10filterSlot4takeEv();
  if (p != nullptr) {
    held = p;
    ++count;
    if (++live > peak) peak = live;
  }
  return p;
}

extern "C" void __wrap__ZN10filterSlot4giveEPv(void* object) {
  if (object != nullptr && object == held) {
    held = nullptr;
    --live;
  }
  __real__ZN10filterSlot4giveEPv(object);
}

namespace slotProbe {
void reset() {
  // A test that stopped while an object held the slot must not leave it taken.
  if (held != nullptr) __wrap__ZN10filterSlot4giveEPv(held);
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
