// The vector table layout both ARM boards use: the initial stack pointer, the 15 core
// exception entries (Reset .. SysTick), then the board's device interrupt lines.
#pragma once

#include <array>
#include <cstdint>

#include "irq_handlers.h"

extern "C" {
extern uint32_t __stack_top[];  ///< top of RAM, from the linker script
void Reset_Handler();
// faults.cpp: show a fault text, then leave the node to the watchdog's reset.
void NMI_Handler();
void HardFault_Handler();
void MemManage_Handler();
void BusFault_Handler();
void UsageFault_Handler();
void Default_Handler();  ///< a stray interrupt, or a core exception nothing uses
}

namespace cortexm {

using Handler = void (*)();

/// Reset .. SysTick: reset, NMI, the four faults and the tick have handlers; SVCall,
/// DebugMonitor and PendSV, which nothing raises, go to Default_Handler.
// clang-format off
inline constexpr std::array<Handler, 15> coreExceptions = {
    Reset_Handler, NMI_Handler, HardFault_Handler,
    MemManage_Handler, BusFault_Handler, UsageFault_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler /*reserved*/,
    Default_Handler /*SVCall*/, Default_Handler /*DebugMonitor*/, Default_Handler /*reserved*/,
    Default_Handler /*PendSV*/, SysTick_Handler};
// clang-format on

template <int deviceLines>
struct VectorTable {
  void* initialStack;
  std::array<Handler, 15> core;
  Handler device[deviceLines];
};

}  // namespace cortexm
