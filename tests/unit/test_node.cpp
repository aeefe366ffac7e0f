// The whole firmware on the sim board: start-up order, the cycle, the timebase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "node.h"
#include "node_harness.h"
#include "platform.h"
#include "protocol.h"
#include "sim_board.h"
#include "slot_probe.h"
#include "test_values.h"
#include "timebase.h"
#include "uart.h"
#include "uart_setup_calls.h"
#include "wire.h"
#include "wire_format.h"
#include "work_arrays.h"

namespace {

using Why = sim::RunEnded::Why;
using Kind = sim::DisplayEvent::Kind;
constexpr uint64_t ms = 1'000'000;

// Firmware and board as after a reset, and a fresh slot count.
void resetFirmwareAndBoard() {
  harness::powerOn();
  slotProbe::reset();
}

std::string sampleField(float v) {
  char f[16];
  std::snprintf(f, sizeof f, "%9.4f", static_cast<double>(v));
  return {f, sampleFieldLength};
}

std::string request(const std::vector<float>& samples) {
  std::string r = wire::countField(static_cast<int>(samples.size()));
  for (float v : samples) r += sampleField(v);
  return r;
}

// A test signal with few runs of equal coefficients.
std::vector<float> wave(int n, float phase) {
  std::vector<float> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; i++) v[i] = std::sin(0.05F * static_cast<float>(i) + phase) * 3.0F;
  return v;
}

// Runs the node until it waits for a request that will not come; the time limit only
// keeps a faulty firmware from spinning for ever.
Why runNode(int cycles = 1) {
  sim::setTimeLimit(sim::nowNs() + static_cast<uint64_t>(cycles + 1) * 20'000 * ms);
  return sim::run(nodeMain);
}

bool endedWaitingForRequest(Why why) {
  return why == Why::inputExhausted && !sim::hostHasPending() && sim::displayText() == textWaiting;
}

// The replies on the line, one string each (count record twice, then M records), split
// and checked by the host tool's reader.
std::vector<std::string> replies() {
  const harness::ReplyStream stream = harness::checkReplies(sim::takeTransmitted(), false);
  EXPECT_TRUE(stream.ok) << stream.fault;
  std::vector<std::string> out;
  for (const std::vector<uint8_t>& reply : stream.replies)
    out.emplace_back(reply.begin(), reply.end());
  return out;
}

const std::string zeroReply =
    "2.00000000000000"
    "2.00000000000000"
    "0.00000000000000"
    "1024.00000000000";

class Node : public ::testing::Test {
 protected:
  void SetUp() override { resetFirmwareAndBoard(); }
};

TEST_F(Node, StartsUpInItsFixedOrder) {
  const Why why = runNode();
  EXPECT_TRUE(endedWaitingForRequest(why));
  const std::vector<std::string> before = {
      "CHIP_Init",
      "CMU_ClockEnable(HFPER,1)",
      "CMU_ClockEnable(USART1,1)",
  };
  const std::vector<std::string> after = {
      "SystemInit",
      "BSP_LedsInit",
      "BSP_LedSet(0)",
      "BSP_LedSet(1)",
      "CMU_ClockFreqGet(CORE)",
      "SysTick_Config(14000)",
      "SegmentLCD_Init(1)",
      "SegmentLCD_AllOn",
      "SegmentLCD_AllOff",
      "SegmentLCD_Write(WAITING)",
  };
  std::vector<std::string> expected = before;
  expected.insert(expected.end(), uartSetupCalls.begin(), uartSetupCalls.end());
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_EQ(sim::callLog(), expected);
  EXPECT_TRUE(sim::ledLit(0));
  EXPECT_TRUE(sim::ledLit(1));
}

TEST_F(Node, DisplayFollowsTheCycle) {
  sim::hostSendWhenRead(bytes("0000"));
  EXPECT_TRUE(endedWaitingForRequest(runNode()));
  const auto& log = sim::displayLog();
  const std::vector<std::pair<Kind, std::string>> expected = {
      {Kind::init, ""},         {Kind::allOn, ""},    {Kind::allOff, ""}, {Kind::write, "WAITING"},
      {Kind::write, "WORKING"}, {Kind::write, "END"}, {Kind::allOff, ""}, {Kind::write, "WAITING"},
  };
  ASSERT_EQ(log.size(), expected.size());
  for (std::size_t i = 0; i < log.size(); i++) {
    EXPECT_EQ(log[i].kind, expected[i].first) << i;
    EXPECT_EQ(log[i].text, expected[i].second) << i;
  }
  EXPECT_EQ(log[2].atNs - log[1].atNs, wire_format::lampTestMs * ms) << "lamp test";
  EXPECT_EQ(log[3].bytesDeliveredBefore, 0U);
  EXPECT_GE(sim::nowNs(), log[3].atNs);
  EXPECT_EQ(log[4].bytesDeliveredBefore, 4U) << "WORKING once the request is in";
  EXPECT_GE(log[4].atNs, log[3].atNs + wire_format::intakeDelayMs * ms)
      << "no intake before the WAITING pause ends";
  const uint64_t endShown = log[6].atNs - log[5].atNs;
  EXPECT_GE(endShown, (wire_format::endMs - 1) * ms);
  EXPECT_LE(endShown, wire_format::endMs * ms);
  EXPECT_EQ(log[7].atNs, log[6].atNs) << "dark only for a moment";
}

TEST_F(Node, FirstRequestAfterResetGivesTheZeroSignalReply) {
  for (const std::string& req : {std::string("0000"), request(std::vector<float>(1024, 0.0F))}) {
    SCOPED_TRACE(req.substr(0, 4));
    resetFirmwareAndBoard();
    sim::hostSendWhenRead(bytes(req));
    EXPECT_TRUE(endedWaitingForRequest(runNode()));
    EXPECT_EQ(replies(), std::vector<std::string>{zeroReply});
  }
}

TEST_F(Node, ShortRequestReprocessesTheUntouchedTail) {
  const std::vector<float> first = wave(1024, 0.0F);
  const std::vector<float> head = {1.5F, -2.25F};
  sim::hostSendWhenRead(bytes(request(first) + request(head)));
  EXPECT_TRUE(endedWaitingForRequest(runNode(2)));
  const std::vector<std::string> got = replies();
  ASSERT_EQ(got.size(), 2U);

  // The same samples sent whole to a fresh node.
  resetFirmwareAndBoard();
  std::vector<float> merged = first;
  merged[0] = head[0];
  merged[1] = head[1];
  sim::hostSendWhenRead(bytes(request(merged)));
  EXPECT_TRUE(endedWaitingForRequest(runNode()));
  const std::vector<std::string> whole = replies();
  ASSERT_EQ(whole.size(), 1U);
  EXPECT_EQ(got[1], whole[0]);
  EXPECT_NE(got[0], got[1]);
}

TEST_F(Node, SurplusFieldsAreDroppedAndTheNextRequestStaysAligned) {
  std::vector<float> samples = wave(1030, 1.0F);
  std::string req = request(samples);
  sim::hostSendWhenRead(bytes(req + "0000"));
  EXPECT_TRUE(endedWaitingForRequest(runNode(2)));
  const std::vector<std::string> got = replies();
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0], got[1]) << "the count 0000 left InputData as the first request left it";
  EXPECT_EQ(InputData[1023], std::stof(sampleField(samples[1023])));
}

