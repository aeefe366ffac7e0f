// The Cortex-M4 core both ARM boards share (system control block, NVIC, SysTick, FPU
// access), on the one register door (reg_access.h): real stores on a chip, the fake
// register block in the stk3800 host tests. Boards use these to implement the platform
// seam; the firmware never includes this.
#pragma once

#include <cstdint>

#include "reg_access.h"

namespace cortexm {

// Core registers, fixed by the architecture.
constexpr uint32_t systCsr = 0xE000E010;
constexpr uint32_t systRvr = 0xE000E014;
constexpr uint32_t systCvr = 0xE000E018;
constexpr uint32_t nvicIser = 0xE000E100;
constexpr uint32_t nvicIcer = 0xE000E180;
constexpr uint32_t nvicIspr = 0xE000E200;
constexpr uint32_t nvicIcpr = 0xE000E280;
constexpr uint32_t aircr = 0xE000ED0C;
constexpr uint32_t scr = 0xE000ED10;
constexpr uint32_t shpr3 = 0xE000ED20;  ///< bits 31:24 are the SysTick priority
constexpr uint32_t shcsr = 0xE000ED24;
constexpr uint32_t cpacr = 0xE000ED88;

constexpr uint32_t systRvrMax = 0xFFFFFF;
constexpr uint32_t systCsrStart = 0x7;  // ENABLE, TICKINT, CLKSOURCE = core clock
constexpr uint32_t shpr3SysTickShift = 24;
constexpr uint32_t scrSleepDeep = 1u << 2;
constexpr uint32_t cpacrFpuFullAccess = 0xFu << 20;  // CP10 and CP11
constexpr uint32_t aircrResetRequest = 0x05FA0004;   // VECTKEY, SYSRESETREQ
/// MemManage, BusFault and UsageFault enabled, so each shows its own text instead of
/// all escalating to HardFault.
constexpr uint32_t shcsrFaultsEnabled = 0x7u << 16;

/// The tick's priority byte. A core implements only the top bits of a priority byte and
/// reads the rest as zero, so all ones is the lowest priority on every implementation:
/// the EFM32WG (three bits) keeps 0xE0, QEMU (eight bits) 0xFF.
constexpr uint32_t lowestPriorityByte = 0xFF;

/// Full access to CP10/CP11, so FPU instructions stop faulting.
inline void enableFpu() {
  reg::setBits(cpacr, cpacrFpuFullAccess);
  reg::barrier();  // the next instruction may already be a floating-point one
}

/// Device interrupt lines (the number after the 16 core exceptions). Write-one
/// registers: each store holds the one line's bit, never a read-modify-write.
inline void nvicEnable(unsigned irq) {
  reg::write(nvicIser + 4 * (irq / 32), 1u << (irq % 32));
}
inline void nvicDisable(unsigned irq) {
  reg::write(nvicIcer + 4 * (irq / 32), 1u << (irq % 32));
}
inline void nvicSetPending(unsigned irq) {
  reg::write(nvicIspr + 4 * (irq / 32), 1u << (irq % 32));
}
inline void nvicClearPending(unsigned irq) {
  reg::write(nvicIcpr + 4 * (irq / 32), 1u << (irq % 32));
}

/// The tick as the seam describes it: reload ticks - 1, core clock, interrupt on, lowest
/// priority, started last. Returns 1, touching nothing, when ticks does not fit.
inline uint32_t sysTickConfig(uint32_t ticks) {
  if (ticks - 1u > systRvrMax) return 1;  // also catches ticks = 0 by the wrap
  reg::write(systRvr, ticks - 1u);
  reg::writeField(shpr3, 0xFFu << shpr3SysTickShift, lowestPriorityByte << shpr3SysTickShift);
  reg::write(systCvr, 0);  // the first period is a whole one
  reg::write(systCsr, systCsrStart);
  return 0;
}

inline void waitForInterrupt() {
  reg::waitForInterrupt();
}

/// Sleep (not deep sleep) until an interrupt.
inline void sleepUntilInterrupt() {
  reg::clearBits(scr, scrSleepDeep);
  reg::waitForInterrupt();
}

/// Lets MemManage, BusFault and UsageFault reach their own handlers.
inline void enableFaultExceptions() {
  reg::setBits(shcsr, shcsrFaultsEnabled);
  reg::barrier();
}

// ---- faults (faults.cpp) ------------------------------------------------------
// What the display shows after a fault: at most seven characters, the text field's width.
inline constexpr const char* faultTextHard = "HARDFLT";
inline constexpr const char* faultTextMemory = "MEMFLT";
inline constexpr const char* faultTextBus = "BUSFLT";
inline constexpr const char* faultTextUsage = "USGFLT";
inline constexpr const char* faultTextNmi = "NMI";
inline constexpr const char* faultTextStrayInterrupt = "BADIRQ";
inline constexpr const char* faultTextAssert = "ASSERT";

// Each ARM board provides these two.
/// Puts a fault text on the display from a fault handler: whatever state the display
/// driver was in, without interrupts and without feeding the watchdog.
void showFault(const char* text);
/// True when the NMI is the watchdog's warning before its reset (the emulated board's);
/// such an NMI returns, and the reset follows unless the node is fed again.
bool watchdogWarning();

/// Asks for a system reset; QEMU started with -no-reboot exits instead.
[[noreturn]] inline void requestReset() {
  reg::barrier();
  reg::write(aircr, aircrResetRequest);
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
