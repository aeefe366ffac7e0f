// The CMSDK APB UART, timer and watchdog of QEMU's mps2-an386, as far as this board uses them.
#pragma once

#include <cstdint>

namespace cmsdk {

struct Uart {
  volatile uint32_t data;
  volatile uint32_t state;      ///< bit 0 transmit buffer full, bit 1 receive buffer full
  volatile uint32_t ctrl;       ///< bits 0/1 TX/RX enable, bits 2/3 TX/RX interrupt enable
  volatile uint32_t intStatus;  ///< bit 0 TX, bit 1 RX; latched, write 1 to clear
  volatile uint32_t bauddiv;    ///< at least 16
};

constexpr uint32_t stateTxFull = 1u << 0;
constexpr uint32_t stateRxFull = 1u << 1;
constexpr uint32_t ctrlTxEnable = 1u << 0;
constexpr uint32_t ctrlRxEnable = 1u << 1;
constexpr uint32_t ctrlTxIntEnable = 1u << 2;
constexpr uint32_t ctrlRxIntEnable = 1u << 3;
constexpr uint32_t intTx = 1u << 0;
constexpr uint32_t intRx = 1u << 1;

inline Uart& uart0() {
  return *reinterpret_cast<Uart*>(0x40004000);
}  ///< host link
inline Uart& uart1() {
  return *reinterpret_cast<Uart*>(0x40005000);
}  ///< display and LED lines

constexpr unsigned uart0RxIrq = 0;
constexpr unsigned uart0TxIrq = 1;

constexpr uint32_t apbClockHz = 25'000'000;

/// Writes `text` on the text line (UART1), waiting for room before each byte; starts the
/// transmitter on first use (the smallest divider QEMU accepts; it paces nothing anyway).
/// The display lines and the test images' figures all go through here.
inline void putText(const char* text) {
  Uart& out = uart1();
  if ((out.ctrl & ctrlTxEnable) == 0) {
    out.bauddiv = 16;
    out.ctrl = ctrlTxEnable;
  }
  for (; *text != '\0'; ++text) {
    while (out.state & stateTxFull) {
    }
    out.data = static_cast<uint8_t>(*text);
  }
}

/// An APB timer: counts VALUE down at the APB clock; at zero it raises its interrupt
/// (while enabled) and reloads.
struct Timer {
  volatile uint32_t ctrl;  ///< bit 0 enable, bit 3 interrupt enable
  volatile uint32_t value;
  volatile uint32_t reload;
  volatile uint32_t intStatus;  ///< bit 0; write 1 to clear
};

inline Timer& timer0() {
  return *reinterpret_cast<Timer*>(0x40000000);
}  ///< the receiver's pace
constexpr unsigned timer0Irq = 8;
constexpr uint32_t timerEnable = 1u << 0;
constexpr uint32_t timerIntEnable = 1u << 3;

/// The APB watchdog: counts LOAD down at the APB clock; at zero it raises its interrupt
/// (the NMI here) and reloads; at zero again with the interrupt still raised it resets.
struct Watchdog {
  volatile uint32_t load;
  volatile uint32_t value;
  volatile uint32_t control;   ///< bit 0 interrupt (and counter) enable, bit 1 reset enable
  volatile uint32_t intClear;  ///< any write: interrupt cleared, counter reloaded
  volatile uint32_t rawInterrupt;
};
static_assert(sizeof(Watchdog) == 0x14);

inline Watchdog& watchdog() {
  return *reinterpret_cast<Watchdog*>(0x40008000);
}
constexpr uint32_t watchdogIntEnable = 1u << 0;
constexpr uint32_t watchdogResetEnable = 1u << 1;
/// 2 s to the warning, 4 s to the reset: the emulated node's longest stretch without a
/// feed (one block's processing) takes well under 0.1 s of host time.
constexpr uint32_t watchdogLoad = 2 * apbClockHz;

inline void feedWatchdog() {
  watchdog().intClear = 1;
}

}  // namespace cmsdk
