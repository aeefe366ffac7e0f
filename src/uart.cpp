// Interrupt-driven USART1 driver.
//
// Each ring has one producer and one consumer, and each index one writer; only
// pendingBytes is written from both sides. A producer stores the byte and advances
// its index before raising the count, a consumer takes the byte and advances its
// index before lowering it, so the side that reads the count never sees a slot
// that is not ready.
#include "uart.h"

#include "irq_handlers.h"
#include "platform.h"
#include "timebase.h"

volatile circularBuffer rxBuf;
volatile circularBuffer txBuf;

namespace {

// Written by the receive handler only; the thread compares readings of them.
volatile uint32_t rxArrivals;    // every byte the USART delivered, kept or not
volatile uint32_t rxLineErrors;  // bytes that came with a framing, parity or overrun error
// Thread only: the line errors already dealt with by a resync.
uint32_t rxLineErrorsCleared;

constexpr uint32_t rxErrorFlags = USART_IF_RXOF | USART_IF_PERR | USART_IF_FERR;

// A reference to the board's constant: bound at link time, no start-up constructor.
USART_TypeDef* const& uart = USART1;

USART_InitAsync_TypeDef uartInit = {.enable = usartEnable,
                                    .refFreq = 0,
                                    .baudrate = wire_format::lineBaud,
                                    .oversampling = usartOVS16,
                                    .databits = usartDatabits8,
                                    .parity = usartNoParity,
                                    .stopbits = usartStopbits1,
                                    .mvdis = false,
                                    .prsRxEnable = false,
                                    .prsRxCh = usartPrsRxCh0};

constexpr uint32_t allClearableFlags = 0x1FF9;
constexpr uint32_t routeRxTxLocation1 = 0x103;  // RXPEN | TXPEN | LOCATION 1 (PD0/PD1)

// Thread-side count updates. On the Cortex-M4 these compile to an LDREX/STREX loop:
// taking an exception clears the exclusive monitor, so a handler that updates the
// count between the load and the store makes the store fail and the loop retries
// with the handler's value. The handlers themselves cannot be interrupted by the
// thread, so their plain read-modify-writes need nothing more.
void addPending(volatile circularBuffer& ring, uint32_t n) {
  __atomic_fetch_add(&ring.pendingBytes, n, __ATOMIC_SEQ_CST);
}
void subPending(volatile circularBuffer& ring, uint32_t n) {
  __atomic_fetch_sub(&ring.pendingBytes, n, __ATOMIC_SEQ_CST);
}

}  // namespace

void cmuSetup() {
  CMU_ClockEnable(cmuClock_HFPER, true);
  CMU_ClockEnable(cmuClock_USART1, true);
}

void uartSetup() {
  CMU_ClockEnable(cmuClock_GPIO, true);
  GPIO_PinModeSet(gpioPortD, 0, gpioModePushPull, 1);  // TX idles high
  // Pulled up to the idle level: an unplugged adapter leaves a quiet line, not a floating
  // input that turns noise into bytes.
  GPIO_PinModeSet(gpioPortD, 1, gpioModeInputPull, 1);

  // The settings are stated once, above; only the enable differs at set-up, as the
  // receiver and transmitter come on last.
  uartInit.enable = usartDisable;
  USART_InitAsync(uart, &uartInit);

  USART_IntClear(uart, allClearableFlags);
  USART_IntEnable(uart, USART_IF_RXDATAV);
  NVIC_ClearPendingIRQ(USART1_RX_IRQn);
  NVIC_ClearPendingIRQ(USART1_TX_IRQn);
  NVIC_EnableIRQ(USART1_RX_IRQn);
  NVIC_EnableIRQ(USART1_TX_IRQn);
  USART_RouteWrite(uart, routeRxTxLocation1);
  USART_Enable(uart, usartEnable);
}

extern "C" void USART1_RX_IRQHandler() {
  const uint32_t flags = USART_IntGet(uart);
  if ((flags & rxErrorFlags) != 0) {
    // The bad frame still yields a byte, possibly a wrong digit: count it before the byte
    // is stored, so a reader that sees the byte also sees the error.
    USART_IntClear(uart, flags & rxErrorFlags);
    rxLineErrors = rxLineErrors + 1;
  }
  if ((flags & USART_IF_RXDATAV) == 0) return;
  // Always take the byte so the flag clears; with the ring full it is dropped rather
  // than overwriting the oldest unread byte, so the ring stays a true prefix of the stream.
  const uint8_t rxData = USART_Rx(uart);
  rxArrivals = rxArrivals + 1;
  if (rxBuf.pendingBytes >= ringSize) {
    rxBuf.overflow = true;
    return;
  }
  rxBuf.data[rxBuf.wrI] = rxData;
  rxBuf.wrI = (rxBuf.wrI + 1) & ringMask;
  rxBuf.pendingBytes = rxBuf.pendingBytes + 1;
}

