// Chip start-up (clock, flash wait states, watchdog), the seam's NVIC, SysTick and EM1
// sleep on the Cortex-M4 core, and the wait hook: every wait feeds the watchdog and sleeps.
#include "cortex_m.h"
#include "efm32wg.h"
#include "kit_clock.h"
#include "platform.h"
#include "reg_access.h"
#include "stk3800_board.h"

void CHIP_Init() {
  // This chip revision needs no errata fix-up; dropping the flash cache only guards
  // against stale lines after the debugger has rewritten flash.
  reg::write(msc::cmd, msc::cmdInvalidateCache);
  stk3800::startClock();
  stk3800::startWatchdog();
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
  stk3800::feedWatchdog();
  cortexm::sleepUntilInterrupt();  // deep sleep would be EM2
}

// Every wait ends on an interrupt (a byte, the transmitter, or the 1 kHz tick that always
// runs), so sleeping until the next one delays no wait by more than a tick.
void boardWaitSpin(BoardWait reason) {
  // A halted node makes no progress: the watchdog resets it.
  if (reason != BoardWait::halted) stk3800::feedWatchdog();
  cortexm::sleepUntilInterrupt();
}

extern "C" const stk3800::KitSettings kitSettings = {
    stk3800::kitSettingsMarker, kitClock::hfxoHz,         kitClock::coreClockHz,
    kitClock::flashWaitStates,  stk3800::watchdogControl, kitClock::watchdogPeriodCycles};

namespace stk3800 {
void startWatchdog() {
  reg::write(wdog::ctrl, watchdogControl);
}

void feedWatchdog() {
  if ((reg::read(wdog::syncbusy) & wdog::syncbusyCmd) != 0) return;
  reg::write(wdog::cmd, wdog::cmdClear);
}
}  // namespace stk3800

namespace cortexm {
void showFault(const char* text) {
  if (!stk3800::displayRunning()) SegmentLCD_Init(true);
  stk3800::showText(text);
}
bool watchdogWarning() {
  return false;  // this chip's watchdog resets without a warning
}
}  // namespace cortexm
