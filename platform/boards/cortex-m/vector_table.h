// The vector table layout both ARM boards use: the initial stack pointer, the 15 core
// exception entries (Reset .. SysTick), then the board's device interrupt lines.
#pragma once

#include <array>
#include <cstdint>

#include "irq_handlers.h"

extern "C" {
extern uint32_t __stack_top[];  ///< top of RAM, from the linker script
void Reset_Handler();
void Default_Handler();  ///< spins: a fault or a stray interrupt freezes the node
}

namespace cortexm {

using Handler = void (*)();

/// Reset .. SysTick: only reset and the tick have handlers; faults, NMI, SVCall and
/// PendSV spin in Default_Handler.
// clang-format off
inline constexpr std::array<Handler, 15> coreExceptions = {
    Reset_Handler, Default_Handler /*NMI*/, Default_Handler /*HardFault*/,
    Default_Handler /*MemManage*/, Default_Handler /*BusFault*/, Default_Handler /*UsageFault*/,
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
