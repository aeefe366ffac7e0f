#include "heap_probe.h"

#include <array>
#include <cstdlib>

extern "C" void* __real_malloc(std::size_t size);
extern "C" void __real_free(void* ptr);

namespace {
// Only blocks handed out here are counted: other code in the binary frees memory
// that came from elsewhere (strdup, the C++ runtime).
std::array<void*, 256> tracked{};
std::size_t live = 0;
std::size_t peak = 0;
std::size_t count = 0;
bool failArmed = false;
std::size_t untilFailure = 0;

void track(void* p) {
  for (auto& slot : tracked) {
    if (slot == nullptr) {
      slot = p;
      ++count;
      if (++live > peak) peak = live;
      return;
    }
  }
}

void untrack(void* p) {
  for (auto& slot : tracked) {
    if (slot == p) {
      slot = nullptr;
      --live;
      return;
    }
  }
}
}  // namespace

extern "C" void* __wrap_malloc(std::size_t size) {
  if (failArmed) {
    if (untilFailure == 0) {
      failArmed = false;
      return nullptr;
    }
    --untilFailure;
  }
  void* p = __real_malloc(size);
  if (p != nullptr) track(p);
  return p;
}

extern "C" void __wrap_free(void* ptr) {
  if (ptr != nullptr) untrack(ptr);
  __real_free(ptr);
}

namespace heapProbe {
void reset() {
  tracked.fill(nullptr);
  live = peak = count = 0;
  failArmed = false;
}
std::size_t liveBlocks() {
  return live;
}
std::size_t peakLiveBlocks() {
  return peak;
}
std::size_t allocations() {
  return count;
}
void failAfter(std::size_t successes) {
  failArmed = true;
  untilFailure = successes;
}
}  // namespace heapProbe
