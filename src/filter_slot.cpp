#include "filter_slot.h"

#include "filter.h"
#include "qmf.h"

namespace {
// Large enough and aligned for either kind of object.
union Slot {
  filterType fir;
  qmfType qmf;
};

Slot slot;
bool held = false;
}  // namespace

namespace filterSlot {

void* take() {
  if (held) return nullptr;
  held = true;
  return &slot;
}

void give(void* object) {
  if (object == static_cast<void*>(&slot)) held = false;
}

bool taken() {
  return held;
}

}  // namespace filterSlot
