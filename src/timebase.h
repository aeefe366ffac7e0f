// Millisecond timebase: msTicks advanced by SysTick_Handler, and the busy-wait Delay.
#pragma once

#include <cstdint>

extern volatile uint32_t msTicks;  ///< milliseconds since the tick started, modulo 2^32

/// Busy-waits until msTicks has advanced by dlyTicks (wrap-safe). Needs the tick running.
void Delay(uint32_t dlyTicks);
