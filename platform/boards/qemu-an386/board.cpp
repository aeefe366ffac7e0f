// The platform seam on QEMU's mps2-an386.
//
// USART1 (the host link) is UART0. The firmware's interrupt flags are levels: flag 2
// "transmit buffer can take a byte" is set for as long as that is true. The CMSDK UART
// raises its transmit interrupt only when a byte has left the buffer, so enabling
// flag 2 while the buffer already has room sets the transmit line pending by hand.
//
// QEMU hands the UART the next byte waiting on the pty as soon as the last is read. After
// QEMU was starved (a loaded machine) a backlog comes back to back, each byte landing
// before the receive handler returns, so the handler chains on itself, the thread never
// runs and the ring overflows, which no line at the line rate could do. So after each
// byte the receive line rests in the NVIC a little under a byte's time (timer 0): a byte
// that comes meanwhile waits there, pending, until the rest ends.
//
// The watchdog is the board's CMSDK APB watchdog: its first time-out raises the NMI (a
// warning, nothing to do), the second resets the machine. It is fed where the kit's is.
//
// The display and the LEDs have no hardware here: every change is one text line on
// UART1, so a test reads what a person would see:
//   LCD INIT | LCD ALLON | LCD ALLOFF | LCD TEXT <text> | LEDS INIT | LED<n> ON
#include "board_handlers.h"
#include "cmsdk_uart.h"
#include "cortex_m.h"
#include "platform.h"

struct USART_TypeDef {
  cmsdk::Uart uart;
};
USART_TypeDef* const USART1 = reinterpret_cast<USART_TypeDef*>(0x40004000);

namespace {

unsigned deviceIrq(IRQn_Type irq) {
  return irq == USART1_RX_IRQn ? cmsdk::uart0RxIrq : cmsdk::uart0TxIrq;
}

void displayPut(const char* text) {
  cmsdk::putText(text);
}

void displayLine(const char* head, const char* tail = "") {
  displayPut(head);
  displayPut(tail);
  displayPut("\n");
}

constexpr uint32_t spinsPerFeed = 4096;

// Three quarters of a byte's time at the line rate set up (8N1: ten bit times): a host
// sending at the line rate never falls behind the receiver, and the thread runs between
// any two bytes.
uint32_t rxRestCycles = 0;
constexpr uint32_t bitsPerFrame = 10;

// Set once the firmware has enabled the receive line; from then on each byte rests it.
volatile bool rxLineEnabled = false;

void restReceiver() {
  cortexm::nvicDisable(cmsdk::uart0RxIrq);
  cmsdk::Timer& t = cmsdk::timer0();
  t.reload = rxRestCycles;  // stopped by the handler; a late one finds it still resting
  t.value = rxRestCycles;
  t.ctrl = cmsdk::timerEnable | cmsdk::timerIntEnable;
}

}  // namespace

namespace cortexm {
void showFault(const char* text) {
  displayLine("LCD TEXT ", text);
}
bool watchdogWarning() {
  return (cmsdk::watchdog().rawInterrupt & 1u) != 0;
}
}  // namespace cortexm

void CHIP_Init() {
  // Left unlocked: a locked watchdog ignores its feeds too.
  cmsdk::Watchdog& dog = cmsdk::watchdog();
  dog.load = cmsdk::watchdogLoad;
  dog.control = cmsdk::watchdogIntEnable | cmsdk::watchdogResetEnable;
}
void SystemInit() {
  cortexm::enableFpu();
}

void CMU_ClockEnable(CMU_Clock_TypeDef, bool) {}

void GPIO_PinModeSet(GPIO_Port_TypeDef, unsigned, GPIO_Mode_TypeDef, unsigned) {}

void USART_InitAsync(USART_TypeDef* usart, const USART_InitAsync_TypeDef* init) {
  cmsdk::Uart& u = usart->uart;
  u.ctrl = 0;
  const uint32_t ref = init->refFreq != 0 ? init->refFreq : CMU_ClockFreqGet(cmuClock_HFPER);
  const uint32_t div = ref / init->baudrate;
  u.bauddiv = div < 16 ? 16 : div;
  rxRestCycles = div * bitsPerFrame * 3 / 4;
  USART_Enable(usart, init->enable);
}

void USART_Enable(USART_TypeDef* usart, USART_Enable_TypeDef enable) {
  cmsdk::Uart& u = usart->uart;
  uint32_t ctrl = u.ctrl & ~(cmsdk::ctrlTxEnable | cmsdk::ctrlRxEnable);
  if (enable == usartEnableRx || enable == usartEnable) ctrl |= cmsdk::ctrlRxEnable;
  if (enable == usartEnableTx || enable == usartEnable) ctrl |= cmsdk::ctrlTxEnable;
  u.ctrl = ctrl;
}