extern "C" void USART1_TX_IRQHandler() {
  if ((USART_IntGet(uart) & USART_IF_TXBL) == 0) return;
  // The thread cannot run inside the handler, so the count and rdI read once stay
  // current until the handler stores them.
  uint32_t pending = txBuf.pendingBytes;
  if (pending != 0) {
    const uint32_t rdI = txBuf.rdI;
    USART_Tx(uart, txBuf.data[rdI]);
    txBuf.rdI = (rdI + 1) & ringMask;
    pending = pending - 1;
    txBuf.pendingBytes = pending;
  }
  if (pending == 0) USART_IntDisable(uart, USART_IF_TXBL);
}

void uartPutData(const uint8_t* dataPtr, uint32_t dataLen) {
  if (dataLen > ringSize) return;
  while (txBuf.pendingBytes + dataLen > ringSize) boardWaitSpin(BoardWait::serialTx);
  // wrI has no other writer: advance a copy and store it once, before the count rises.
  uint32_t wrI = txBuf.wrI;
  for (uint32_t i = 0; i < dataLen; i++) {
    txBuf.data[wrI] = dataPtr[i];
    wrI = (wrI + 1) & ringMask;
  }
  txBuf.wrI = wrI;
  addPending(txBuf, dataLen);
  USART_IntEnable(uart, USART_IF_TXBL);
}

uint32_t uartGetData(uint8_t* dataPtr, uint32_t dataLen) {
  if (dataLen > ringSize) return 0;  // the ring can never hold that many
  while (rxBuf.pendingBytes < dataLen) boardWaitSpin(BoardWait::serialRx);
  if (dataLen == 0) dataLen = rxBuf.pendingBytes;
  // rdI has no other writer: advance a copy and store it once, before the count drops.
  uint32_t rdI = rxBuf.rdI;
  for (uint32_t i = 0; i < dataLen; i++) {
    dataPtr[i] = rxBuf.data[rdI];
    rdI = (rdI + 1) & ringMask;
  }
  rxBuf.rdI = rdI;
  subPending(rxBuf, dataLen);
  return dataLen;
}

RxQuietClock uartQuietClockStart() {
  // Bytes that came before the intake began count as arriving now: the host may send a
  // request's beginning early and the rest once the node reads.
  return {rxArrivals, msTicks, rxBuf.pendingBytes != 0};
}

RxWait uartWaitData(uint32_t dataLen, RxQuietClock& clock, uint32_t quietLimitMs) {
  if (dataLen > ringSize) return RxWait::overflow;
  for (;;) {
    if (rxBuf.overflow) return RxWait::overflow;
    const uint32_t pending = rxBuf.pendingBytes;
    // Read after the count: the handler counts an error before it stores the byte.
    if (rxLineErrors != rxLineErrorsCleared) return RxWait::lineError;
    if (pending >= dataLen) return RxWait::ready;
    const uint32_t now = msTicks;
    if (rxArrivals != clock.arrivalsSeen) {
      clock.arrivalsSeen = rxArrivals;
      clock.activeAt = now;
      clock.running = true;
    } else if (clock.running && now - clock.activeAt >= quietLimitMs) {
      return RxWait::quiet;
    }
    boardWaitSpin(BoardWait::serialRx);
  }
}

uint32_t uartRxDiscard() {
  const uint32_t n = rxBuf.pendingBytes;
  rxBuf.rdI = (rxBuf.rdI + n) & ringMask;
  subPending(rxBuf, n);
  return n;
}

uint32_t uartRxLineErrors() {
  return rxLineErrors;
}

void uartRxClearLoss(uint32_t lineErrors) {
  rxBuf.overflow = false;
  rxLineErrorsCleared = lineErrors;
}

void uartPutChar(uint8_t ch) {
  while (txBuf.pendingBytes + 1 > ringSize) boardWaitSpin(BoardWait::serialTx);
  const uint32_t wrI = txBuf.wrI;
  txBuf.data[wrI] = ch;
  txBuf.wrI = (wrI + 1) & ringMask;
  addPending(txBuf, 1);
  USART_IntEnable(uart, USART_IF_TXBL);
}

uint8_t uartGetChar() {
  while (rxBuf.pendingBytes == 0) boardWaitSpin(BoardWait::serialRx);
  const uint8_t ch = rxBuf.data[rxBuf.rdI];
  rxBuf.rdI = (rxBuf.rdI + 1) & ringMask;
  subPending(rxBuf, 1);
  return ch;
}
