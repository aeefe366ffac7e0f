// The fast path against the full simulation of the board: the same bytes and the same
// verdict for hostile requests and random streams, and a Node fed in pieces that answers
// as one run does.
#include "model.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chain.h"
#include "wire.h"

namespace {

using Bytes = std::vector<uint8_t>;
using json = nlohmann::json;

void expectSameAnswer(const Bytes& stream, const std::string& what) {
  SCOPED_TRACE(what);
  const model::Result fast = model::run(stream);
  const model::Result full = model::runSimulated(stream);
  EXPECT_EQ(fast.clean, full.clean);
  EXPECT_EQ(fast.problem, full.problem);
  ASSERT_EQ(fast.replies.size(), full.replies.size());
  EXPECT_TRUE(fast.replies == full.replies);
}

int hexDigit(char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// A list of chunks of the table as one stream: this model's host sends as the node
// reads, so the chunks' timing does not apply.
Bytes bytesOf(const json& chunks) {
  Bytes out;
  for (const json& c : chunks) {
    Bytes one;
    if (c.contains("text")) {
      for (const char ch : c["text"].get<std::string>()) one.push_back(static_cast<uint8_t>(ch));
    } else {
      const std::string h = c["hex"];
      for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
        one.push_back(static_cast<uint8_t>(hexDigit(h[i]) * 16 + hexDigit(h[i + 1])));
      }
    }
    for (int r = 0; r < c.value("repeat", 1); r++) out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

TEST(Model, FastPathAnswersTheHostileTableAsTheSimulatedBoard) {
  std::ifstream in(SIGCOMP_HOSTILE_TABLE);
  const json table = json::parse(in);
  const Bytes normal = bytesOf(table["normal"]);
  for (const json& c : table["cases"]) {
    const Bytes hostile = bytesOf(c["send"]);
    Bytes afterNormal = normal;
    afterNormal.insert(afterNormal.end(), hostile.begin(), hostile.end());
    Bytes thenNormal = hostile;
    thenNormal.insert(thenNormal.end(), normal.begin(), normal.end());
    const std::string name = c["name"];
    expectSameAnswer(thenNormal, name);
    expectSameAnswer(afterNormal, name + ", after a normal request");
  }
}

// Streams of requests of every kind: short, full, with surplus fields, with a count the
// node reads as negative or as no number, fields of any bytes, a last one cut short.
Bytes randomStream(std::mt19937& rng) {
  static const std::vector<std::string> fieldForms = {
      "0.25     ", "   -3.125", "1e-45    ", "-0       ", "nan      ", "-inf     ",
      "0x1p-149 ", "3.4028e38", "  12     ", "+.5e+3   ", "1.0000001", "abc      "};
  static const std::vector<std::string> countForms = {"-001", " +12", "0x10", "ab12", "   "};
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  Bytes out;
  const int requests = 1 + pick(4);
  for (int r = 0; r < requests; ++r) {
    int count = 0;
    switch (pick(4)) {
      case 0:
        count = pick(40);
        break;
      case 1:
        count = wire::maxSamples;
        break;
      case 2:
        count = wire::maxSamples + 1 + pick(30);
        break;
      default:
        count = -1;
        break;
    }
    std::string head;
    if (count < 0) {
      head = countForms[static_cast<std::size_t>(pick(static_cast<int>(countForms.size())))];
      head.resize(wire::countFieldLength, ' ');
      count = std::max(0, std::atoi(head.c_str()));
    } else {
      head = std::to_string(count);
      head.insert(0, wire::countFieldLength - head.size(), '0');
    }
    out.insert(out.end(), head.begin(), head.end());
    for (int i = 0; i < count; ++i) {
      if (pick(8) == 0) {
        for (std::size_t b = 0; b < wire::sampleFieldLength; ++b)
          out.push_back(static_cast<uint8_t>(rng()));
      } else if (pick(2) == 0) {
        const std::string& f =
            fieldForms[static_cast<std::size_t>(pick(static_cast<int>(fieldForms.size())))];
        out.insert(out.end(), f.begin(), f.end());
      } else {
        const std::vector<double> sample = {std::normal_distribution<double>(0, 2)(rng)};
        const std::vector<uint8_t> f = wire::buildRequest(sample);
        out.insert(out.end(), f.begin() + wire::countFieldLength, f.end());
      }
    }
  }
  if (pick(3) == 0)
    out.resize(out.size() - 1 - static_cast<std::size_t>(pick(static_cast<int>(out.size()))));
  return out;
}

TEST(Model, FastPathAnswersRandomStreamsAsTheSimulatedBoard) {
  std::mt19937 rng(12);
  for (int i = 0; i < 25; ++i) expectSameAnswer(randomStream(rng), "stream " + std::to_string(i));
  expectSameAnswer({}, "no input");
  expectSameAnswer({'0', '0'}, "half a count field");
}

TEST(Model, NodeFedInPiecesAnswersAsOneRunAndNodesKeepTheirOwnState) {
  std::mt19937 rng(5);
  const Bytes stream = randomStream(rng);
  const model::Result whole = model::run(stream);

  model::Node node;
  model::Node other;  // fed in between: it must not disturb the first node's work arrays
  const std::vector<double> otherSamples = {1.0, 2.0, 3.0};
  Bytes replies;
  std::size_t pos = 0;
  while (pos < stream.size()) {
    const std::size_t n = std::min<std::size_t>(stream.size() - pos, 1 + rng() % 5000);
    for (const Bytes& reply : node.feed(std::span(stream).subspan(pos, n))) {
      EXPECT_EQ(wire::checkCounts(reply).ok, true);
      replies.insert(replies.end(), reply.begin(), reply.end());
    }
    other.feed(wire::buildRequest(otherSamples));
    pos += n;
  }
  EXPECT_TRUE(replies == whole.replies);
  EXPECT_EQ(node.pendingBytes() == 0, whole.clean);
}

// The reply buffer's growth leaves its bytes as they were: each reply must write every
// byte it keeps, whatever the buffer held before. Two fills, so a byte left unwritten
// differs under at least one of them.
TEST(Model, RepliesIntoAReusedBufferOverwriteWhatItHeld) {
  std::mt19937 rng(21);
  std::vector<Bytes> streams(6);
  for (Bytes& s : streams) s = randomStream(rng);
  for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xA5}}) {
    for (std::size_t i = 0; i < streams.size(); ++i) {
      SCOPED_TRACE("stream " + std::to_string(i) + ", fill " + std::to_string(fill));
      const Bytes& s = streams[i];
      model::Node node;
      model::ReplyBytes buffer;
      Bytes replies;
      for (std::size_t pos = 0; pos < s.size(); pos += 4099) {
        buffer.assign(std::size_t{1} << 16, fill);
        buffer.clear();
        node.feed(std::span(s).subspan(pos, std::min<std::size_t>(4099, s.size() - pos)), buffer);
        replies.insert(replies.end(), buffer.begin(), buffer.end());
      }
      EXPECT_TRUE(replies == model::run(s).replies);
    }
  }
}

