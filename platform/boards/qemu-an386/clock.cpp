// The core clock the firmware derives its tick from. The shipped image reports the
// board's real 25 MHz; a test-only image may report less so its fixed pauses pass
// faster (a smaller tick count per millisecond), and carries that in its name.
#include "cmsdk_uart.h"
#include "platform.h"

#ifndef SIGCOMP_CORE_CLOCK_HZ
#define SIGCOMP_CORE_CLOCK_HZ 25000000u
#endif

uint32_t CMU_ClockFreqGet(CMU_Clock_TypeDef clock) {
  return clock == cmuClock_CORE ? SIGCOMP_CORE_CLOCK_HZ : cmsdk::apbClockHz;
}
