// Vector table of the mps2-an386: 16 core exceptions and 32 device lines. The host
// link's receive and transmit handlers sit on UART0's lines 0 and 1; every other
// slot goes to Default_Handler: a stray interrupt shows its text and the watchdog resets.
// The tick goes through the board, which gives the firmware the ticks QEMU let fall;
// timer 0 (line 8) paces the receiver.
#include "board_handlers.h"
#include "irq_handlers.h"
#include "vector_table.h"

namespace {
constexpr int deviceIrqCount = 32;
using VectorTable = cortexm::VectorTable<deviceIrqCount>;

constexpr cortexm::Handler D = Default_Handler;

constexpr std::array<cortexm::Handler, 15> coreExceptions() {
  std::array<cortexm::Handler, 15> core = cortexm::coreExceptions;
  core.back() = BoardSysTick_Handler;  // SysTick is the last core slot
  return core;
}

}  // namespace

// One row per group of slots reads better than one slot per line.
// clang-format off
extern "C" __attribute__((section(".vectors"), used)) const VectorTable vectorTable = {
    __stack_top,
    coreExceptions(),
    {USART1_RX_IRQHandler, USART1_TX_IRQHandler, D, D, D, D, D, D, BoardRxPace_Handler, D, D, D, D, D, D, D,
     D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D},
};
// clang-format on
