// Register access on the chip itself: volatile word accesses and the core's barrier
// and sleep instructions.
#include "reg_access.h"

namespace reg {
uint32_t read(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);  // NOLINT(performance-no-int-to-ptr)
}

void write(uint32_t address, uint32_t value) {
  *reinterpret_cast<volatile uint32_t*>(address) = value;  // NOLINT(performance-no-int-to-ptr)
}

void barrier() {
  __asm volatile("dsb\n\tisb" ::: "memory");
}

void waitForInterrupt() {
  __asm volatile("wfi" ::: "memory");
}
}  // namespace reg