TEST_F(Node, BytesSentEarlyWaitForTheNextRequest) {
  sim::hostSendWhenRead(bytes("0000"));
  sim::hostSendAt(3000 * ms, bytes("0000"));  // while END is shown
  EXPECT_TRUE(endedWaitingForRequest(runNode(2)));
  EXPECT_EQ(replies(), (std::vector<std::string>{zeroReply, zeroReply}));
  const auto& log = sim::displayLog();
  ASSERT_GE(log.size(), 8U);
  EXPECT_EQ(log[5].text, "END");
  EXPECT_LT(log[5].atNs, 3000 * ms);
  EXPECT_EQ(log[7].text, "WAITING");
  EXPECT_EQ(log[7].bytesDeliveredBefore, 8U) << "all arrived before the next intake";
  EXPECT_FALSE(rxBuf.overflow);
}

TEST_F(Node, LostEarlyBytesEndInAResyncAndTheNextRequestIsAnsweredAsByAFreshNode) {
  // 256 bytes form a 28-sample request; the 44 after them are dropped, so the ring no
  // longer holds a whole stream and nothing of it may be answered.
  std::string early = request(std::vector<float>(28, 4.0F));
  ASSERT_EQ(early.size(), ringSize);
  for (int i = 0; i < 11; i++) early += "0000";
  const std::string later = request(wave(1024, 0.5F));

  sim::hostSendWhenRead(bytes(later));
  EXPECT_TRUE(endedWaitingForRequest(runNode()));
  const std::vector<std::string> fresh = replies();
  ASSERT_EQ(fresh.size(), 1U);

  resetFirmwareAndBoard();
  sim::hostSendWhenRead(bytes("0000"));
  sim::hostSendAt(3000 * ms, bytes(early));  // while END is shown
  sim::hostSendAt(12000 * ms, bytes(later));
  EXPECT_TRUE(endedWaitingForRequest(runNode(3)));
  EXPECT_EQ(replies(), (std::vector<std::string>{zeroReply, fresh[0]}));
  EXPECT_FALSE(rxBuf.overflow);
  EXPECT_EQ(rxBuf.pendingBytes, 0U);

  std::vector<std::string> texts;
  uint64_t lostAt = 0;
  uint64_t waitingAgainAt = 0;
  for (const sim::DisplayEvent& e : sim::displayLog()) {
    if (e.kind != Kind::write) continue;
    texts.push_back(e.text);
    if (e.text == textLostInput) lostAt = e.atNs;
    if (e.text == textWaiting && lostAt != 0 && waitingAgainAt == 0) waitingAgainAt = e.atNs;
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"WAITING", "WORKING", "END", "WAITING", "LOST",
                                             "WAITING", "WORKING", "END", "WAITING"}));
  // The early bytes stopped long before, so the quiet gap runs from when LOST shows.
  EXPECT_GE(waitingAgainAt - lostAt, resyncQuietMs * ms);
  EXPECT_LE(waitingAgainAt - lostAt, (resyncQuietMs + 2) * ms);
}

