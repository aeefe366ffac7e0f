// The simulated board: the platform calls on virtual time, for tests and the model.
#include "sim_board.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <string>

#include "irq_handlers.h"
#include "platform.h"

namespace {

constexpr uint64_t nsPerSecond = 1'000'000'000;
constexpr uint32_t resetCoreHz = 14'000'000;  // the chip's reset-default HFRCO band
constexpr uint32_t bitsPerFrame = 10;         // start + 8 data + stop
constexpr std::size_t callLogLimit = 4096;    // the set-up sequence is what tests read
constexpr int interruptStormLimit = 100'000;

struct FakeUsart {
  bool rxOn = false;
  bool txOn = false;
  uint32_t ien = 0;
  uint32_t route = 0;
  uint64_t byteNs = bitsPerFrame * nsPerSecond / 115200;
  bool rxValid = false;
  uint8_t rxData = 0;
  bool txBusy = false;  // a byte is in the transmit buffer, on its way to the line
  uint8_t txData = 0;
  uint64_t txDoneAt = 0;
  std::vector<uint8_t> line;
  std::size_t lineTaken = 0;
};

struct TimedChunk {
  uint64_t atNs;
  std::vector<uint8_t> bytes;
  std::size_t next = 0;
};

struct Board {
  uint64_t now = 0;
  uint64_t timeLimit = UINT64_MAX;
  uint32_t coreHz = resetCoreHz;
  bool tickOn = false;
  uint64_t tickNs = 0;
  uint64_t nextTickAt = 0;
  bool nvicRx = false;
  bool nvicTx = false;
  FakeUsart usart;
  std::deque<uint8_t> whenRead;
  std::deque<TimedChunk> timed;
  uint64_t hostLineFreeAt = 0;  // the host sends one byte at a time
  uint64_t delivered = 0;
  std::vector<sim::DisplayEvent> display;
  std::string text;
  std::array<bool, 2> leds{};
  std::vector<std::string> calls;
};

Board board;

USART_TypeDef* const usart1Block = reinterpret_cast<USART_TypeDef*>(&board.usart);

void logCall(std::string entry) {
  if (board.calls.size() < callLogLimit) board.calls.push_back(std::move(entry));
}

void finishTransmit() {
  FakeUsart& u = board.usart;
  if (!u.txBusy) return;
  u.txBusy = false;
  u.line.push_back(u.txData);
}

// Interrupts are level-triggered: a handler runs while its flag and enable are set.
// Returns true when at least one handler ran.
bool serviceInterrupts() {
  FakeUsart& u = board.usart;
  bool ran = false;
  for (int i = 0; i < interruptStormLimit; ++i) {
    if (board.nvicRx && (u.ien & USART_IF_RXDATAV) != 0 && u.rxValid) {
      USART1_RX_IRQHandler();
    } else if (board.nvicTx && (u.ien & USART_IF_TXBL) != 0 && !u.txBusy) {
      USART1_TX_IRQHandler();
    } else {
      return ran;
    }
    ran = true;
  }
  throw sim::RunEnded{sim::RunEnded::Why::timeLimit};  // a handler that never clears its cause
}

enum class Event : uint8_t { none, tick, txDone, timedByte, readByte };

uint64_t arrivalAfter(uint64_t earliest) {
  uint64_t start = std::max({board.now, board.hostLineFreeAt, earliest});
  return start + board.usart.byteNs;
}

void deliver(uint8_t byte) {
  FakeUsart& u = board.usart;
  if (!u.rxOn) return;  // a receiver that is off loses the byte
  u.rxValid = true;     // an unread byte is overrun by the new one
  u.rxData = byte;
  ++board.delivered;
}

// Moves virtual time to the next event and lets it happen. Host bytes that wait for
// the reader arrive only while the firmware waits for receive data.
void advance(BoardWait reason) {
  Event next = Event::none;
  uint64_t at = UINT64_MAX;
  auto consider = [&](Event e, uint64_t t) {
    if (t < at) {
      at = t;
      next = e;
    }
  };
  if (board.tickOn) consider(Event::tick, board.nextTickAt);
  if (board.usart.txBusy) consider(Event::txDone, board.usart.txDoneAt);
  if (!board.timed.empty()) consider(Event::timedByte, arrivalAfter(board.timed.front().atNs));
  if (reason == BoardWait::serialRx && !board.whenRead.empty()) {
    consider(Event::readByte, arrivalAfter(0));
  }

  if (next == Event::none) {
    throw sim::RunEnded{reason == BoardWait::serialRx ? sim::RunEnded::Why::inputExhausted
                                                      : sim::RunEnded::Why::timeLimit};
  }
  if (at > board.timeLimit) throw sim::RunEnded{sim::RunEnded::Why::timeLimit};
  board.now = at;

  switch (next) {
    case Event::tick:
      board.nextTickAt += board.tickNs;
      SysTick_Handler();
      break;
    case Event::txDone:
      finishTransmit();
      break;
    case Event::timedByte: {
      TimedChunk& chunk = board.timed.front();
      board.hostLineFreeAt = at;
      deliver(chunk.bytes[chunk.next++]);
      if (chunk.next == chunk.bytes.size()) board.timed.pop_front();
      break;
    }
    case Event::readByte:
      board.hostLineFreeAt = at;
      deliver(board.whenRead.front());
      board.whenRead.pop_front();
      break;
    case Event::none:
      break;
  }
  serviceInterrupts();
}

// Lets the transmitter finish everything the firmware has queued.
void drainTransmitter() {
  for (int i = 0; i < interruptStormLimit * 4; ++i) {
    if (board.usart.txBusy) {
      board.now = std::max(board.now, board.usart.txDoneAt);
      finishTransmit();
    }
    if (!serviceInterrupts() && !board.usart.txBusy) return;
  }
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

void recordDisplay(sim::DisplayEvent::Kind kind, std::string text) {
  board.display.push_back({kind, std::move(text), board.now, board.delivered});
}

}  // namespace

// ---- the platform interface ---------------------------------------------------------

USART_TypeDef* const USART1 = usart1Block;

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
  if (init->baudrate != 0) board.usart.byteNs = bitsPerFrame * nsPerSecond / init->baudrate;
  USART_Enable(USART1, init->enable);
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
    finishTransmit();
  }
  u.txBusy = true;
  u.txData = data;
  u.txDoneAt = board.now + u.byteNs;
}

