// The one home of the filter objects: a static slot sized and aligned for the largest
// of them. The stages hold one object at a time, so the objects never touch the heap
// and no request sequence can fragment it.
#pragma once

namespace filterSlot {
/// The slot's storage for one object, or nullptr while another object holds it.
void* take();
/// Gives the slot back; nullptr and pointers that are not the slot change nothing.
void give(void* object);
/// Whether an object holds the slot now.
bool taken();
}  // namespace filterSlot
