// Clock gates, the kit's clock set-up and the frequencies the firmware derives its tick
// and baud divisor from (kit_clock.h states the clock once).
#include "efm32wg.h"
#include "kit_clock.h"
#include "platform.h"
#include "reg_access.h"
#include "stk3800_board.h"

namespace {
constexpr uint32_t hfrcoBandHz[8] = {1000000,  7000000,  11000000, 14000000,
                                     21000000, 28000000, 0,        0};

uint32_t hfclkHz() {
  const uint32_t source =
      (reg::read(cmu::status) & cmu::statusHfxoSelected) != 0
          ? kitClock::hfxoHz
          : hfrcoBandHz[(reg::read(cmu::hfrcoctrl) & cmu::hfrcoBandMask) >> cmu::hfrcoBandShift];
  return source / (((reg::read(cmu::ctrl) & cmu::ctrlHfclkDivMask) >> cmu::ctrlHfclkDivShift) + 1);
}
}  // namespace

namespace stk3800 {
bool startClock() {
  // Both the crystal's clock and the reset clock allow these wait states (kit_clock.h).
  reg::writeField(msc::readctrl, msc::readctrlModeMask, kitClock::flashWaitStates);
  // The divider first: the core must never run from the undivided 48 MHz.
  reg::writeField(
      cmu::ctrl, cmu::ctrlHfclkDivMask | cmu::ctrlHfxoBufferCurrentMask,
      ((kitClock::hfclkDivisor - 1) << cmu::ctrlHfclkDivShift) | cmu::ctrlHfxoBufferAbove32MHz);
  reg::write(cmu::oscencmd, cmu::oscencmdHfxoEnable);
  for (uint32_t poll = 0; poll < kitClock::hfxoStartPolls; ++poll) {
    if ((reg::read(cmu::status) & cmu::statusHfxoReady) != 0) {
      reg::write(cmu::cmd, cmu::cmdSelectHfxo);
      return true;
    }
  }
  // No crystal: stay on the reset oscillator, undivided, rather than not start at all.
  reg::writeField(cmu::ctrl, cmu::ctrlHfclkDivMask, 0);
  reg::write(cmu::oscencmd, cmu::oscencmdHfxoDisable);
  return false;
}
}  // namespace stk3800

void CMU_ClockEnable(CMU_Clock_TypeDef clock, bool enable) {
  uint32_t address = 0;
  uint32_t bit = 0;
  switch (clock) {
    case cmuClock_CORE:
      return;  // the core clock cannot be gated
    case cmuClock_HFPER:
      address = cmu::hfperclkdiv;
      bit = cmu::hfperclkdivEnable;
      break;
    case cmuClock_GPIO:
      address = cmu::hfperclken0;
      bit = cmu::hfperclken0Gpio;
      break;
    case cmuClock_USART1:
      address = cmu::hfperclken0;
      bit = cmu::hfperclken0Usart1;
      break;
  }
  if (enable) {
    reg::setBits(address, bit);
  } else {
    reg::clearBits(address, bit);
  }
}

uint32_t CMU_ClockFreqGet(CMU_Clock_TypeDef clock) {
  if (clock == cmuClock_CORE) {
    return hfclkHz() >> (reg::read(cmu::hfcoreclkdiv) & cmu::clkdivMask);
  }
  return hfclkHz() >>
         (reg::read(cmu::hfperclkdiv) & cmu::clkdivMask);  // GPIO and USART1 run on HFPERCLK
}
