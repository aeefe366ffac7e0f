// The kit's clock, stated once: the core and peripheral clock, the flash wait states it
// needs and the watchdog period. The SysTick reload and the USART divisor are computed
// from CMU_ClockFreqGet, which reads the registers this set-up leaves (cmu.cpp), and
// bench/run reads the figures below from this file.
#pragma once

#include <cstdint>

namespace kitClock {
/// The kit's high-frequency crystal.
constexpr uint32_t hfxoHz = 48'000'000;
/// HFCLK = crystal / 4. 12 MHz keeps zero flash wait states and puts 115200 baud at
/// 16-fold oversampling 0.16 % off (divisor 6.5, a quarter step), against +1.27 % from
/// the reset oscillator at 14 MHz, whose own tolerance comes on top (docs/boards.md).
constexpr uint32_t hfclkDivisor = 4;
constexpr uint32_t coreClockHz = 12'000'000;
static_assert(coreClockHz == hfxoHz / hfclkDivisor);

/// Highest core clock each number of flash wait states allows.
constexpr uint32_t zeroWaitStatesUpToHz = 16'000'000;
constexpr uint32_t oneWaitStateUpToHz = 32'000'000;
constexpr uint32_t flashWaitStates = 0;
static_assert(flashWaitStates == (coreClockHz <= zeroWaitStatesUpToHz ? 0
                                  : coreClockHz <= oneWaitStateUpToHz ? 1
                                                                      : 2));
/// The reset oscillator (14 MHz), the fallback when the crystal does not start, needs
/// no more wait states than the crystal's clock.
constexpr uint32_t resetClockHz = 14'000'000;
static_assert(resetClockHz <= zeroWaitStatesUpToHz);

/// Status polls to wait for the crystal before keeping the reset oscillator: some 0.1 s
/// at the reset clock, well beyond the crystal's start-up time.
constexpr uint32_t hfxoStartPolls = 200'000;

/// Watchdog period select: 2^(3 + 10) + 1 = 8193 cycles of the 1 kHz ULFRCO, about 8 s.
/// The longest stretch without a feed is one block's processing, under 50 ms at
/// coreClockHz (bench/run); the period keeps a wide margin over the ULFRCO's spread.
constexpr uint32_t watchdogPeriodSelect = 10;
constexpr uint32_t watchdogPeriodCycles = (1u << (3 + watchdogPeriodSelect)) + 1;
}  // namespace kitClock
