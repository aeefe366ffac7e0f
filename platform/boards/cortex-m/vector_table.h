// The vector table layout both ARM boards use: the initial stack pointer, the 15 core
// exception entries (Reset .. SysTick), then the board's device interrupt lines.
#pragma once

#include <cstdint>

extern "C" {
extern uint32_t __stack_top[];  ///< top of RAM, from the linker script
void Reset_Handler();
void Default_Handler();  ///< spins: a fault or a stray interrupt freezes the node
}

namespace cortexm {

using Handler = void (*)();

template <int deviceLines>
struct VectorTable {
  void* initialStack;
  Handler core[15];
  Handler device[deviceLines];
};

}  // namespace cortexm
