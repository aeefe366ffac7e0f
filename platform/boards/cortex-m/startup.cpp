// Reset entry and newlib's heap hook for both ARM boards (the fault handlers: faults.cpp).
// The vector tables live with each board because their interrupt counts differ.
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "cortex_m.h"
#include "platform.h"

// Symbols from the linker script (sections.ld).
extern "C" {
extern uint32_t __data_load[], __data_start[], __data_end[];
extern uint32_t __bss_start[], __bss_end[];
extern uint32_t __heap_start[], __heap_end[], __stack_top[];
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
int main();
}

extern "C" [[noreturn]] void Reset_Handler() {
  SystemInit();  // the FPU must be usable before any code that may touch a float register
  cortexm::enableFaultExceptions();
  for (uint32_t *src = __data_load, *dst = __data_start; dst < __data_end;) *dst++ = *src++;
  for (uint32_t* dst = __bss_start; dst < __bss_end;) *dst++ = 0;
  // Constant-initialised globals need nothing here; this only covers any dynamic initialiser.
  for (auto* ctor = __init_array_start; ctor < __init_array_end; ++ctor) (*ctor)();
  main();
  for (;;) asm volatile("" ::: "memory");
}

namespace {
uintptr_t heapEnd = 0;
uintptr_t heapHigh = 0;
uint32_t heapRefused = 0;

uintptr_t address(const uint32_t* symbol) {
  return reinterpret_cast<uintptr_t>(symbol);
}

uintptr_t stackPointer() {
  uintptr_t sp;
  asm volatile("mov %0, sp" : "=r"(sp));
  return sp;
}

constexpr uint32_t paintWord = 0x5AC3A55Au;
}  // namespace

// A malloc would grow the heap through here, inside the heap region the linker script
// reserves (memory.ld; empty, and the link fails if malloc is linked): never into the stack.
extern "C" void* _sbrk(ptrdiff_t increment) {
  if (heapEnd == 0) heapEnd = heapHigh = address(__heap_start);
  const uintptr_t next = heapEnd + increment;
  const bool outside = increment > 0 ? (next > address(__heap_end) || next < heapEnd)
                                     : (next < address(__heap_start) || next > heapEnd);
  if (outside) {
    ++heapRefused;
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  const uintptr_t previous = heapEnd;
  heapEnd = next;
  if (heapEnd > heapHigh) heapHigh = heapEnd;
  return reinterpret_cast<void*>(previous);
}

namespace cortexm {

uintptr_t heapStart() {
  return address(__heap_start);
}
uintptr_t heapLimit() {
  return address(__heap_end);
}
uintptr_t heapPeak() {
  return heapHigh != 0 ? heapHigh : heapStart();
}
uint32_t heapRefusals() {
  return heapRefused;
}

namespace {
// The stack region starts where the heap region ends; nothing else writes there.
volatile uint32_t* paintBottom() {
  return reinterpret_cast<volatile uint32_t*>(address(__heap_end));
}
}  // namespace

void paintStack() {
  auto* below = reinterpret_cast<volatile uint32_t*>(stackPointer() - 64);
  for (volatile uint32_t* p = paintBottom(); p < below; ++p) *p = paintWord;
}

uint32_t stackPeakBytes() {
  const volatile uint32_t* p = paintBottom();
  auto* top = reinterpret_cast<const volatile uint32_t*>(__stack_top);
  while (p < top && *p == paintWord) ++p;
  return static_cast<uint32_t>(address(__stack_top) - reinterpret_cast<uintptr_t>(p));
}

}  // namespace cortexm
