// Register addresses and bit values of the EFM32WG990F256's peripherals that the drivers
// use, from the chip's register description. The Cortex-M4 core is cortex_m.h.
#pragma once

#include <cstdint>

namespace cmu {
constexpr uint32_t base = 0x400C8000;
constexpr uint32_t ctrl = base + 0x000;
constexpr uint32_t hfcoreclkdiv = base + 0x004;  // bits 3:0: core clock = HFCLK / 2^n
constexpr uint32_t hfperclkdiv = base + 0x008;   // bits 3:0: HFPERCLK = HFCLK / 2^n
constexpr uint32_t hfrcoctrl = base + 0x00C;     // bits 10:8: HFRCO band
constexpr uint32_t oscencmd = base + 0x020;
constexpr uint32_t cmd = base + 0x024;
constexpr uint32_t lfclksel = base + 0x028;
constexpr uint32_t status = base + 0x02C;
constexpr uint32_t hfcoreclken0 = base + 0x040;
constexpr uint32_t hfperclken0 = base + 0x044;
constexpr uint32_t syncbusy = base + 0x050;
constexpr uint32_t lfaclken0 = base + 0x058;
constexpr uint32_t lfapresc0 = base + 0x068;
constexpr uint32_t lcdctrl = base + 0x07C;

constexpr uint32_t clkdivMask = 0xF;
constexpr uint32_t ctrlHfxoBufferCurrentMask = 0x3u << 5;
constexpr uint32_t ctrlHfxoBufferAbove32MHz = 0x3u << 5;  // the kit's crystal is 48 MHz
constexpr uint32_t ctrlHfclkDivShift = 14;
constexpr uint32_t ctrlHfclkDivMask = 0x7u << ctrlHfclkDivShift;  // HFCLK / (n + 1)
constexpr uint32_t oscencmdHfxoEnable = 1u << 2;
constexpr uint32_t oscencmdHfxoDisable = 1u << 3;
constexpr uint32_t cmdSelectHfxo = 2;  // HFCLKSEL
constexpr uint32_t statusHfxoReady = 1u << 3;
constexpr uint32_t statusHfrcoSelected = 1u << 10;
constexpr uint32_t statusHfxoSelected = 1u << 11;
constexpr uint32_t hfperclkdivEnable = 1u << 8;
constexpr uint32_t hfrcoBandShift = 8;
constexpr uint32_t hfrcoBandMask = 0x7u << hfrcoBandShift;
constexpr uint32_t oscencmdLfrcoEnable = 1u << 6;
constexpr uint32_t statusLfrcoReady = 1u << 7;
constexpr uint32_t lfclkselLfaMask = 0x3;
constexpr uint32_t lfclkselLfaLfrco = 0x1;
constexpr uint32_t hfcoreclken0Le = 1u << 4;
constexpr uint32_t hfperclken0Usart1 = 1u << 1;
constexpr uint32_t hfperclken0Gpio = 1u << 13;
constexpr uint32_t syncbusyLfaclken0 = 1u << 0;
constexpr uint32_t syncbusyLfapresc0 = 1u << 2;
constexpr uint32_t lfaclken0Lcd = 1u << 3;
constexpr uint32_t lfapresc0LcdMask = 0x3u << 12;  // 0: LFACLK / 16
constexpr uint32_t lcdctrlFdivMask = 0x7;
constexpr uint32_t lcdctrlVboostEnable = 1u << 3;
}  // namespace cmu

namespace gpio {
constexpr uint32_t base = 0x40006000;
constexpr uint32_t portStride = 0x24;
constexpr uint32_t model = 0x04;  // mode nibble of pins 0-7
constexpr uint32_t modeh = 0x08;  // mode nibble of pins 8-15
constexpr uint32_t dout = 0x0C;
constexpr uint32_t doutset = 0x10;  // write 1 to set
constexpr uint32_t doutclr = 0x14;  // write 1 to clear
constexpr uint32_t portBase(unsigned port) {
  return base + portStride * port;
}
}  // namespace gpio

