// Chip start-up hooks, NVIC, SysTick and EM1 sleep on the Cortex-M4 core.
#include "efm32wg.h"
#include "platform.h"
#include "reg_access.h"

void CHIP_Init() {
  // This chip revision needs no errata fix-up; dropping the flash cache only guards
  // against stale lines after the debugger has rewritten flash.
  reg::write(msc::cmd, msc::cmdInvalidateCache);
}

void SystemInit() {
  reg::setBits(core::scbCpacr, core::cpacrFpuFullAccess);
  reg::barrier();  // the next instruction may already be a floating-point one
}

void NVIC_ClearPendingIRQ(IRQn_Type irq) {
  reg::write(core::nvicIcpr0 + 4 * (irq / 32u), 1u << (irq % 32u));
}

void NVIC_EnableIRQ(IRQn_Type irq) {
  reg::write(core::nvicIser0 + 4 * (irq / 32u), 1u << (irq % 32u));
}

uint32_t SysTick_Config(uint32_t ticks) {
  if (ticks - 1u > core::systickLoadMax) {  // also catches ticks = 0 by the wrap
    return 1;
  }
  reg::write(core::systickLoad, ticks - 1u);
  constexpr uint32_t priorityByte = core::lowestPriority << (8 - core::priorityBits);
  reg::writeField(core::scbShpr3, 0xFFu << core::shpr3SystickShift,
                  priorityByte << core::shpr3SystickShift);
  reg::write(core::systickVal, 0);  // the first period is a whole one
  reg::write(core::systickCtrl, core::systickCtrlStart);
  return 0;
}

void EMU_EnterEM1() {
  reg::clearBits(core::scbScr, core::scrSleepDeep);  // deep sleep would be EM2
  reg::waitForInterrupt();
}

void boardWaitSpin(BoardWait) {}
