// Vector table of the EFM32WG990F256: 16 core exceptions and the device's 40 lines
// (IRQ 0-39). USART1 receive and transmit are lines 15 and 16; every other slot goes to
// Default_Handler: a stray interrupt shows its text and the watchdog resets the node.
#include "irq_handlers.h"
#include "vector_table.h"

namespace {
constexpr int deviceIrqCount = 40;
using VectorTable = cortexm::VectorTable<deviceIrqCount>;
static_assert(sizeof(void*) != 4 || sizeof(VectorTable) == 56 * 4, "56 words from address 0");

constexpr cortexm::Handler D = Default_Handler;
}  // namespace

// clang-format off
extern "C" __attribute__((section(".vectors"), used)) const VectorTable vectorTable = {
    __stack_top,
    cortexm::coreExceptions,
    {D, D, D, D, D, D, D, D, D, D,                                   // 0-9   DMA .. I2C0
     D, D, D, D, D, USART1_RX_IRQHandler, USART1_TX_IRQHandler, D, D, D,  // 10-19 I2C1 .. USART2_TX
     D, D, D, D, D, D, D, D, D, D,                                   // 20-29 UART0_RX .. PCNT2
     D, D, D, D, D, D, D, D, D, D},                                  // 30-39 RTC .. FPUEH
};
// clang-format on