TEST(Model, NodesAndChainsInThreadsAnswerAsOneAfterTheOther) {
  // Each node and each thread's chain has a workspace of its own: nothing is shared.
  std::mt19937 rng(11);
  std::vector<Bytes> streams(4);
  for (Bytes& s : streams) s = randomStream(rng);
  std::vector<float> samples(700);
  for (float& v : samples) v = static_cast<float>(rng() % 20001) - 10000.0F;

  std::vector<Bytes> alone;
  alone.reserve(streams.size());
  for (const Bytes& s : streams) alone.push_back(model::run(s).replies);
  const chain::Block chainAlone = chain::run(samples);

  std::vector<Bytes> together(streams.size());
  std::vector<chain::Block> chained(streams.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < streams.size(); ++t) {
    threads.emplace_back([&, t] {
      model::Node node;
      const Bytes& s = streams[t];
      for (std::size_t pos = 0; pos < s.size(); pos += 997) {
        node.feed(std::span(s).subspan(pos, std::min<std::size_t>(997, s.size() - pos)),
                  together[t]);
      }
      chained[t] = chain::run(samples);
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t t = 0; t < streams.size(); ++t) {
    EXPECT_TRUE(together[t] == alone[t]) << "stream " << t;
    EXPECT_EQ(chained[t].runList, chainAlone.runList) << "thread " << t;
    EXPECT_EQ(chained[t].coefficients, chainAlone.coefficients) << "thread " << t;
  }
}

}  // namespace
