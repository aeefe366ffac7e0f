// What the kit's drivers share among themselves (not part of the platform seam).
#pragma once

#include <cstdint>

#include "efm32wg.h"
#include "kit_clock.h"

namespace stk3800 {
/// The watchdog's CTRL: on, locked, ULFRCO, kit_clock.h's period.
constexpr uint32_t watchdogControl = wdog::ctrlEnable | wdog::ctrlLock | wdog::ctrlClockUlfrco |
                                     (kitClock::watchdogPeriodSelect << wdog::ctrlPeriodShift);

/// What the image carries for scripts/check-stk3800 to read back (symbol kitSettings):
/// the figures the set-up code is built from, in this order of 32-bit words.
struct KitSettings {
  uint32_t marker;  ///< kitSettingsMarker
  uint32_t crystalHz;
  uint32_t coreClockHz;
  uint32_t flashWaitStates;
  uint32_t watchdogControl;
  uint32_t watchdogPeriodCycles;
};
constexpr uint32_t kitSettingsMarker = 0x4B495431;  // "KIT1"

/// Flash wait states, then the crystal's clock (kit_clock.h). False when the crystal did
/// not start and the chip stays on its reset oscillator.
bool startClock();
/// Starts the watchdog (kit_clock.h's period), locked until the next reset.
void startWatchdog();
/// Restarts the watchdog's period; a feed already on its way into the watchdog's slow
/// clock domain counts, so this never waits.
void feedWatchdog();
/// Writes a text into the display's text field (no watchdog feed).
void showText(const char* text);
/// True once SegmentLCD_Init has driven the display.
bool displayRunning();
}  // namespace stk3800
