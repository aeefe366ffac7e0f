// The kit's two user LEDs: LED0 on PE2, LED1 on PE3, lit when the pin is high.
#include "efm32wg.h"
#include "platform.h"
#include "reg_access.h"

namespace {
constexpr unsigned ledPins[] = {2, 3};
constexpr int ledCount = 2;
}  // namespace

void BSP_LedsInit() {
  CMU_ClockEnable(cmuClock_GPIO, true);
  for (unsigned pin : ledPins) {
    GPIO_PinModeSet(gpioPortE, pin, gpioModePushPull, 0);
  }
}

int BSP_LedSet(int ledNo) {
  if (ledNo < 0 || ledNo >= ledCount) {
    return -1;
  }
  reg::write(gpio::portBase(gpioPortE) + gpio::doutset, 1u << ledPins[ledNo]);
  return 0;
}
