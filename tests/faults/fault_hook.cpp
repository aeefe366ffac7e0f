// Test-only: the shipped image plus a deliberate fault, chosen by the first sample of a
// request, when the first filter stage starts (wrapped in with --wrap). Any other
// request runs as in the shipped image, so a test can see the node come back and answer.
#include <cstdint>

#include "cortex_m.h"
#include "reg_access.h"
#include "work_arrays.h"

extern "C" void __real__Z3firi(int stage);

namespace {
// Nothing answers here on the emulated board: a load is a precise bus error.
constexpr uint32_t unmappedAddress = 0x50000000;
// A device line the vector table leaves on Default_Handler.
constexpr unsigned unusedIrq = 20;
// The system region never holds code: a jump there is a MemManage fault.
constexpr uintptr_t executeNeverAddress = 0xE0000001;  // Thumb bit set
constexpr uint32_t shcsrUsageFaultEnable = 1u << 18;

void deliberateFault(float kind) {
  if (kind == 1.0F) {
    (void)reg::read(unmappedAddress);
  } else if (kind == 2.0F) {
    asm volatile("udf #0");  // undefined instruction
  } else if (kind == 3.0F) {
    cortexm::nvicEnable(unusedIrq);
    cortexm::nvicSetPending(unusedIrq);
    reg::barrier();
  } else if (kind == 4.0F) {
    reinterpret_cast<void (*)()>(executeNeverAddress)();
  } else if (kind == 5.0F) {
    // With the usage fault's own handler off, the same fault escalates to HardFault.
    reg::clearBits(cortexm::shcsr, shcsrUsageFaultEnable);
    reg::barrier();
    asm volatile("udf #0");
  }
}
}  // namespace

extern "C" void __wrap__Z3firi(int stage) {
  if (stage == 1) deliberateFault(InputData[0]);
  __real__Z3firi(stage);
}
