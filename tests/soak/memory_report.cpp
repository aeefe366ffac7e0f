// Memory figures for the test-only soak image (sigcomp-soak.elf), so a long run can show
// that the filter slot is free between stages, the heap stays empty (no
// allocator is linked) and the stack peak stays put. After every display change the display UART
// gets one more line:
//   MEM HEAP <most bytes in use at the end of a stage> TOP <heap high-water>
//       REGION <heap region size> REFUSED <heap growths refused> SLOT <1 if the filter
//       slot was held at the end of a stage> STACK <peak>
// HEAP and SLOT cover the stages since the previous line. The first time the receive ring
// overflows the line "RX OVERFLOW" follows at once: under host load QEMU can hand the
// node a backlog of bytes faster than it reads them, and the soak must tell that apart
// from a fault. Every 1000 ticks "RX <pending> <rdI> <wrI> <UART state>" shows where
// the intake stands, so a node that stops reading can be told from one that lost
// bytes. The hooks come in through the linker's --wrap, so neither the firmware
// nor the rest of the board changes; reading rxBuf is for this test image only.
#include <cstdint>

#include "cmsdk_uart.h"
#include "cortex_m.h"
#include "dsp.h"
#include "filter_slot.h"
#include "platform.h"
#include "uart.h"

extern "C" {
void __real__Z8nodeMainv();
void __real__Z3firi(int firvs);
void __real__Z2wtv();
int __real__Z3RLEPfi(float32_t* vstupniPole, int delkaPole);
void __real__Z16SegmentLCD_WritePKc(const char* text);
void __real_USART1_RX_IRQHandler();
void __real_SysTick_Handler();
void __real__Z13boardWaitSpin9BoardWait(BoardWait reason);
}

namespace {

uint32_t heapAfterStages = 0;
bool slotHeldAfterStage = false;
bool overflowReported = false;
volatile bool overflowLineDue = false;
volatile bool rxLineDue = false;
uint32_t ticksSinceRxLine = 0;

// No allocator is linked (the link checks it), so what _sbrk handed out bounds the use.
uint32_t heapInUse() {
  return static_cast<uint32_t>(cortexm::heapPeak() - cortexm::heapStart());
}

void afterStage() {
  const uint32_t used = heapInUse();
  if (used > heapAfterStages) heapAfterStages = used;
  if (filterSlot::taken()) slotHeldAfterStage = true;
}

void put(const char* text) {
  cmsdk::Uart& out = cmsdk::uart1();
  for (; *text != '\0'; ++text) {
    while (out.state & cmsdk::stateTxFull) {
    }
    out.data = static_cast<uint8_t>(*text);
  }
}

void putNumber(uint32_t v) {
  char digits[11];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  char text[12];
  for (int i = 0; i < n; i++) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  put(text);
}

}  // namespace

extern "C" {

void __wrap__Z8nodeMainv() {
  cortexm::paintStack();
  __real__Z8nodeMainv();
}

void __wrap_USART1_RX_IRQHandler() {
  __real_USART1_RX_IRQHandler();
  if (rxBuf.overflow && !overflowReported) {
    overflowReported = true;
    overflowLineDue = true;
  }
}

void __wrap_SysTick_Handler() {
  __real_SysTick_Handler();
  if (++ticksSinceRxLine < 1000) return;
  ticksSinceRxLine = 0;
  rxLineDue = true;
}

// Lines from interrupt time are written here, in the thread's busy-waits, so they never
// land inside a display line the thread is writing.
void __wrap__Z13boardWaitSpin9BoardWait(BoardWait reason) {
  if (overflowLineDue) {
    overflowLineDue = false;
    put("RX OVERFLOW\n");
  }
  if (rxLineDue) {
    rxLineDue = false;
    put("RX ");
    putNumber(rxBuf.pendingBytes);
    put(" ");
    putNumber(rxBuf.rdI);
    put(" ");
    putNumber(rxBuf.wrI);
    put(" ");
    putNumber(cmsdk::uart0().state);
    put("\n");
  }
  __real__Z13boardWaitSpin9BoardWait(reason);
}

void __wrap__Z3firi(int firvs) {
  __real__Z3firi(firvs);
  afterStage();
}

void __wrap__Z2wtv() {
  __real__Z2wtv();
  afterStage();
}

int __wrap__Z3RLEPfi(float32_t* vstupniPole, int delkaPole) {
  const int m = __real__Z3RLEPfi(vstupniPole, delkaPole);
  afterStage();
  return m;
}

void __wrap__Z16SegmentLCD_WritePKc(const char* text) {
  __real__Z16SegmentLCD_WritePKc(text);
  put("MEM HEAP ");
  putNumber(heapAfterStages);
  put(" TOP ");
  putNumber(static_cast<uint32_t>(cortexm::heapPeak() - cortexm::heapStart()));
  put(" REGION ");
  putNumber(static_cast<uint32_t>(cortexm::heapLimit() - cortexm::heapStart()));
  put(" REFUSED ");
  putNumber(cortexm::heapRefusals());
  put(" SLOT ");
  putNumber(slotHeldAfterStage ? 1 : 0);
  put(" STACK ");
  putNumber(cortexm::stackPeakBytes());
  put("\n");
  heapAfterStages = heapInUse();
  slotHeldAfterStage = filterSlot::taken();
}

}  // extern "C"
