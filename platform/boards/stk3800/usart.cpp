// Asynchronous USART: frame, baud divider, polled byte I/O and interrupt flags.
#include <cstdint>

#include "efm32wg.h"
#include "platform.h"
#include "reg_access.h"

// A register block at a fixed address; the drivers only ever turn it back into that number.
USART_TypeDef* const USART1 =
    reinterpret_cast<USART_TypeDef*>(usart::usart1Base);  // NOLINT(performance-no-int-to-ptr)

namespace {
uint32_t baseOf(const USART_TypeDef* u) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(u));
}

constexpr uint32_t oversamplingFactor(USART_OVS_TypeDef ovs) {
  switch (ovs) {
    case usartOVS16:
      return 16;
    case usartOVS8:
      return 8;
    case usartOVS6:
      return 6;
    case usartOVS4:
      return 4;
  }
  return 16;
}

constexpr uint32_t parityField(USART_Parity_TypeDef parity) {
  switch (parity) {
    case usartNoParity:
      return 0;
    case usartEvenParity:
      return 2;
    case usartOddParity:
      return 3;
  }
  return 0;
}

uint32_t clockDivider(uint32_t clockHz, uint32_t baudrate, USART_OVS_TypeDef ovs) {
  // baud = f / (ovs * (1 + CLKDIV/256)), and CLKDIV moves in steps of 64, i.e. quarter steps
  // of the divisor f / (ovs * baud). Round that divisor to the nearest quarter.
  const uint64_t bitClock = static_cast<uint64_t>(oversamplingFactor(ovs)) * baudrate;
  if (bitClock == 0) {
    return usart::clkdivMax;
  }
  const uint64_t quarters = (4 * static_cast<uint64_t>(clockHz) + bitClock / 2) / bitClock;
  if (quarters <= 4) {
    return 0;  // the fastest the USART can go
  }
  const uint64_t divider = (quarters - 4) << usart::clkdivShift;
  return divider > usart::clkdivMax ? usart::clkdivMax : static_cast<uint32_t>(divider);
}
}  // namespace

void USART_InitAsync(USART_TypeDef* u, const USART_InitAsync_TypeDef* init) {
  const uint32_t base = baseOf(u);
  // Start from a quiet USART: both directions off and both buffers empty.
  reg::write(base + usart::cmd,
             usart::cmdRxDisable | usart::cmdTxDisable | usart::cmdClearRx | usart::cmdClearTx);
  reg::write(base + usart::ctrl,
             (static_cast<uint32_t>(init->oversampling) << usart::ctrlOvsShift) |
                 (init->mvdis ? usart::ctrlMajorityVoteDisable : 0));
  reg::write(base + usart::frame,
             (static_cast<uint32_t>(init->databits) - 3) |
                 (parityField(init->parity) << usart::frameParityShift) |
                 (static_cast<uint32_t>(init->stopbits) << usart::frameStopbitsShift));
  // Peripheral reflex input (prsRxEnable) is not wired up: the line always comes from the pin.
  const uint32_t clockHz = init->refFreq != 0 ? init->refFreq : CMU_ClockFreqGet(cmuClock_HFPER);
  reg::write(base + usart::clkdiv, clockDivider(clockHz, init->baudrate, init->oversampling));
  USART_Enable(u, init->enable);
}

void USART_Enable(USART_TypeDef* u, USART_Enable_TypeDef enable) {
  const bool rx = (enable & usartEnableRx) != 0;
  const bool tx = (enable & usartEnableTx) != 0;
  reg::write(baseOf(u) + usart::cmd, (rx ? usart::cmdRxEnable : usart::cmdRxDisable) |
                                         (tx ? usart::cmdTxEnable : usart::cmdTxDisable));
}

uint8_t USART_Rx(USART_TypeDef* u) {
  const uint32_t base = baseOf(u);
  reg::waitSet(base + usart::status, usart::statusRxDataValid);
  return static_cast<uint8_t>(reg::read(base + usart::rxdata));
}

void USART_Tx(USART_TypeDef* u, uint8_t data) {
  const uint32_t base = baseOf(u);
  reg::waitSet(base + usart::status, usart::statusTxBufferLevel);
  reg::write(base + usart::txdata, data);
}

void USART_IntClear(USART_TypeDef* u, uint32_t flags) {
  reg::write(baseOf(u) + usart::intFlagClear, flags);
}

// IEN is changed by read-modify-write from the thread (enable) and from the transmit handler
// (disable of the same bit); a handler that slips in between leaves the bit the thread wants.
void USART_IntEnable(USART_TypeDef* u, uint32_t flags) {
  reg::setBits(baseOf(u) + usart::intEnable, flags);
}

void USART_IntDisable(USART_TypeDef* u, uint32_t flags) {
  reg::clearBits(baseOf(u) + usart::intEnable, flags);
}

uint32_t USART_IntGet(USART_TypeDef* u) {
  return reg::read(baseOf(u) + usart::intFlag);
}

void USART_RouteWrite(USART_TypeDef* u, uint32_t route) {
  reg::write(baseOf(u) + usart::route, route);
}
