// Stopping the node: the display says why, then the board spins until reset.
#include "halt.h"

#include "platform.h"

void nodeHalt() {
  for (;;) boardWaitSpin(BoardWait::halted);
}

void nodeFail(const char* text) {
  SegmentLCD_Write(text);
  nodeHalt();
}
