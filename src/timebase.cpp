// Millisecond timebase: the SysTick counter and the busy-wait pause built on it.
#include "timebase.h"

#include "irq_handlers.h"
#include "platform.h"

volatile uint32_t msTicks;

extern "C" void SysTick_Handler() {
  msTicks = msTicks + 1;
}

void Delay(uint32_t dlyTicks) {
  const uint32_t curTicks = msTicks;
  // Unsigned difference: stays correct when msTicks wraps during the wait.
  while ((msTicks - curTicks) < dlyTicks) {
    boardWaitSpin(BoardWait::delay);
  }
}
