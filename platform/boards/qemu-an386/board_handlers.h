// The board's own interrupt handlers, which its vector table holds beside the firmware's.
#pragma once

#include <cstdint>

/// Starts counting periods of `ticks` core cycles from now: call as the SysTick starts.
void tickStarted(uint32_t ticks);

extern "C" {
/// The SysTick vector (named as a handler, so the bench counts its entries): the firmware's
/// SysTick_Handler once for each period that has passed on the emulator's clock since the last it
/// was given (tick.cpp).
void BoardSysTick_Handler();
/// Timer 0: the receiver's pause after a byte has ended (board.cpp).
void BoardRxPace_Handler();
}
