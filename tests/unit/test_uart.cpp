// The USART1 ring driver, with the handlers called directly on the fake USART.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "irq_handlers.h"
#include "node_harness.h"
#include "platform.h"
#include "sim_board.h"
#include "timebase.h"
#include "uart.h"
#include "uart_setup_calls.h"
#include "work_arrays.h"

namespace {

std::vector<uint8_t> sequence(std::size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

void receiveByHandler(uint8_t byte) {
  sim::usart::receive(byte);
  USART1_RX_IRQHandler();
}

// Runs the transmit side by hand until the driver switches its interrupt off.
void transmitAll() {
  while ((sim::usart::ien() & USART_IF_TXBL) != 0) {
    USART1_TX_IRQHandler();
    sim::usart::completeTransmit();
  }
}

RxWait waitFor(uint32_t n) {
  RxQuietClock clock = uartQuietClockStart();
  return uartWaitData(n, clock, wire_format::requestTimeoutMs);
}

bool txFlagEnabled() {
  return (sim::usart::ien() & USART_IF_TXBL) != 0;
}

class Uart : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::powerOn();
    uartSetup();
  }
};

TEST_F(Uart, SetupFollowsItsFixedOrder) {
  EXPECT_EQ(sim::callLog(), uartSetupCalls);
  EXPECT_EQ(sim::usart::ien(), USART_IF_RXDATAV);
}

TEST_F(Uart, PutOfAFullRingQueuesAtOnceAndAnOverlongPutIsIgnored) {
  const auto block = sequence(257);
  uartPutData(block.data(), 257);
  EXPECT_EQ(txBuf.pendingBytes, 0U);
  EXPECT_FALSE(txFlagEnabled());

  uartPutData(block.data(), 256);  // no spin: the board would have moved time on
  EXPECT_EQ(txBuf.pendingBytes, 256U);
  EXPECT_EQ(txBuf.wrI, 0U);
  EXPECT_EQ(sim::nowNs(), 0U);
  EXPECT_TRUE(txFlagEnabled());
  transmitAll();
  EXPECT_EQ(sim::usart::line(), sequence(256));
}

TEST_F(Uart, PutWaitsUntilTheRingHasRoom) {
  const auto first = sequence(250);
  uartPutData(first.data(), 250);
  EXPECT_EQ(sim::run([] {
              const auto more = sequence(16, 250);
              uartPutData(more.data(), 16);
            }),
            sim::RunEnded::Why::returned);
  // It went on exactly when the count had dropped to 240.
  EXPECT_EQ(txBuf.rdI, 10U);
  EXPECT_EQ(txBuf.pendingBytes, 256U);
  transmitAll();
  EXPECT_EQ(sim::usart::line(), sequence(266));
}

TEST_F(Uart, EmptyPutEnablesTheTransmitFlagAndTheHandlerSwitchesItOff) {
  uartPutData(nullptr, 0);
  EXPECT_TRUE(txFlagEnabled());
  USART1_TX_IRQHandler();
  EXPECT_FALSE(txFlagEnabled());
  EXPECT_TRUE(sim::usart::txBufferFree());  // nothing was sent
}

TEST_F(Uart, TwoPutsInARowGoOutBackToBack) {
  const auto record = sequence(16, 'A');
  uartPutData(record.data(), 16);
  uartPutData(record.data(), 16);
  transmitAll();
  std::vector<uint8_t> twice = record;
  twice.insert(twice.end(), record.begin(), record.end());
  EXPECT_EQ(sim::usart::line(), twice);
  EXPECT_EQ(txBuf.pendingBytes, 0U);
}

TEST_F(Uart, GetsThatReturnAtOnce) {
  uint8_t buf[ringSize];
  std::fill(std::begin(buf), std::end(buf), 0xEE);
  EXPECT_EQ(uartGetData(buf, 0), 0U);
  EXPECT_EQ(buf[0], 0xEE);

  for (uint8_t b : sequence(5, 1)) receiveByHandler(b);
  EXPECT_EQ(uartGetData(buf, 257), 0U) << "can never be satisfied";
  EXPECT_EQ(rxBuf.pendingBytes, 5U);
  EXPECT_EQ(uartGetData(buf, 0), 5U);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), sequence(5, 1));
  EXPECT_EQ(buf[5], 0xEE);
  EXPECT_EQ(rxBuf.pendingBytes, 0U);
}

