// Interrupt-driven USART1 driver: 256-byte receive and transmit rings between the
// thread and the two USART1 handlers.
#pragma once

#include <cstdint>

#include "wire_format.h"

constexpr uint32_t ringSize = wire_format::receiveRingBytes;
static_assert((ringSize & (ringSize - 1)) == 0, "indices advance by masking");
constexpr uint32_t ringMask = ringSize - 1;

struct circularBuffer {
  uint8_t data[ringSize];
  uint32_t rdI;           ///< slot of the oldest byte not yet taken
  uint32_t wrI;           ///< slot the next byte goes into
  uint32_t pendingBytes;  ///< written and not yet taken; 0..256
  bool overflow;          ///< bytes were dropped (ring full); cleared only by a resync
};

extern volatile circularBuffer rxBuf;  ///< producer: receive handler; consumer: thread
extern volatile circularBuffer txBuf;  ///< producer: thread; consumer: transmit handler

/// Enables the peripheral clock and the USART1 clock: before uartSetup.
void cmuSetup();
/// Configures pins and USART1 and starts interrupt-driven reception.
void uartSetup();
/// Queues dataLen bytes (at most 256, else ignored); blocks while the ring lacks room.
void uartPutData(const uint8_t* dataPtr, uint32_t dataLen);
/// Blocks until dataLen bytes wait, copies and removes them; 0 takes whatever waits
/// (up to 256). Returns the number copied: 0 at once for more than 256, which the
/// ring can never hold.
uint32_t uartGetData(uint8_t* dataPtr, uint32_t dataLen);
/// Why a wait for request bytes ended.
enum class RxWait : uint8_t {
  ready,      ///< the bytes asked for wait in the receive ring
  overflow,   ///< bytes were dropped (ring full): the stream's framing is lost
  lineError,  ///< a byte came with a framing, parity or overrun error
  quiet,      ///< the line stayed quiet for the whole time allowed
};

/// How long the line has been quiet, as one request's intake sees it.
struct RxQuietClock {
  uint32_t arrivalsSeen;  ///< the receive handler's byte count when last looked at
  uint32_t activeAt;      ///< msTicks when a byte was last seen arriving
  bool running;           ///< a request is under way, so quiet time counts against it
};

/// A clock for a new request's intake: running already when bytes of it wait.
RxQuietClock uartQuietClockStart();
/// Waits until dataLen bytes wait in the receive ring, taking none. Ends early on lost
/// input (an overflow or a line error not yet cleared by uartRxClearLoss) and, while
/// the clock runs, once no byte has arrived for quietLimitMs. The clock starts
/// running with the first byte that arrives.
RxWait uartWaitData(uint32_t dataLen, RxQuietClock& clock, uint32_t quietLimitMs);
/// Drops every byte waiting in the receive ring; returns how many.
uint32_t uartRxDiscard();
/// Received bytes that came with a framing, parity or overrun error since start-up.
uint32_t uartRxLineErrors();
/// Ends lost input once its bytes are gone: clears the overflow and accepts the line
/// errors counted up to `lineErrors` (a uartRxLineErrors() reading), so reads go on.
void uartRxClearLoss(uint32_t lineErrors);
void uartPutChar(uint8_t ch);
uint8_t uartGetChar();
