// Start-up in its fixed order, then the acquire-process-reply cycle for ever.
#include "node.h"

#include "fir.h"
#include "platform.h"
#include "protocol.h"
#include "rle.h"
#include "timebase.h"
#include "uart.h"
#include "wire_format.h"
#include "work_arrays.h"
#include "wt.h"

void filterBlock() {
  fir(1);
  fir(2);
}

int compressBlock() {
  wt();
  return RLE(VystupWT, workArrayLength);
}

int processBlock() {
  filterBlock();
  return compressBlock();
}

void nodeMain() {
  CHIP_Init();
  cmuSetup();
  uartSetup();  // reception is live from here; early host bytes wait in the ring
  SystemInit();
  BSP_LedsInit();
  BSP_LedSet(0);
  BSP_LedSet(1);

  const uint32_t ticks = CMU_ClockFreqGet(cmuClock_CORE) / 1000;
  // Without the tick every Delay would hang; stop before the display says anything.
  if (SysTick_Config(ticks) != 0) nodeHalt();

  SegmentLCD_Init(true);
  SegmentLCD_AllOn();  // lamp test
  Delay(wire_format::lampTestMs);
  SegmentLCD_AllOff();

  for (;;) {
    SegmentLCD_Write(textWaiting);
    Delay(wire_format::intakeDelayMs);
    if (!UARTreceive()) {
      // The request is broken or cut short, and what follows may be misframed: answer
      // nothing, wait for the line to fall quiet and read the next request from its first byte.
      SegmentLCD_Write(textLostInput);
      UARTresync();
      continue;
    }
    SegmentLCD_Write(textWorking);
    const int delkaRLE = processBlock();
    UARTsend(Prenos, delkaRLE);
    SegmentLCD_Write(textEnd);
    Delay(wire_format::endMs);
    SegmentLCD_AllOff();
  }
}
