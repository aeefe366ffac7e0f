// Vector table of the mps2-an386: 16 core exceptions and 32 device lines. The host
// link's receive and transmit handlers sit on UART0's lines 0 and 1; every other
// slot goes to Default_Handler: a stray interrupt shows its text and the watchdog resets.
#include "irq_handlers.h"
#include "vector_table.h"

namespace {
constexpr int deviceIrqCount = 32;
using VectorTable = cortexm::VectorTable<deviceIrqCount>;

constexpr cortexm::Handler D = Default_Handler;

}  // namespace

// One row per group of slots reads better than one slot per line.
// clang-format off
extern "C" __attribute__((section(".vectors"), used)) const VectorTable vectorTable = {
    __stack_top,
    cortexm::coreExceptions,
    {USART1_RX_IRQHandler, USART1_TX_IRQHandler, D, D, D, D, D, D, D, D, D, D, D, D, D, D,
     D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D},
};
// clang-format on
