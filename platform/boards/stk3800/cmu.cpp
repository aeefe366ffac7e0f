// Clock gates and frequencies. The chip runs from the HFRCO at its reset band for the
// whole run: nothing here switches the clock source or changes a divider.
#include "efm32wg.h"
#include "platform.h"
#include "reg_access.h"

namespace {
constexpr uint32_t hfrcoBandHz[8] = {1000000,  7000000,  11000000, 14000000,
                                     21000000, 28000000, 0,        0};

uint32_t hfclkHz() {
  return hfrcoBandHz[(reg::read(cmu::hfrcoctrl) & cmu::hfrcoBandMask) >> cmu::hfrcoBandShift];
}
}  // namespace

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
