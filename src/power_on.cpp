#include "power_on.h"

#include <cstring>

#include "timebase.h"
#include "uart.h"
#include "workspace.h"

namespace {
// Whole, so a field the driver adds later starts at zero too. No handler runs meanwhile:
// the board is between runs.
void clearRing(volatile circularBuffer& ring) {
  std::memset(const_cast<circularBuffer*>(&ring), 0, sizeof(ring));
}
}  // namespace

void nodePowerOnReset() {
  clearRing(rxBuf);
  clearRing(txBuf);
  uartRxClearLoss(uartRxLineErrors());  // an earlier run's line errors are not this one's
  msTicks = 0;
  std::memset(&nodeWorkspace, 0, sizeof(nodeWorkspace));
}
