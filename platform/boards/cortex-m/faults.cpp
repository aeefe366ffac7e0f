// Fault and stray-interrupt handlers of both ARM boards: say what happened on the display,
// then stop feeding the watchdog so that it resets the node. A node nobody can debug must
// neither freeze silently nor carry on after memory may have been corrupted.
#include "cortex_m.h"

namespace {
[[noreturn]] void stopAfterFault(const char* text) {
  cortexm::showFault(text);
  // No feed from here on: the board's watchdog ends this.
  for (;;) asm volatile("" ::: "memory");
}
}  // namespace

extern "C" {
void NMI_Handler() {
  if (cortexm::watchdogWarning()) return;  // its reset follows unless the node is fed
  stopAfterFault(cortexm::faultTextNmi);
}
[[noreturn]] void HardFault_Handler() {
  stopAfterFault(cortexm::faultTextHard);
}
[[noreturn]] void MemManage_Handler() {
  stopAfterFault(cortexm::faultTextMemory);
}
[[noreturn]] void BusFault_Handler() {
  stopAfterFault(cortexm::faultTextBus);
}
[[noreturn]] void UsageFault_Handler() {
  stopAfterFault(cortexm::faultTextUsage);
}
[[noreturn]] void Default_Handler() {
  stopAfterFault(cortexm::faultTextStrayInterrupt);
}
// A failed assertion inside newlib (its big-number allocator) is a fault too; the
// library's own version would pull in stdio and file-system stubs.
[[noreturn]] void __assert_func(const char*, int, const char*, const char*) {
  stopAfterFault(cortexm::faultTextAssert);
}
}
