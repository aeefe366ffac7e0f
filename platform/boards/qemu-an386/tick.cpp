// QEMU runs the SysTick on a host timer. When the host is loaded and QEMU's threads are
// starved, the periods that fell due meanwhile raise one exception, not one each, so a
// handler counting exceptions loses them: the node's 500 ms pause before intake was seen
// taking 1.6 s, and a host that held its request for the pause overflowed the ring. The
// FPGA's cycle counter is read from the emulator's clock, which follows the host's, so
// the ticks given follow that counter instead.
#include "board_handlers.h"

#include "irq_handlers.h"

namespace {

// FPGAIO COUNTER: counts the 25 MHz main clock (the core's) from the emulator's clock.
volatile uint32_t& fpgaCounter() {
  return *reinterpret_cast<volatile uint32_t*>(0x40028018);
}

// Shared with the handler, so each access is a load or store of its own.
volatile uint32_t period = 0;   // core cycles per tick; 0: not counting
volatile uint32_t nextDue = 0;  // counter reading at which the next tick is due

}  // namespace

void tickStarted(uint32_t ticks) {
  period = 0;  // a restart: the handler gives nothing while the two are out of step
  // Due half a period early: an exception that reads the counter a cycle short of its
  // boundary still gets its tick, and none runs more than half a period ahead.
  nextDue = fpgaCounter() + ticks - ticks / 2;
  period = ticks;
}

extern "C" void BoardSysTick_Handler() {
  const uint32_t step = period;
  if (step == 0) return;
  const uint32_t now = fpgaCounter();
  uint32_t due = nextDue;
  // A signed difference: right across the counter's wrap (171 s at 25 MHz).
  while (static_cast<int32_t>(now - due) >= 0) {
    due += step;
    SysTick_Handler();
  }
  nextDue = due;
}
