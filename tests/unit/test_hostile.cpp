// The hostile-request table (tests/hostile/requests.json) on the sim board: what each
// request leaves in InputData, that every reply keeps its format, and that the node then
// answers a normal request as a freshly started node would. Each case runs on a fresh
// node and again after a normal request: odd fields that leave library state behind do
// harm only when more of the cycle follows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "node.h"
#include "node_harness.h"
#include "protocol.h"
#include "sim_board.h"
#include "slot_probe.h"
#include "uart.h"
#include "wire_format.h"
#include "work_arrays.h"

namespace {

using json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t msNs = 1'000'000ULL;
constexpr uint64_t byteNs = wire_format::byteTimeNs;
// The node reads its first request 1 s after power-on (lamp test, then the WAITING pause).
constexpr uint64_t firstReadNs = 1'500 * msNs;
// Longer than any reply with its pauses plus END and WAITING: the node is reading again.
constexpr uint64_t settleNs = 20'000 * msNs;

struct Chunk {
  Bytes bytes;
  uint64_t laterNs;
};

struct Case {
  std::string name;
  std::vector<Chunk> send;
  int requests;
  bool hasInput;
  std::vector<json> input;
  std::string reply;
  int minReplyValues;
  bool overflow;
};

// A case and whether a normal request is answered before it.
struct Run {
  Case c;
  bool afterNormal;
};

void PrintTo(const Run& r, std::ostream* os) {
  *os << r.c.name << (r.afterNormal ? " (after a normal request)" : "");
}

int hexDigit(char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

std::vector<Chunk> chunksOf(const json& list) {
  std::vector<Chunk> out;
  for (const json& c : list) {
    Bytes one;
    if (c.contains("text")) {
      for (char ch : c["text"].get<std::string>()) {
        if (static_cast<unsigned char>(ch) > 0x7F)
          throw std::runtime_error("text must be ASCII; use hex");
        one.push_back(static_cast<uint8_t>(ch));
      }
    } else {
      const std::string h = c["hex"];
      for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
        one.push_back(static_cast<uint8_t>(hexDigit(h[i]) * 16 + hexDigit(h[i + 1])));
      }
    }
    Chunk chunk{{}, c.value("later_ms", uint64_t{0}) * msNs};
    for (int r = 0; r < c.value("repeat", 1); r++)
      chunk.bytes.insert(chunk.bytes.end(), one.begin(), one.end());
    out.push_back(std::move(chunk));
  }
  return out;
}

const json& table() {
  static const json t = [] {
    std::ifstream in(SIGCOMP_HOSTILE_TABLE);
    return json::parse(in);
  }();
  return t;
}

// Overflow cases keep only their first order: their timing is their own.
std::vector<Run> loadRuns() {
  std::vector<Run> out;
  for (const json& c : table()["cases"]) {
    const Case one{c["name"],
                   chunksOf(c["send"]),
                   c["requests"],
                   c.contains("input"),
                   c.value("input", json::array()).get<std::vector<json>>(),
                   c.value("reply", ""),
                   c.value("min_reply_values", 0),
                   c.value("overflow", false)};
    out.push_back({one, false});
    if (!one.overflow) out.push_back({one, true});
  }
  return out;
}

Bytes concat(const std::vector<Chunk>& chunks) {
  Bytes all;
  for (const Chunk& c : chunks) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
  return all;
}

const Bytes& normalRequest() {
  static const Bytes b = concat(chunksOf(table()["normal"]));
  return b;
}

std::vector<float> expectedInput(const std::vector<json>& items) {
  std::vector<float> out;
  for (const json& item : items) {
    if (item.is_object()) {
      out.insert(out.end(), item["repeat"].get<std::size_t>(), item["value"].get<float>());
    } else if (item.is_string()) {
      const std::string s = item;
      out.push_back(s == "nan" ? NAN : s == "inf" ? INFINITY : -INFINITY);
    } else {
      out.push_back(static_cast<float>(item.get<double>()));
    }
  }
  return out;
}

/// What a fresh node sends to a host that sends as the node reads (never overflowing
/// it), as the model does.
Bytes paced(const Bytes& host) {
  harness::powerOn();
  sim::hostSendWhenRead(host);
  EXPECT_EQ(sim::run(nodeMain), sim::RunEnded::Why::inputExhausted);
  return sim::takeTransmitted();
}

const Bytes& normalReply() {
  static const Bytes r = paced(normalRequest());
  return r;
}

/// InputData after the normal request alone.
const std::vector<float>& normalInput() {
  static const std::vector<float> in = [] {
    harness::powerOn();
    sim::hostSendWhenRead(normalRequest());
    EXPECT_EQ(sim::run(nodeMain), sim::RunEnded::Why::inputExhausted);
    return std::vector<float>(InputData, InputData + workArrayLength);
  }();
  return in;
}

class HostileRequest : public testing::TestWithParam<Run> {};

[[noreturn]] void intakeOnly() {
  uartSetup();
  for (;;) {
    if (!UARTreceive()) UARTresync();
  }
}

TEST_P(HostileRequest, IntakeStoresWhatTheFieldsSay) {
  const Case& c = GetParam().c;
  if (!c.hasInput) GTEST_SKIP() << "no InputData expectation";
  const bool afterNormal = GetParam().afterNormal;
  const std::vector<float> before =
      afterNormal ? normalInput() : std::vector<float>(workArrayLength, 0.0F);
  harness::powerOn();
  Bytes host = afterNormal ? normalRequest() : Bytes{};
  const Bytes hostile = concat(c.send);
  host.insert(host.end(), hostile.begin(), hostile.end());
  sim::hostSendWhenRead(host);
  ASSERT_EQ(sim::run(intakeOnly), sim::RunEnded::Why::inputExhausted);
  EXPECT_EQ(rxBuf.pendingBytes, 0U) << "every byte belongs to a whole request";

  const std::vector<float> want = expectedInput(c.input);
  ASSERT_LE(want.size(), static_cast<std::size_t>(workArrayLength));
  for (int i = 0; i < workArrayLength; i++) {
    const auto k = static_cast<std::size_t>(i);
    const float w = k < want.size() ? want[k] : before[k];
    if (std::isnan(w)) {
      EXPECT_TRUE(std::isnan(InputData[i])) << "InputData[" << i << "]";
    } else {
      EXPECT_EQ(std::bit_cast<uint32_t>(InputData[i]), std::bit_cast<uint32_t>(w))
          << "InputData[" << i << "] = " << InputData[i] << ", expected " << w;
    }
  }
}

TEST_P(HostileRequest, EveryReplyKeepsItsFormAndANormalRequestFollows) {
  const Case& c = GetParam().c;
  const bool afterNormal = GetParam().afterNormal;
  // A host on a real line: the hostile bytes at line rate from when the node first reads
  // (or reads again after a normal request), with the gaps the case asks for, then the
  // normal request once the node reads again.
  harness::powerOn();
  slotProbe::reset();
  uint64_t at = firstReadNs;
  if (afterNormal) {
    sim::hostSendAt(at, normalRequest());
    at += normalRequest().size() * byteNs + settleNs;
  }
  for (const Chunk& chunk : c.send) {
    at += chunk.laterNs;
    sim::hostSendAt(at, chunk.bytes);
    at += chunk.bytes.size() * byteNs;
  }
  const uint64_t normalAt = at + settleNs * static_cast<uint64_t>(c.requests);
  sim::hostSendAt(normalAt, normalRequest());
  sim::setTimeLimit(normalAt + normalRequest().size() * byteNs + settleNs);
  const auto why = sim::run(nodeMain);
  const Bytes sent = sim::takeTransmitted();
  EXPECT_EQ(why, sim::RunEnded::Why::inputExhausted) << "the node must end waiting for a request";

  // Lost bytes end in a resync: the node says so, answers nothing for the broken request
  // and reads the next one from its first byte.
  const auto& log = sim::displayLog();
  const bool showedLost = std::any_of(
      log.begin(), log.end(), [](const sim::DisplayEvent& e) { return e.text == textLostInput; });
  EXPECT_EQ(showedLost, c.overflow);
  EXPECT_FALSE(rxBuf.overflow) << "the resync ends the overflow";
  EXPECT_EQ(slotProbe::liveObjects(), 0U);
  EXPECT_LE(slotProbe::peakLiveObjects(), 1U);
  const harness::ReplyStream replies = harness::checkReplies(sent);
  ASSERT_TRUE(replies.ok) << replies.fault;
  const std::size_t first = afterNormal ? 1 : 0;  // the hostile case's first reply
  if (afterNormal) {
    ASSERT_FALSE(replies.replies.empty());
    EXPECT_EQ(replies.replies[0], normalReply()) << "the normal request before the hostile one";
  }
  if (!c.reply.empty() && !afterNormal) {
    ASSERT_FALSE(replies.replies.empty());
    EXPECT_EQ(std::string(replies.replies[0].begin(), replies.replies[0].end()), c.reply);
  }
  if (c.minReplyValues > 0 && !afterNormal) {
    ASSERT_FALSE(replies.replies.empty());
    EXPECT_GE(replies.replies[0].size() / recordLength - 2,
              static_cast<std::size_t>(c.minReplyValues));
  }
  ASSERT_EQ(replies.replies.size(), first + static_cast<std::size_t>(c.requests) + 1);
  EXPECT_EQ(replies.replies.back(), normalReply()) << "the normal request after the hostile one";
  if (c.overflow) return;  // a host that waits for the reader never overflows it

  // Line timing must not matter while nothing overflows: a host that waits for the
  // reader gets the same bytes.
  Bytes stream = afterNormal ? normalRequest() : Bytes{};
  const Bytes hostile = concat(c.send);
  stream.insert(stream.end(), hostile.begin(), hostile.end());
  stream.insert(stream.end(), normalRequest().begin(), normalRequest().end());
  EXPECT_EQ(paced(stream), sent);
}

std::string testName(const testing::TestParamInfo<Run>& info) {
  std::string n;
  for (char ch : info.param.c.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return std::to_string(info.index) + (info.param.afterNormal ? "_afterNormal_" : "_") +
         n.substr(0, 60);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileRequest, testing::ValuesIn(loadRuns()), testName);

}  // namespace