void USART_IntClear(USART_TypeDef* /*usart*/, uint32_t flags) {
  // The two flags used are levels; nothing latched to clear.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", flags);
  logCall(std::string("USART_IntClear(") + hex + ")");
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
  return flags;
}

void USART_RouteWrite(USART_TypeDef* /*usart*/, uint32_t route) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", route);
  logCall(std::string("USART_RouteWrite(") + hex + ")");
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
  board.tickNs = static_cast<uint64_t>(ticks) * nsPerSecond / board.coreHz;
  board.nextTickAt = board.now + board.tickNs;
  return 0;
}

void EMU_EnterEM1() {
  // A pending interrupt wakes the core at once; otherwise sleep until the next event.
  if (serviceInterrupts()) return;
  advance(BoardWait::delay);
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

void boardWaitSpin(BoardWait reason) {
  if (reason == BoardWait::halted) throw sim::RunEnded{sim::RunEnded::Why::halted};
  if (serviceInterrupts()) return;  // the firmware re-checks what it waits for
  if (reason == BoardWait::serialRx && board.whenRead.empty() && board.timed.empty()) {
    // No host byte will ever come: let the reply finish leaving, then end the run
    // (the tick would otherwise keep virtual time going for ever).
    drainTransmitter();
    throw sim::RunEnded{sim::RunEnded::Why::inputExhausted};
  }
  advance(reason);
}

// ---- control --------------------------------------------------------------------------

namespace sim {

void reset() {
  board = Board{};
}

RunEnded::Why run(void (*entry)()) {
  try {
    entry();
  } catch (const RunEnded& ended) {
    return ended.why;
  }
  return RunEnded::Why::returned;
}

void hostSendWhenRead(std::span<const uint8_t> bytes) {
  board.whenRead.insert(board.whenRead.end(), bytes.begin(), bytes.end());
}

void hostSendAt(uint64_t atNs, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  TimedChunk chunk{atNs, {bytes.begin(), bytes.end()}};
  auto pos = board.timed.begin();
  while (pos != board.timed.end() && pos->atNs <= atNs) ++pos;
  board.timed.insert(pos, std::move(chunk));
}

std::vector<uint8_t> takeTransmitted() {
  FakeUsart& u = board.usart;
  std::vector<uint8_t> out(u.line.begin() + static_cast<std::ptrdiff_t>(u.lineTaken), u.line.end());
  u.lineTaken = u.line.size();
  return out;
}

uint64_t bytesDelivered() {
  return board.delivered;
}
bool hostHasPending() {
  return !board.whenRead.empty() || !board.timed.empty();
}

const std::vector<DisplayEvent>& displayLog() {
  return board.display;
}
std::string displayText() {
  return board.text;
}
bool ledLit(int ledNo) {
  return ledNo >= 0 && ledNo < static_cast<int>(board.leds.size()) &&
         board.leds[static_cast<std::size_t>(ledNo)];
}

uint64_t nowNs() {
  return board.now;
}
void setCoreClock(uint32_t hz) {
  board.coreHz = hz;
}
void setTimeLimit(uint64_t ns) {
  board.timeLimit = ns;
}
const std::vector<std::string>& callLog() {
  return board.calls;
}

namespace usart {
void receive(uint8_t byte) {
  board.usart.rxValid = true;
  board.usart.rxData = byte;
}
bool rxDataValid() {
  return board.usart.rxValid;
}
uint32_t ien() {
  return board.usart.ien;
}
bool txBufferFree() {
  return !board.usart.txBusy;
}
void completeTransmit() {
  finishTransmit();
}
std::vector<uint8_t> line() {
  return board.usart.line;
}
}  // namespace usart

}  // namespace sim
