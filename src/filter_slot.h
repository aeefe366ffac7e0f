// The one home of the filter objects: a slot sized and aligned for the largest of them.
// The stages hold one object at a time, so the objects never touch the heap and no
// request sequence can fragment it. Each workspace has its own slot (workspace.h).
#pragma once

#include <new>

#include "filter.h"
#include "qmf.h"

struct FilterSlot {
  union Storage {
    filterType fir;
    qmfType qmf;
  };
  Storage storage;
  bool held;
};

/// Watches a slot's takes and gives, and may refuse a take: the seam the tests use to
/// follow the objects the stages hold and to make the slot unavailable. Null (no
/// observer) in the node.
struct FilterSlotObserver {
  /// Asked before each take of a free slot; false refuses it (the take returns nullptr).
  bool (*allowTake)(const FilterSlot& slot);
  /// Told after each successful take and after each give of the held object.
  void (*changed)(const FilterSlot& slot, bool held);
};

namespace filterSlot {
/// The slot's storage for one object, or nullptr while another object holds it.
void* take(FilterSlot& slot);
/// Gives the slot back; nullptr and pointers that are not the slot change nothing.
void give(FilterSlot& slot, void* object);

/// The same on the node's own slot (workspace.h).
void* take();
void give(void* object);
/// Whether an object holds the node's slot now.
bool taken();

/// Installs `observer` (nullptr removes it) for every slot; returns the one before.
const FilterSlotObserver* observe(const FilterSlotObserver* observer);
}  // namespace filterSlot

namespace firObject {

/// Takes `slot` and initialises an object with `coefficients` in it; nullptr while the
/// slot is taken.
template <class Object>
Object* create(FilterSlot& slot, const float32_t* coefficients) {
  void* storage = filterSlot::take(slot);
  if (storage == nullptr) return nullptr;
  auto* pThis = new (storage) Object;
  init(pThis, coefficients);
  return pThis;
}

/// Gives `slot` back.
template <class Object>
void destroy(FilterSlot& slot, Object* pObject) {
  filterSlot::give(slot, pObject);
}

}  // namespace firObject
