// Test control of the simulated board: reset, runs, the host side of the line, readings.
#include <utility>

#include "board_state.h"
#include "sim_board.h"

namespace sim {

using detail::board;

void reset() {
  board = detail::Board{};
}

RunEnded::Why run(const std::function<void()>& entry) {
  try {
    entry();
  } catch (const RunEnded& ended) {
    return ended.why;
  }
  return RunEnded::Why::returned;
}

void hostSendWhenRead(std::span<const uint8_t> bytes) {
  board.whenRead.insert(board.whenRead.end(), bytes.begin(), bytes.end());
}

void hostSendAt(uint64_t atNs, std::span<const uint8_t> bytes, LineError error) {
  if (bytes.empty()) return;
  detail::TimedChunk chunk{atNs, {bytes.begin(), bytes.end()}, error};
  auto pos = board.timed.begin();
  while (pos != board.timed.end() && pos->atNs <= atNs) ++pos;
  board.timed.insert(pos, std::move(chunk));
}

std::vector<uint8_t> takeTransmitted() {
  detail::FakeUsart& u = board.usart;
  std::vector<uint8_t> out(u.line.begin() + static_cast<std::ptrdiff_t>(u.lineTaken), u.line.end());
  u.lineTaken = u.line.size();
  return out;
}

uint64_t bytesDelivered() {
  return board.delivered;
}
bool hostHasPending() {
  return !board.whenRead.empty() || !board.timed.empty();
}

const std::vector<DisplayEvent>& displayLog() {
  return board.display;
}
std::string displayText() {
  return board.text;
}
bool ledLit(int ledNo) {
  return ledNo >= 0 && ledNo < static_cast<int>(board.leds.size()) &&
         board.leds[static_cast<std::size_t>(ledNo)];
}

uint64_t nowNs() {
  return board.now;
}
void setCoreClock(uint32_t hz) {
  board.coreHz = hz;
}
void setTimeLimit(uint64_t ns) {
  board.timeLimit = ns;
}
const std::vector<std::string>& callLog() {
  return board.calls;
}

namespace usart {
void receive(uint8_t byte, LineError error) {
  const bool wasOn = board.usart.rxOn;
  const uint64_t delivered = board.delivered;
  board.usart.rxOn = true;  // driver tests call the handler without starting the receiver
  detail::deliver(byte, error);
  board.usart.rxOn = wasOn;
  board.delivered = delivered;
}
bool rxDataValid() {
  return board.usart.rxValid;
}
uint32_t ien() {
  return board.usart.ien;
}
bool txBufferFree() {
  return !board.usart.txBusy;
}
void completeTransmit() {
  detail::finishTransmit();
}
std::vector<uint8_t> line() {
  return board.usart.line;
}
}  // namespace usart

}  // namespace sim