TEST_F(Uart, GetBlocksUntilEveryByteAskedForHasArrived) {
  uint8_t nine[9];
  uint32_t nineGot = 0;
  for (uint8_t b : sequence(4, 10)) receiveByHandler(b);
  EXPECT_EQ(sim::run([&] { uartGetData(nine, 9); }), sim::RunEnded::Why::inputExhausted);
  EXPECT_EQ(rxBuf.pendingBytes, 4U) << "nothing taken while waiting";

  const auto rest = sequence(5, 14);
  sim::hostSendWhenRead(rest);
  EXPECT_EQ(sim::run([&] { nineGot = uartGetData(nine, 9); }), sim::RunEnded::Why::returned);
  EXPECT_EQ(nineGot, 9U);
  EXPECT_EQ(std::vector<uint8_t>(nine, nine + 9), sequence(9, 10));
}

TEST_F(Uart, BytesWrapFromSlot255ToSlot0InArrivalOrder) {
  const_cast<circularBuffer&>(rxBuf).rdI = 250;
  const_cast<circularBuffer&>(rxBuf).wrI = 250;
  for (uint8_t b : sequence(10, 100)) receiveByHandler(b);
  EXPECT_EQ(rxBuf.data[255], 105);
  EXPECT_EQ(rxBuf.data[0], 106);
  EXPECT_EQ(rxBuf.wrI, 4U);
  uint8_t buf[10];
  EXPECT_EQ(uartGetData(buf, 10), 10U);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 10), sequence(10, 100));
  EXPECT_EQ(rxBuf.rdI, 4U);

  const_cast<circularBuffer&>(txBuf).rdI = 250;
  const_cast<circularBuffer&>(txBuf).wrI = 250;
  const auto out = sequence(10, 200);
  uartPutData(out.data(), 10);
  transmitAll();
  EXPECT_EQ(sim::usart::line(), out);
  EXPECT_EQ(txBuf.rdI, 4U);
}

TEST_F(Uart, OverflowDropsTheNewByteAndStaysFlagged) {
  for (uint8_t b : sequence(256)) receiveByHandler(b);
  EXPECT_FALSE(rxBuf.overflow);
  receiveByHandler(0xAA);
  EXPECT_TRUE(rxBuf.overflow);
  EXPECT_FALSE(sim::usart::rxDataValid()) << "the byte is taken out of the USART all the same";
  EXPECT_EQ(rxBuf.pendingBytes, 256U);
  EXPECT_EQ(rxBuf.rdI, rxBuf.wrI);

  uint8_t buf[ringSize];
  EXPECT_EQ(uartGetData(buf, 0), 256U);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 256), sequence(256));
  EXPECT_TRUE(rxBuf.overflow);

  for (uint8_t b : {7, 8, 9}) receiveByHandler(b);
  EXPECT_EQ(uartGetData(buf, 3), 3U);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 3), (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(rxBuf.pendingBytes, 0U);
}

TEST_F(Uart, AfterAnOverflowWaitingReportsTheLossUntilItIsCleared) {
  for (uint8_t b : sequence(257)) receiveByHandler(b);
  ASSERT_TRUE(rxBuf.overflow);
  EXPECT_EQ(waitFor(9), RxWait::overflow)
      << "256 bytes wait, but the stream behind them has a hole";
  EXPECT_EQ(rxBuf.pendingBytes, 256U) << "nothing taken";

  receiveByHandler(1);  // still full: dropped
  EXPECT_EQ(uartRxDiscard(), 256U);
  EXPECT_EQ(rxBuf.pendingBytes, 0U);
  EXPECT_EQ(rxBuf.rdI, rxBuf.wrI);
  EXPECT_TRUE(rxBuf.overflow) << "discarding alone does not end the loss";
  EXPECT_EQ(waitFor(1), RxWait::overflow);

  uartRxClearLoss(uartRxLineErrors());
  for (uint8_t b : {4, 5}) receiveByHandler(b);
  EXPECT_EQ(waitFor(2), RxWait::ready);
  uint8_t buf[2];
  EXPECT_EQ(uartGetData(buf, 2), 2U);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 2), (std::vector<uint8_t>{4, 5}));
}

TEST_F(Uart, SingleBytePutAndGet) {
  uartPutChar('x');
  EXPECT_TRUE(txFlagEnabled());
  transmitAll();
  EXPECT_EQ(sim::usart::line(), std::vector<uint8_t>{'x'});

  receiveByHandler('p');
  receiveByHandler('q');
  EXPECT_EQ(uartGetChar(), 'p');
  EXPECT_EQ(uartGetChar(), 'q');
  EXPECT_EQ(sim::run([] { uartGetChar(); }), sim::RunEnded::Why::inputExhausted);
}

}  // namespace
