// Control of the simulated board, for unit tests and the host tool's model.
//
// The sim board runs the real firmware in-process on virtual time. Hardware only
// advances when the firmware waits (boardWaitSpin, EMU_EnterEM1): each spin moves
// virtual time to the next event (a tick, a byte finishing on the line, a byte
// arriving) and raises the interrupts that event causes. Single-threaded and
// deterministic; Delay(5000) costs microseconds of real time.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace sim {

/// Thrown out of the firmware when a run cannot go on; caught by run().
struct RunEnded {
  enum class Why : uint8_t {
    inputExhausted,  ///< the firmware waits for host bytes and none will come
    halted,          ///< the firmware stopped itself (nodeHalt)
    timeLimit,       ///< virtual time passed the limit, or the firmware waits for nothing
    interruptStorm,  ///< a handler kept running without clearing its cause
    returned,        ///< entry came back by itself (tests that run one function)
  } why;
};

/// Power-on state of the board: time 0, core clock 14 MHz, peripherals reset,
/// queues and logs empty. Firmware statics are not the board's to reset.
void reset();

/// Runs `entry` (normally nodeMain, or a lambda with what it needs captured) until the
/// run ends; returns why.
RunEnded::Why run(const std::function<void()>& entry);

// ---- the host side of the serial line ----------------------------------------
/// How a byte reaches the node's receiver: whole, or with the error its USART reports.
enum class LineError : uint8_t { none, framing, parity };

/// Bytes the host sends as fast as the node reads them: one arrives whenever the
/// firmware waits for receive data, so none is ever lost.
void hostSendWhenRead(std::span<const uint8_t> bytes);
/// Bytes the host puts on the line from virtual time `atNs` on, back to back at the
/// line rate, whatever the firmware is doing (early bytes, overflow tests); `error`
/// marks every one of them as received with that line error.
void hostSendAt(uint64_t atNs, std::span<const uint8_t> bytes, LineError error = LineError::none);
/// Everything the node has transmitted since the last call.
std::vector<uint8_t> takeTransmitted();
/// Host bytes delivered to the node's USART so far.
uint64_t bytesDelivered();
/// True while host bytes are still queued for delivery.
bool hostHasPending();

// ---- what a person sees ---------------------------------------------------------
struct DisplayEvent {
  enum class Kind : uint8_t { init, allOn, allOff, write } kind;
  std::string text;               ///< for write
  uint64_t atNs;                  ///< virtual time of the change
  uint64_t bytesDeliveredBefore;  ///< host bytes delivered when it happened
};
const std::vector<DisplayEvent>& displayLog();
/// The display's text field now ("" when dark or blank).
std::string displayText();
bool ledLit(int ledNo);

// ---- the simulated hardware ------------------------------------------------------
uint64_t nowNs();
void setCoreClock(uint32_t hz);  ///< before the firmware reads it
void setTimeLimit(uint64_t ns);  ///< run() ends with timeLimit past this virtual time
/// Platform calls in the order they were made, e.g. "CMU_ClockEnable(HFPER,1)": the
/// firmware's, and those the board makes itself inside one (USART_InitAsync logs the
/// USART_Enable it makes).
const std::vector<std::string>& callLog();

/// Direct access to the fake USART1, for driver tests that call the handlers themselves.
namespace usart {
/// A byte lands in the receive data register (overrun replaces), with its line error.
void receive(uint8_t byte, LineError error = LineError::none);
bool rxDataValid();           ///< a received byte waits in the register
uint32_t ien();               ///< the interrupt-enable register
bool txBufferFree();          ///< the transmit buffer can take a byte
void completeTransmit();      ///< the byte in the transmit buffer leaves for the line
std::vector<uint8_t> line();  ///< bytes that left the transmit buffer (not consumed)
}  // namespace usart

}  // namespace sim
