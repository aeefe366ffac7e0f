#include "filter_slot.h"

#include "workspace.h"

namespace {
const FilterSlotObserver* observer = nullptr;
}  // namespace

namespace filterSlot {

void* take(FilterSlot& slot) {
  if (slot.held) return nullptr;
  if (observer != nullptr && !observer->allowTake(slot)) return nullptr;
  slot.held = true;
  if (observer != nullptr) observer->changed(slot, true);
  return &slot.storage;
}

void give(FilterSlot& slot, void* object) {
  if (object != static_cast<void*>(&slot.storage) || !slot.held) return;
  slot.held = false;
  if (observer != nullptr) observer->changed(slot, false);
}

void* take() {
  return take(nodeWorkspace.filterSlot);
}

void give(void* object) {
  give(nodeWorkspace.filterSlot, object);
}

bool taken() {
  return nodeWorkspace.filterSlot.held;
}

const FilterSlotObserver* observe(const FilterSlotObserver* next) {
  const FilterSlotObserver* before = observer;
  observer = next;
  return before;
}

}  // namespace filterSlot
