// Core registers and start-up services both ARM boards share (Cortex-M4F).
// Boards use these to implement the platform seam; the firmware never includes this.
#pragma once

#include <cstdint>

namespace cortexm {

inline volatile uint32_t& reg(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}
inline volatile uint8_t& reg8(uint32_t address) {
  return *reinterpret_cast<volatile uint8_t*>(address);
}

// System control block and friends, fixed by the architecture.
constexpr uint32_t cpacr = 0xE000ED88;
constexpr uint32_t aircr = 0xE000ED0C;
constexpr uint32_t shpr3 = 0xE000ED20;  ///< byte 3 is the SysTick priority
constexpr uint32_t systCsr = 0xE000E010;
constexpr uint32_t systRvr = 0xE000E014;
constexpr uint32_t systCvr = 0xE000E018;
constexpr uint32_t nvicIser = 0xE000E100;
constexpr uint32_t nvicIspr = 0xE000E200;
constexpr uint32_t nvicIcpr = 0xE000E280;
constexpr uint32_t nvicIpr = 0xE000E400;

/// Full access to CP10/CP11, so FPU instructions stop faulting.
inline void enableFpu() {
  reg(cpacr) |= 0xFu << 20;
  asm volatile("dsb\n isb" ::: "memory");
}

/// Device interrupt lines (the number after the 16 core exceptions).
inline void nvicEnable(unsigned irq) {
  reg(nvicIser + 4 * (irq / 32)) = 1u << (irq % 32);
}
inline void nvicSetPending(unsigned irq) {
  reg(nvicIspr + 4 * (irq / 32)) = 1u << (irq % 32);
}
inline void nvicClearPending(unsigned irq) {
  reg(nvicIcpr + 4 * (irq / 32)) = 1u << (irq % 32);
}

/// The tick as the seam describes it: reload ticks - 1, core clock, interrupt on,
/// lowest priority. 0xFF is the lowest on any number of implemented priority bits.
inline uint32_t sysTickConfig(uint32_t ticks) {
  if (ticks == 0 || ticks - 1 > 0xFFFFFFu) return 1;
  reg(systRvr) = ticks - 1;
  reg8(shpr3 + 3) = 0xFF;
  reg(systCvr) = 0;
  reg(systCsr) = 0x7;  // CLKSOURCE core, TICKINT, ENABLE
  return 0;
}

inline void waitForInterrupt() {
  asm volatile("wfi" ::: "memory");
}

/// Asks for a system reset; QEMU started with -no-reboot exits instead.
[[noreturn]] inline void requestReset() {
  asm volatile("dsb" ::: "memory");
  reg(aircr) = 0x05FA0004;
  for (;;) asm volatile("" ::: "memory");
}

// ---- memory figures, from the start-up code ----------------------------------
/// The library heap region (memory.ld): its start and the end _sbrk never passes.
uintptr_t heapStart();
uintptr_t heapLimit();
/// Highest address the heap has reached (its end), or its start if never used.
uintptr_t heapPeak();
/// Times _sbrk refused to grow the heap (past its region): 0 on a sound node.
uint32_t heapRefusals();
/// Fills the stack region (from the heap region's end) up to the current stack pointer
/// with a known word, so stackPeakBytes can later see how deep the stack went.
void paintStack();
/// Bytes from the top of RAM down to the deepest painted word overwritten since paintStack.
uint32_t stackPeakBytes();

}  // namespace cortexm