TEST_F(Node, AResyncWaitsUntilTheLineHasBeenQuietForTheWholeGap) {
  // Junk keeps coming in bursts shorter apart than the gap: all of it is dropped, and
  // the node reads again only a gap after the last burst.
  std::string burst(300, '7');
  sim::hostSendWhenRead(bytes("0000"));
  sim::hostSendAt(3000 * ms, bytes(burst));
  uint64_t lastBurstEnd = 0;
  for (int i = 0; i < 6; i++) {
    const uint64_t at = 5600 * ms + static_cast<uint64_t>(i) * 400 * ms;
    sim::hostSendAt(at, bytes(burst));
    lastBurstEnd = at + burst.size() * wire_format::byteTimeNs;
  }
  EXPECT_TRUE(endedWaitingForRequest(runNode(2)));
  EXPECT_EQ(replies(), std::vector<std::string>{zeroReply});
  const auto& log = sim::displayLog();
  ASSERT_GE(log.size(), 2U);
  EXPECT_EQ(log[log.size() - 2].text, textLostInput);
  EXPECT_GE(log.back().atNs, lastBurstEnd + resyncQuietMs * ms - ms);
  EXPECT_LE(log.back().atNs, lastBurstEnd + (resyncQuietMs + 2) * ms);
  EXPECT_EQ(sim::bytesDelivered(), 4U + 7 * burst.size()) << "every byte reached the node";
}

// Display texts in the order they were written.
std::vector<std::string> displayTexts() {
  std::vector<std::string> texts;
  for (const sim::DisplayEvent& e : sim::displayLog())
    if (e.kind == Kind::write) texts.push_back(e.text);
  return texts;
}

uint64_t firstShownAt(const std::string& text) {
  for (const sim::DisplayEvent& e : sim::displayLog())
    if (e.kind == Kind::write && e.text == text) return e.atNs;
  return 0;
}

