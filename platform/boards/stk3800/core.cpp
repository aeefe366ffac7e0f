// Chip start-up hooks, and the seam's NVIC, SysTick and EM1 sleep on the Cortex-M4 core.
#include "cortex_m.h"
#include "efm32wg.h"
#include "platform.h"
#include "reg_access.h"

void CHIP_Init() {
  // This chip revision needs no errata fix-up; dropping the flash cache only guards
  // against stale lines after the debugger has rewritten flash.
  reg::write(msc::cmd, msc::cmdInvalidateCache);
}

void SystemInit() {
  cortexm::enableFpu();
}

void NVIC_ClearPendingIRQ(IRQn_Type irq) {
  cortexm::nvicClearPending(irq);
}

void NVIC_EnableIRQ(IRQn_Type irq) {
  cortexm::nvicEnable(irq);
}

uint32_t SysTick_Config(uint32_t ticks) {
  return cortexm::sysTickConfig(ticks);
}

void EMU_EnterEM1() {
  cortexm::sleepUntilInterrupt();  // deep sleep would be EM2
}

void boardWaitSpin(BoardWait) {}
