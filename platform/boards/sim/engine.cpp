// The simulated board's event engine: virtual time moves only when the firmware waits.
#include <algorithm>
#include <cstdint>

#include "board_state.h"
#include "irq_handlers.h"
#include "platform.h"
#include "sim_board.h"

namespace sim::detail {

Board board;

namespace {

constexpr int interruptStormLimit = 100'000;

enum class Event : uint8_t { none, tick, txDone, timedByte, readByte };

uint64_t arrivalAfter(uint64_t earliest) {
  uint64_t start = std::max({board.now, board.hostLineFreeAt, earliest});
  return start + board.usart.byteNs;
}

}  // namespace

void deliver(uint8_t byte, LineError error) {
  FakeUsart& u = board.usart;
  if (!u.rxOn) return;                           // a receiver that is off loses the byte
  if (u.rxValid) u.errorFlags |= USART_IF_RXOF;  // the unread byte is overrun by the new one
  if (error == LineError::framing) u.errorFlags |= USART_IF_FERR;
  if (error == LineError::parity) u.errorFlags |= USART_IF_PERR;
  u.rxValid = true;
  u.rxData = byte;
  ++board.delivered;
}

void finishTransmit() {
  FakeUsart& u = board.usart;
  if (!u.txBusy) return;
  u.txBusy = false;
  u.line.push_back(u.txData);
}

// Interrupts are level-triggered: a handler runs while its flag and enable are set.
bool serviceInterrupts() {
  FakeUsart& u = board.usart;
  bool ran = false;
  for (int i = 0; i < interruptStormLimit; ++i) {
    if (board.nvicRx && (u.ien & USART_IF_RXDATAV) != 0 && u.rxValid) {
      USART1_RX_IRQHandler();
    } else if (board.nvicTx && (u.ien & USART_IF_TXBL) != 0 && !u.txBusy) {
      USART1_TX_IRQHandler();
    } else {
      return ran;
    }
    ran = true;
  }
  throw RunEnded{RunEnded::Why::interruptStorm};
}

// Host bytes that wait for the reader arrive only while the firmware waits for receive data.
void advance(BoardWait reason) {
  Event next = Event::none;
  uint64_t at = UINT64_MAX;
  auto consider = [&](Event e, uint64_t t) {
    if (t < at) {
      at = t;
      next = e;
    }
  };
  if (board.tickOn) consider(Event::tick, board.nextTickAt);
  if (board.usart.txBusy) consider(Event::txDone, board.usart.txDoneAt);
  if (!board.timed.empty()) consider(Event::timedByte, arrivalAfter(board.timed.front().atNs));
  if (reason == BoardWait::serialRx && !board.whenRead.empty()) {
    consider(Event::readByte, arrivalAfter(0));
  }

  if (next == Event::none) {
    throw RunEnded{reason == BoardWait::serialRx ? RunEnded::Why::inputExhausted
                                                 : RunEnded::Why::timeLimit};
  }
  if (at > board.timeLimit) throw RunEnded{RunEnded::Why::timeLimit};
  board.now = at;

  switch (next) {
    case Event::tick:
      board.nextTickAt += board.tickNs;
      SysTick_Handler();
      break;
    case Event::txDone:
      finishTransmit();
      break;
    case Event::timedByte: {
      TimedChunk& chunk = board.timed.front();
      board.hostLineFreeAt = at;
      deliver(chunk.bytes[chunk.next++], chunk.error);
      if (chunk.next == chunk.bytes.size()) board.timed.pop_front();
      break;
    }
    case Event::readByte:
      board.hostLineFreeAt = at;
      deliver(board.whenRead.front(), LineError::none);
      board.whenRead.pop_front();
      break;
    case Event::none:
      break;
  }
  serviceInterrupts();
}

void drainTransmitter() {
  for (int i = 0; i < interruptStormLimit * 4; ++i) {
    if (board.usart.txBusy) {
      board.now = std::max(board.now, board.usart.txDoneAt);
      finishTransmit();
    }
    if (!serviceInterrupts() && !board.usart.txBusy) return;
  }
}

}  // namespace sim::detail

// ---- the two waits through which the firmware lets time move -------------------------

using sim::detail::board;

void EMU_EnterEM1() {
  // A pending interrupt wakes the core at once; otherwise sleep until the next event.
  if (sim::detail::serviceInterrupts()) return;
  sim::detail::advance(BoardWait::delay);
}

void boardWaitSpin(BoardWait reason) {
  if (reason == BoardWait::halted) throw sim::RunEnded{sim::RunEnded::Why::halted};
  if (sim::detail::serviceInterrupts()) return;  // the firmware re-checks what it waits for
  if (reason == BoardWait::serialRx && board.whenRead.empty() && board.timed.empty()) {
    // No host byte will ever come: let the reply finish leaving, then end the run
    // (the tick would otherwise keep virtual time going for ever).
    sim::detail::drainTransmitter();
    throw sim::RunEnded{sim::RunEnded::Why::inputExhausted};
  }
  sim::detail::advance(reason);
}