uint8_t USART_Rx(USART_TypeDef* usart) {
  cmsdk::Uart& u = usart->uart;
  while ((u.state & cmsdk::stateRxFull) == 0) boardWaitSpin(BoardWait::serialRx);
  // Rest and clear before reading: reading lets the next byte in, and its latch must
  // survive, to be taken when the rest ends.
  if (rxLineEnabled) restReceiver();
  u.intStatus = cmsdk::intRx;
  return static_cast<uint8_t>(u.data);
}

extern "C" void BoardRxPace_Handler() {
  cmsdk::Timer& t = cmsdk::timer0();
  t.ctrl = 0;
  t.intStatus = 1;
  cortexm::nvicEnable(cmsdk::uart0RxIrq);
}

void USART_Tx(USART_TypeDef* usart, uint8_t data) {
  cmsdk::Uart& u = usart->uart;
  while (u.state & cmsdk::stateTxFull) boardWaitSpin(BoardWait::serialTx);
  // Clear the previous byte's latch first; this byte leaving sets it again.
  u.intStatus = cmsdk::intTx;
  u.data = data;
}

void USART_IntClear(USART_TypeDef* usart, uint32_t) {
  usart->uart.intStatus = cmsdk::intTx | cmsdk::intRx;
}

void USART_IntEnable(USART_TypeDef* usart, uint32_t flags) {
  cmsdk::Uart& u = usart->uart;
  uint32_t ctrl = u.ctrl;
  if (flags & USART_IF_RXDATAV) ctrl |= cmsdk::ctrlRxIntEnable;
  if (flags & USART_IF_TXBL) ctrl |= cmsdk::ctrlTxIntEnable;
  u.ctrl = ctrl;
  if ((flags & USART_IF_TXBL) && (u.state & cmsdk::stateTxFull) == 0)
    cortexm::nvicSetPending(cmsdk::uart0TxIrq);
}

void USART_IntDisable(USART_TypeDef* usart, uint32_t flags) {
  cmsdk::Uart& u = usart->uart;
  uint32_t ctrl = u.ctrl;
  if (flags & USART_IF_RXDATAV) ctrl &= ~cmsdk::ctrlRxIntEnable;
  if (flags & USART_IF_TXBL) ctrl &= ~cmsdk::ctrlTxIntEnable;
  u.ctrl = ctrl;
  if (flags & USART_IF_TXBL) {
    u.intStatus = cmsdk::intTx;
    cortexm::nvicClearPending(cmsdk::uart0TxIrq);
  }
}

// The CMSDK UART reports no framing or parity errors: the line-error flags stay clear.
uint32_t USART_IntGet(USART_TypeDef* usart) {
  const uint32_t state = usart->uart.state;
  uint32_t flags = 0;
  if ((state & cmsdk::stateTxFull) == 0) flags |= USART_IF_TXBL;
  if (state & cmsdk::stateRxFull) flags |= USART_IF_RXDATAV;
  return flags;
}

void USART_RouteWrite(USART_TypeDef*, uint32_t) {}

void NVIC_ClearPendingIRQ(IRQn_Type irq) {
  cortexm::nvicClearPending(deviceIrq(irq));
}
void NVIC_EnableIRQ(IRQn_Type irq) {
  if (irq == USART1_RX_IRQn) {
    rxLineEnabled = true;
    cortexm::nvicEnable(cmsdk::timer0Irq);
  }
  cortexm::nvicEnable(deviceIrq(irq));
}
uint32_t SysTick_Config(uint32_t ticks) {
  const uint32_t refused = cortexm::sysTickConfig(ticks);
  if (refused == 0) tickStarted(ticks);
  return refused;
}

void EMU_EnterEM1() {
  cmsdk::feedWatchdog();
  cortexm::waitForInterrupt();
}

void SegmentLCD_Init(bool) {
  displayLine("LCD INIT");
}
void SegmentLCD_AllOn() {
  displayLine("LCD ALLON");
}
void SegmentLCD_AllOff() {
  displayLine("LCD ALLOFF");
}
void SegmentLCD_Write(const char* text) {
  cmsdk::feedWatchdog();  // each status text is a step of the cycle
  displayLine("LCD TEXT ", text);
}
void BSP_LedsInit() {
  displayLine("LEDS INIT");
}
int BSP_LedSet(int ledNo) {
  if (ledNo < 0 || ledNo > 1) return -1;
  displayLine(ledNo == 0 ? "LED0" : "LED1", " ON");
  return 0;
}

void boardWaitSpin(BoardWait reason) {
  // A halted node makes no progress: the watchdog resets it. A feed is a device access,
  // which in QEMU takes the lock the emulated UARTs need: one on every spin of a tight
  // loop would slow the line's delivery, so feed once every so many spins (well under a
  // millisecond apart).
  static uint32_t spins = 0;
  if (reason != BoardWait::halted && (++spins % spinsPerFeed) == 0) cmsdk::feedWatchdog();
}
