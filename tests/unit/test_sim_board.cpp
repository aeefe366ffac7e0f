// The simulated board on its own, with minimal handlers in place of the firmware's.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "irq_handlers.h"
#include "platform.h"
#include "sim_board.h"

namespace {
std::vector<uint8_t> received;
std::deque<uint8_t> toSend;
uint32_t ticks = 0;
bool txHandlerStuck = false;  // a handler that never clears its cause

void startUsart() {
  USART_InitAsync_TypeDef init{
      usartEnable,    0,     115200, usartOVS16,   usartDatabits8, usartNoParity,
      usartStopbits1, false, false,  usartPrsRxCh0};
  USART_InitAsync(USART1, &init);
  USART_IntEnable(USART1, USART_IF_RXDATAV);
  NVIC_EnableIRQ(USART1_RX_IRQn);
  NVIC_EnableIRQ(USART1_TX_IRQn);
}

void waitForBytes(std::size_t n) {
  while (received.size() < n) boardWaitSpin(BoardWait::serialRx);
}

class SimBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    received.clear();
    toSend.clear();
    ticks = 0;
    txHandlerStuck = false;
  }
};
}  // namespace

extern "C" void SysTick_Handler() {
  ++ticks;
}
extern "C" void USART1_RX_IRQHandler() {
  if ((USART_IntGet(USART1) & USART_IF_RXDATAV) != 0) received.push_back(USART_Rx(USART1));
}
extern "C" void USART1_TX_IRQHandler() {
  if (txHandlerStuck || (USART_IntGet(USART1) & USART_IF_TXBL) == 0) return;
  if (!toSend.empty()) {
    USART_Tx(USART1, toSend.front());
    toSend.pop_front();
  }
  if (toSend.empty()) USART_IntDisable(USART1, USART_IF_TXBL);
}

TEST_F(SimBoard, BytesForTheReaderArriveOnlyWhileItWaitsAndAtLineRate) {
  startUsart();
  ASSERT_EQ(SysTick_Config(14000), 0U);
  const std::vector<uint8_t> bytes{'1', '2', '3'};
  sim::hostSendWhenRead(bytes);
  for (int i = 0; i < 10; ++i) boardWaitSpin(BoardWait::delay);  // ten ticks, no bytes
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(ticks, 10U);
  const uint64_t before = sim::nowNs();
  waitForBytes(3);
  EXPECT_EQ(received, bytes);
  EXPECT_EQ(sim::nowNs() - before, 3 * 86805U);  // ten bit times a byte at 115200 Bd
  EXPECT_EQ(sim::bytesDelivered(), 3U);
}

TEST_F(SimBoard, TimedBytesArriveWhateverTheFirmwareDoesAndAreLostWhileTheReceiverIsOff) {
  const std::vector<uint8_t> early{'x'};
  sim::hostSendAt(0, early);
  ASSERT_EQ(SysTick_Config(14000), 0U);
  boardWaitSpin(BoardWait::delay);  // the byte lands before the USART is set up
  startUsart();
  const std::vector<uint8_t> later{'a', 'b'};
  sim::hostSendAt(5'000'000, later);
  while (sim::nowNs() < 6'000'000) boardWaitSpin(BoardWait::delay);
  EXPECT_EQ(received, later);
  EXPECT_EQ(sim::bytesDelivered(), 2U);
}

TEST_F(SimBoard, TransmitHandlerDrainsOneByteAtATime) {
  startUsart();
  toSend = {'o', 'k', '!'};
  USART_IntEnable(USART1, USART_IF_TXBL);
  const uint64_t start = sim::nowNs();
  EMU_EnterEM1();  // the pending transmit interrupt wakes the core at once
  EXPECT_EQ(sim::nowNs(), start);
  while (sim::usart::line().size() < 3) EMU_EnterEM1();
  EXPECT_EQ(sim::takeTransmitted(), (std::vector<uint8_t>{'o', 'k', '!'}));
  EXPECT_EQ(sim::nowNs() - start, 3 * 86805U);
  EXPECT_EQ(sim::usart::ien() & USART_IF_TXBL, 0U);
  EXPECT_TRUE(sim::takeTransmitted().empty());
}

TEST_F(SimBoard, RunEndsWhenNothingCanChange) {
  EXPECT_EQ(sim::run(+[] {
              startUsart();
              ASSERT_EQ(SysTick_Config(14000), 0U);  // a running tick does not keep it going
              waitForBytes(1);
            }),
            sim::RunEnded::Why::inputExhausted);
  EXPECT_EQ(sim::run(+[] { boardWaitSpin(BoardWait::halted); }), sim::RunEnded::Why::halted);
  sim::reset();
  EXPECT_EQ(sim::run(+[] { boardWaitSpin(BoardWait::delay); }),  // no tick: would wait for ever
            sim::RunEnded::Why::timeLimit);
  sim::setTimeLimit(1'000'000'000);
  EXPECT_EQ(sim::run(+[] {
              ASSERT_EQ(SysTick_Config(14000), 0U);
              for (;;) boardWaitSpin(BoardWait::delay);
            }),
            sim::RunEnded::Why::timeLimit);
  EXPECT_EQ(ticks, 1000U);
  EXPECT_EQ(sim::run(+[] {}), sim::RunEnded::Why::returned);
}

TEST_F(SimBoard, AHandlerThatNeverClearsItsCauseEndsTheRunAsAnInterruptStorm) {
  startUsart();
  txHandlerStuck = true;
  USART_IntEnable(USART1, USART_IF_TXBL);
  EXPECT_EQ(sim::run([] { EMU_EnterEM1(); }), sim::RunEnded::Why::interruptStorm);
  EXPECT_EQ(sim::nowNs(), 0U) << "no time passes while the handler keeps the core";
}

TEST_F(SimBoard, SysTickRefusesReloadsOutsideTwentyFourBits) {
  EXPECT_EQ(SysTick_Config(0), 1U);
  EXPECT_EQ(SysTick_Config(0x1000001), 1U);
  EXPECT_EQ(SysTick_Config(0x1000000), 0U);
}

TEST_F(SimBoard, RecordsDisplayAndLeds) {
  SegmentLCD_Init(true);
  SegmentLCD_Write("WAITING");
  EXPECT_EQ(sim::displayText(), "WAITING");
  SegmentLCD_AllOff();
  EXPECT_EQ(sim::displayText(), "");
  ASSERT_EQ(sim::displayLog().size(), 3U);
  EXPECT_EQ(sim::displayLog()[1].kind, sim::DisplayEvent::Kind::write);
  EXPECT_FALSE(sim::ledLit(1));
  EXPECT_EQ(BSP_LedSet(1), 0);
  EXPECT_TRUE(sim::ledLit(1));
  EXPECT_EQ(BSP_LedSet(2), -1);
}
