// The platform calls the firmware makes, on the simulated board, each logged in order.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "board_state.h"
#include "platform.h"
#include "sim_board.h"

using sim::detail::board;
using sim::detail::FakeUsart;

namespace {

constexpr std::size_t callLogLimit = 4096;  // the set-up sequence is what tests read

void logCall(std::string entry) {
  if (board.calls.size() < callLogLimit) board.calls.push_back(std::move(entry));
}

const char* clockName(CMU_Clock_TypeDef c) {
  switch (c) {
    case cmuClock_CORE:
      return "CORE";
    case cmuClock_HFPER:
      return "HFPER";
    case cmuClock_GPIO:
      return "GPIO";
    case cmuClock_USART1:
      return "USART1";
  }
  return "?";
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

void recordDisplay(sim::DisplayEvent::Kind kind, std::string text) {
  board.display.push_back({kind, std::move(text), board.now, board.delivered});
}

}  // namespace

USART_TypeDef* const USART1 = reinterpret_cast<USART_TypeDef*>(&board.usart);

void CHIP_Init() {
  logCall("CHIP_Init");
}
void SystemInit() {
  logCall("SystemInit");
}

void CMU_ClockEnable(CMU_Clock_TypeDef clock, bool enable) {
  logCall(std::string("CMU_ClockEnable(") + clockName(clock) + "," + (enable ? "1" : "0") + ")");
}

uint32_t CMU_ClockFreqGet(CMU_Clock_TypeDef clock) {
  logCall(std::string("CMU_ClockFreqGet(") + clockName(clock) + ")");
  return board.coreHz;
}

void GPIO_PinModeSet(GPIO_Port_TypeDef port, unsigned pin, GPIO_Mode_TypeDef mode, unsigned out) {
  logCall("GPIO_PinModeSet(" + std::string(1, static_cast<char>('A' + port)) + "," +
          std::to_string(pin) + "," + std::to_string(mode) + "," + std::to_string(out) + ")");
}

void USART_InitAsync(USART_TypeDef* /*usart*/, const USART_InitAsync_TypeDef* init) {
  logCall("USART_InitAsync(enable=" + std::to_string(init->enable) + ",refFreq=" +
          std::to_string(init->refFreq) + ",baudrate=" + std::to_string(init->baudrate) +
          ",oversampling=" + std::to_string(init->oversampling) + ",databits=" +
          std::to_string(init->databits) + ",parity=" + std::to_string(init->parity) +
          ",stopbits=" + std::to_string(init->stopbits) + ",mvdis=" + std::to_string(init->mvdis) +
          ",prsRxEnable=" + std::to_string(init->prsRxEnable) +
          ",prsRxCh=" + std::to_string(init->prsRxCh) + ")");
  if (init->baudrate != 0) {
    board.usart.byteNs = sim::detail::bitsPerFrame * sim::detail::nsPerSecond / init->baudrate;
  }
  USART_Enable(USART1, init->enable);  // logged as a call of its own
}

void USART_Enable(USART_TypeDef* /*usart*/, USART_Enable_TypeDef enable) {
  logCall("USART_Enable(" + std::to_string(enable) + ")");
  board.usart.rxOn = enable == usartEnable || enable == usartEnableRx;
  board.usart.txOn = enable == usartEnable || enable == usartEnableTx;
}

uint8_t USART_Rx(USART_TypeDef* /*usart*/) {
  board.usart.rxValid = false;
  return board.usart.rxData;
}

void USART_Tx(USART_TypeDef* /*usart*/, uint8_t data) {
  FakeUsart& u = board.usart;
  if (u.txBusy) {  // the call waits for the byte ahead to leave
    board.now = std::max(board.now, u.txDoneAt);
    sim::detail::finishTransmit();
  }
  u.txBusy = true;
  u.txData = data;
  u.txDoneAt = board.now + u.byteNs;
}

void USART_IntClear(USART_TypeDef* /*usart*/, uint32_t flags) {
  // TXBL and RXDATAV are levels; only the line-error flags latch.
  logCall("USART_IntClear(" + hex(flags) + ")");
  board.usart.errorFlags &= ~flags;
}

void USART_IntEnable(USART_TypeDef* /*usart*/, uint32_t flags) {
  logCall("USART_IntEnable(" + std::to_string(flags) + ")");
  board.usart.ien |= flags;
}

void USART_IntDisable(USART_TypeDef* /*usart*/, uint32_t flags) {
  logCall("USART_IntDisable(" + std::to_string(flags) + ")");
  board.usart.ien &= ~flags;
}

uint32_t USART_IntGet(USART_TypeDef* /*usart*/) {
  uint32_t flags = 0;
  if (!board.usart.txBusy) flags |= USART_IF_TXBL;
  if (board.usart.rxValid) flags |= USART_IF_RXDATAV;
  return flags | board.usart.errorFlags;
}

void USART_RouteWrite(USART_TypeDef* /*usart*/, uint32_t route) {
  logCall("USART_RouteWrite(" + hex(route) + ")");
  board.usart.route = route;
}

void NVIC_ClearPendingIRQ(IRQn_Type irq) {
  logCall("NVIC_ClearPendingIRQ(" + std::to_string(irq) + ")");
}

void NVIC_EnableIRQ(IRQn_Type irq) {
  logCall("NVIC_EnableIRQ(" + std::to_string(irq) + ")");
  if (irq == USART1_RX_IRQn) board.nvicRx = true;
  if (irq == USART1_TX_IRQn) board.nvicTx = true;
}

uint32_t SysTick_Config(uint32_t ticks) {
  logCall("SysTick_Config(" + std::to_string(ticks) + ")");
  if (ticks == 0 || ticks - 1 > 0xFFFFFFU || board.coreHz == 0) return 1;
  board.tickOn = true;
  board.tickNs = static_cast<uint64_t>(ticks) * sim::detail::nsPerSecond / board.coreHz;
  board.nextTickAt = board.now + board.tickNs;
  return 0;
}

void SegmentLCD_Init(bool useBoost) {
  logCall(std::string("SegmentLCD_Init(") + (useBoost ? "1" : "0") + ")");
  board.text.clear();
  recordDisplay(sim::DisplayEvent::Kind::init, "");
}

void SegmentLCD_AllOn() {
  logCall("SegmentLCD_AllOn");
  recordDisplay(sim::DisplayEvent::Kind::allOn, "");
}

void SegmentLCD_AllOff() {
  logCall("SegmentLCD_AllOff");
  board.text.clear();
  recordDisplay(sim::DisplayEvent::Kind::allOff, "");
}

void SegmentLCD_Write(const char* text) {
  logCall(std::string("SegmentLCD_Write(") + text + ")");
  board.text = text;
  recordDisplay(sim::DisplayEvent::Kind::write, text);
}

void BSP_LedsInit() {
  logCall("BSP_LedsInit");
}

int BSP_LedSet(int ledNo) {
  logCall("BSP_LedSet(" + std::to_string(ledNo) + ")");
  if (ledNo < 0 || ledNo >= static_cast<int>(board.leds.size())) return -1;
  board.leds[static_cast<std::size_t>(ledNo)] = true;
  return 0;
}