TEST_F(Node, ABrokenRequestIsDroppedWholeAndTheNextIsAnsweredAsByAFreshNode) {
  // A five-sample request of 7s, cut at every kind of position or hit by a line error;
  // the one-sample request after it must not see the 7s it left behind.
  const std::string earlier = request(wave(1024, 0.3F));
  const std::string broken = request(std::vector<float>(5, 7.0F));
  const std::string next = request({1.5F});
  struct Case {
    const char* what;
    std::size_t sent;  // bytes of `broken` that reach the node
    std::size_t badByte;
    sim::LineError error;
  };
  constexpr std::size_t none = SIZE_MAX;
  const Case cases[] = {
      {"cut after the first byte of the count", 1, none, sim::LineError::none},
      {"cut inside the count", 3, none, sim::LineError::none},
      {"cut after the count", 4, none, sim::LineError::none},
      {"cut inside the first field", 9, none, sim::LineError::none},
      {"cut after the first field", 13, none, sim::LineError::none},
      {"cut inside the third field", 30, none, sim::LineError::none},
      {"cut one byte short", 48, none, sim::LineError::none},
      {"framing error in the count", 49, 2, sim::LineError::framing},
      {"parity error inside a field", 49, 20, sim::LineError::parity},
      {"framing error in the last byte", 49, 48, sim::LineError::framing},
  };
  ASSERT_EQ(broken.size(), 49U);

  sim::hostSendWhenRead(bytes(earlier + next));
  EXPECT_TRUE(endedWaitingForRequest(runNode(2)));
  const std::vector<std::string> fresh = replies();
  ASSERT_EQ(fresh.size(), 2U);

  constexpr uint64_t brokenAt = 20'000 * ms;  // long after the first reply
  constexpr uint64_t nextAt = brokenAt + 5'000 * ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetFirmwareAndBoard();
    const uint32_t errorsBefore = uartRxLineErrors();  // counted since the process began
    sim::hostSendWhenRead(bytes(earlier));
    const std::string sent = broken.substr(0, c.sent);
    if (c.badByte == none) {
      sim::hostSendAt(brokenAt, bytes(sent));
    } else {
      sim::hostSendAt(brokenAt, bytes(sent.substr(0, c.badByte)));
      sim::hostSendAt(brokenAt, bytes(sent.substr(c.badByte, 1)), c.error);
      sim::hostSendAt(brokenAt, bytes(sent.substr(c.badByte + 1)));
    }
    sim::hostSendAt(nextAt, bytes(next));
    EXPECT_TRUE(endedWaitingForRequest(runNode(3)));

    EXPECT_EQ(replies(), fresh) << "nothing for the broken request, the next as by a fresh node";
    EXPECT_EQ(displayTexts(),
              (std::vector<std::string>{"WAITING", "WORKING", "END", "WAITING", "LOST", "WAITING",
                                        "WORKING", "END", "WAITING"}));
    EXPECT_EQ(uartRxLineErrors() - errorsBefore, c.badByte == none ? 0U : 1U);
    if (c.badByte == none) {
      const uint64_t lastByteAt = brokenAt + c.sent * wire_format::byteTimeNs;
      const uint64_t lostAt = firstShownAt(textLostInput);
      EXPECT_GE(lostAt, lastByteAt + (requestTimeoutMs - 1) * ms);
      EXPECT_LE(lostAt, lastByteAt + (requestTimeoutMs + 1) * ms);
    }
  }
}

TEST_F(Node, ARequestBegunEarlyIsTimedFromTheIntake) {
  // Its start arrives while END is shown, the rest 4.5 s later but 1 s after the node
  // began to read: a host that sends part early and the rest on time is answered.
  const std::string req = request({1.5F, -2.0F});
  sim::hostSendWhenRead(bytes("0000"));
  sim::hostSendAt(3000 * ms, bytes(req.substr(0, 13)));
  sim::hostSendAt(7500 * ms, bytes(req.substr(13)));
  EXPECT_TRUE(endedWaitingForRequest(runNode(2)));
  EXPECT_EQ(replies().size(), 2U);
  EXPECT_EQ(InputData[1], -2.0F);
  const std::vector<std::string> texts = displayTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), textLostInput), 0);
}

TEST_F(Node, SysTickFailureHaltsBeforeTheDisplayIsUsed) {
  sim::setCoreClock(999);  // 999 / 1000 = 0 ticks
  EXPECT_EQ(runNode(), Why::halted);
  EXPECT_TRUE(sim::displayLog().empty());
  EXPECT_EQ(sim::callLog().back(), "SysTick_Config(0)");
  EXPECT_TRUE(sim::ledLit(0));
  EXPECT_TRUE(sim::ledLit(1));
}

TEST_F(Node, FailedAllocationShowsNoMemoryAndHalts) {
  sim::hostSendWhenRead(bytes("0000"));
  slotProbe::failAfter(0);
  EXPECT_EQ(runNode(), Why::halted);
  EXPECT_EQ(sim::displayText(), textNoMemory);
}

// ---- timebase ----------------------------------------------------------------

TEST_F(Node, DelayZeroReturnsAtOnce) {
  // The tick is not running: a single wait spin would end the run with nothing to do.
  EXPECT_EQ(sim::run([] { Delay(0); }), Why::returned);
  EXPECT_EQ(sim::nowNs(), 0U);
}

TEST_F(Node, DelayRunsAcrossTheWrapOfMsTicks) {
  EXPECT_EQ(sim::run([] {
              SysTick_Config(14000);
              msTicks = 0xFFFFFFFFU - 4095;
              Delay(5000);
            }),
            Why::returned);
  EXPECT_EQ(msTicks, 904U);
  EXPECT_EQ(sim::nowNs(), 5000 * ms);
}

}  // namespace
