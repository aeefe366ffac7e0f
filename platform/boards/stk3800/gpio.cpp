// Pin modes: one 4-bit mode field per pin in MODEL (pins 0-7) or MODEH (pins 8-15).
#include "efm32wg.h"
#include "platform.h"
#include "reg_access.h"

void GPIO_PinModeSet(GPIO_Port_TypeDef port, unsigned pin, GPIO_Mode_TypeDef mode, unsigned out) {
  const uint32_t portBase = gpio::portBase(port);
  const uint32_t pinBit = 1u << pin;
  // Level first, so an output starts at its level rather than glitching through the old one.
  // DOUTSET/DOUTCLR change this pin alone, whatever an interrupt does to the others.
  reg::write(portBase + (out != 0 ? gpio::doutset : gpio::doutclr), pinBit);
  const uint32_t modeRegister = portBase + (pin < 8 ? gpio::model : gpio::modeh);
  const unsigned shift = 4 * (pin % 8);
  reg::writeField(modeRegister, 0xFu << shift, static_cast<uint32_t>(mode) << shift);
}
