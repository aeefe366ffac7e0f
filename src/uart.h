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
/// Waits until dataLen bytes wait in the receive ring; false at once, with nothing taken,
/// once the ring has overflowed: bytes were lost and the stream's framing with them.
bool uartWaitData(uint32_t dataLen);
/// Drops every byte waiting in the receive ring; returns how many.
uint32_t uartRxDiscard();
/// Ends an overflow once its bytes are gone: the ring reads normally again.
void uartRxClearOverflow();
void uartPutChar(uint8_t ch);
uint8_t uartGetChar();
