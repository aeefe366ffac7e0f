#include "fake_registers.h"

#include <map>

#include "cortex_m.h"
#include "efm32wg.h"
#include "reg_access.h"

namespace {
std::map<uint32_t, uint32_t> registers;
std::vector<fakeRegisters::Event> log;
bool crystalStarts = true;

// Reset values of the registers whose content the drivers read back.
const std::map<uint32_t, uint32_t> resetValues = {
    {cmu::base + 0x000, 0x000C262C},
    {cmu::hfperclkdiv, 0x100},
    {cmu::hfrcoctrl, 0x380},
    {cmu::status, 0x403},
    {cmu::lfclksel, 0x5},
    {cmu::lcdctrl, 0x20},
    {usart::usart1Base + usart::frame, 0x1005},
    {usart::usart1Base + usart::status, 0x40},
    {usart::usart1Base + usart::intFlag, 0x2},
    {lcd::dispctrl, 0x000C1F00},
    {msc::readctrl, 0x1},
    {wdog::ctrl, 0xF00},
};

// The EFM32WG implements three priority bits, the top of each priority byte; the rest
// read as zero.
constexpr uint32_t implementedPriorityBits = 0xE0E0E0E0;

bool isGpioRegister(uint32_t address, uint32_t offset) {
  return address >= gpio::base && address < gpio::portBase(6) &&
         (address - gpio::base) % gpio::portStride == offset;
}

void applySideEffects(uint32_t address, uint32_t value) {
  if (isGpioRegister(address, gpio::doutset)) {
    registers[address - gpio::doutset + gpio::dout] |= value;
  } else if (isGpioRegister(address, gpio::doutclr)) {
    registers[address - gpio::doutclr + gpio::dout] &= ~value;
  } else if (address == usart::usart1Base + usart::intFlagClear) {
    registers[usart::usart1Base + usart::intFlag] &= ~value;
  } else if (address == cmu::oscencmd && (value & cmu::oscencmdLfrcoEnable) != 0) {
    registers[cmu::status] |= cmu::statusLfrcoReady;  // the oscillator is ready at once
  } else if (address == cmu::oscencmd && (value & cmu::oscencmdHfxoEnable) != 0 && crystalStarts) {
    registers[cmu::status] |= cmu::statusHfxoReady;
  } else if (address == cmu::cmd && value == cmu::cmdSelectHfxo &&
             (registers[cmu::status] & cmu::statusHfxoReady) != 0) {
    registers[cmu::status] =
        (registers[cmu::status] & ~cmu::statusHfrcoSelected) | cmu::statusHfxoSelected;
  }
}
}  // namespace

namespace reg {
uint32_t read(uint32_t address) {
  return registers[address];
}

void write(uint32_t address, uint32_t value) {
  log.push_back({fakeRegisters::Event::store, address, value});
  registers[address] = address == cortexm::shpr3 ? value & implementedPriorityBits : value;
  applySideEffects(address, value);
}

void barrier() {
  log.push_back({fakeRegisters::Event::barrier, 0, 0});
}

void waitForInterrupt() {
  log.push_back({fakeRegisters::Event::waitForInterrupt, 0, 0});
}
}  // namespace reg

namespace fakeRegisters {
void reset() {
  registers = resetValues;
  log.clear();
  crystalStarts = true;
}

void failCrystal() {
  crystalStarts = false;
}

uint32_t get(uint32_t address) {
  return registers[address];
}

void set(uint32_t address, uint32_t value) {
  registers[address] = value;
}

const std::vector<Event>& events() {
  return log;
}

std::vector<uint32_t> storesTo(uint32_t address) {
  std::vector<uint32_t> values;
  for (const Event& e : log) {
    if (e.kind == Event::store && e.address == address) {
      values.push_back(e.value);
    }
  }
  return values;
}

std::size_t firstStore(uint32_t address) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].kind == Event::store && log[i].address == address) {
      return i;
    }
  }
  return log.size();
}
}  // namespace fakeRegisters
