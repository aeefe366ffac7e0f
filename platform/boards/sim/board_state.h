// State of the simulated board, shared by its engine, its platform calls and its test
// control. Private to the board: tests go through sim_board.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform.h"
#include "sim_board.h"
#include "wire_format.h"

namespace sim::detail {

constexpr uint64_t nsPerSecond = 1'000'000'000;
constexpr uint32_t resetCoreHz = 14'000'000;                 // the chip's reset-default HFRCO band
constexpr uint32_t bitsPerFrame = wire_format::bitsPerByte;  // start + 8 data + stop

struct FakeUsart {
  bool rxOn = false;
  bool txOn = false;
  uint32_t ien = 0;
  uint32_t route = 0;
  uint64_t byteNs = wire_format::byteTimeNs;  // until the firmware sets the line up
  bool rxValid = false;
  uint8_t rxData = 0;
  uint32_t errorFlags = 0;  // latched line-error flags of IF, cleared through IFC
  bool txBusy = false;      // a byte is in the transmit buffer, on its way to the line
  uint8_t txData = 0;
  uint64_t txDoneAt = 0;
  std::vector<uint8_t> line;
  std::size_t lineTaken = 0;
};

struct TimedChunk {
  uint64_t atNs;
  std::vector<uint8_t> bytes;
  LineError error = LineError::none;
  std::size_t next = 0;
};

struct Board {
  uint64_t now = 0;
  uint64_t timeLimit = UINT64_MAX;
  uint32_t coreHz = resetCoreHz;
  bool tickOn = false;
  uint64_t tickNs = 0;
  uint64_t nextTickAt = 0;
  bool nvicRx = false;
  bool nvicTx = false;
  FakeUsart usart;
  std::deque<uint8_t> whenRead;
  std::deque<TimedChunk> timed;
  uint64_t hostLineFreeAt = 0;  // the host sends one byte at a time
  uint64_t delivered = 0;
  std::vector<DisplayEvent> display;
  std::string text;
  std::array<bool, 2> leds{};
  std::vector<std::string> calls;
};

extern Board board;

// ---- the engine (engine.cpp) -----------------------------------------------------
/// A host byte reaches the receive data register, with its line error.
void deliver(uint8_t byte, LineError error);
/// The byte in the transmit buffer reaches the line.
void finishTransmit();
/// Runs the handlers whose flag and enable are set; true when one ran. Ends the run
/// with interruptStorm when a handler never clears its cause.
bool serviceInterrupts();
/// Moves virtual time to the next event and lets it happen.
void advance(BoardWait reason);
/// Lets the transmitter finish everything the firmware has queued.
void drainTransmitter();

}  // namespace sim::detail