namespace usart {
constexpr uint32_t ctrl = 0x00;
constexpr uint32_t frame = 0x04;
constexpr uint32_t cmd = 0x0C;
constexpr uint32_t status = 0x10;
constexpr uint32_t clkdiv = 0x14;
constexpr uint32_t rxdata = 0x1C;
constexpr uint32_t txdata = 0x34;
constexpr uint32_t intFlag = 0x40;
constexpr uint32_t intFlagClear = 0x48;
constexpr uint32_t intEnable = 0x4C;
constexpr uint32_t route = 0x54;

constexpr uint32_t usart1Base = 0x4000C400;

constexpr uint32_t ctrlOvsShift = 5;
constexpr uint32_t ctrlMajorityVoteDisable = 1u << 30;
constexpr uint32_t frameParityShift = 8;
constexpr uint32_t frameStopbitsShift = 12;
constexpr uint32_t cmdRxEnable = 1u << 0;
constexpr uint32_t cmdRxDisable = 1u << 1;
constexpr uint32_t cmdTxEnable = 1u << 2;
constexpr uint32_t cmdTxDisable = 1u << 3;
constexpr uint32_t cmdClearTx = 1u << 10;
constexpr uint32_t cmdClearRx = 1u << 11;
constexpr uint32_t statusTxBufferLevel = 1u << 6;
constexpr uint32_t statusRxDataValid = 1u << 7;
constexpr uint32_t clkdivShift = 6;  // the divider's low 6 bits always read 0
constexpr uint32_t clkdivMax = 0x7FFFu << clkdivShift;
}  // namespace usart

namespace lcd {
constexpr uint32_t base = 0x4008A000;
constexpr uint32_t ctrl = base + 0x00;
constexpr uint32_t dispctrl = base + 0x04;
constexpr uint32_t segen = base + 0x08;
constexpr uint32_t freeze = base + 0x60;
constexpr uint32_t syncbusy = base + 0x64;
/// Segment data of COM line `com`, bits for segment lines 0-31 and 32-39. The registers of
/// COM4-7 sit apart from those of COM0-3.
constexpr uint32_t segdLow(unsigned com) {
  return com < 4 ? base + 0x40 + 4 * com : base + 0xCC + 4 * (com - 4);
}
constexpr uint32_t segdHigh(unsigned com) {
  return com < 4 ? base + 0x50 + 4 * com : base + 0xB4 + 4 * (com - 4);
}

constexpr uint32_t ctrlEnable = 1u << 0;
constexpr uint32_t dispctrlOctaplex = (1u << 22) | 0x3;  // MUXE with MUX = quadruplex
constexpr uint32_t dispctrlBiasQuarter = 0x3u << 2;
constexpr uint32_t dispctrlContrastShift = 8;             // CONLEV, bits 12:8
constexpr uint32_t dispctrlBoostLevelReset = 0x3u << 18;  // VBLEV's reset value
constexpr uint32_t dispctrlExternalBoost = 1u << 16;      // VLCD from the booster
constexpr uint32_t freezeRegisters = 1u << 0;
constexpr uint32_t syncbusyCtrl = 1u << 0;
constexpr uint32_t syncbusySegd = 0x000FFFF0;  // bits 4-19: every SEGD register
}  // namespace lcd

namespace msc {
constexpr uint32_t readctrl = 0x400C0004;
constexpr uint32_t cmd = 0x400C0040;
constexpr uint32_t readctrlModeMask = 0x7;  // 0: zero wait states, 1: one (the reset value)
constexpr uint32_t cmdInvalidateCache = 1u << 0;
}  // namespace msc

namespace wdog {
constexpr uint32_t base = 0x40088000;
constexpr uint32_t ctrl = base + 0x00;
constexpr uint32_t cmd = base + 0x04;
constexpr uint32_t syncbusy = base + 0x08;

constexpr uint32_t ctrlEnable = 1u << 0;
constexpr uint32_t ctrlLock = 1u << 4;  // CTRL stays as written until the next reset
constexpr uint32_t ctrlPeriodShift = 8;
constexpr uint32_t ctrlClockUlfrco = 0u << 12;
constexpr uint32_t cmdClear = 1u << 0;
constexpr uint32_t syncbusyCmd = 1u << 1;
}  // namespace wdog
