// The chain run directly must be the node's processing: its run list, written as the
// node writes records, is the model's reply value for value.
#include "chain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model.h"
#include "record_text.h"
#include "signal_file.h"
#include "wire.h"

namespace {

const std::string ecgSignal = std::string(SIGCOMP_DATA) + "/ecg-208-1.txt";

std::vector<double> ecgBlock() {
  const signal_file::Result read = signal_file::read(ecgSignal, {});
  EXPECT_TRUE(read.ok) << read.error;
  return read.samples;
}

std::string recordOf(float value) {
  char text[recordBufferLength];
  std::memset(text, '0', sizeof text);
  ftoa(value, text, 7);
  return {text, text + wire::recordLength};
}

TEST(Chain, RunListIsTheModelsReplyAndTheFilteredBlockFeedsIt) {
  const std::vector<double> samples = ecgBlock();
  const std::vector<uint8_t> request = wire::buildRequest(samples);
  const model::Result node = model::run(request);
  ASSERT_TRUE(node.clean) << node.problem;

  std::vector<float> stored;
  stored.reserve(samples.size());
  for (double s : samples) stored.push_back(wire::formatSample(s).stored);
  const chain::Block block = chain::run(stored);

  const auto* values = node.replies.data() + 2 * wire::recordLength;
  ASSERT_EQ(node.replies.size(), wire::replyLength(static_cast<int>(block.runList.size())));
  for (std::size_t i = 0; i < block.runList.size(); ++i) {
    const std::string sent(values + i * wire::recordLength, values + (i + 1) * wire::recordLength);
    ASSERT_EQ(sent, recordOf(block.runList[i])) << "value record " << i;
  }
  // The thresholds are the levels' own: every kept detail is at least its threshold
  // shorter than it was, so none is left inside (-t, t) except as an exact zero.
  for (int level = 0; level < wtLevels; ++level) {
    const float t = block.thresholds[static_cast<std::size_t>(level)];
    EXPECT_GT(t, 0.0F) << "level " << level + 1;
    const wire::Level& range = wire::levels[static_cast<std::size_t>(level)];
    int zeros = 0;
    for (int i = range.first; i < range.first + range.count; ++i) {
      if (block.coefficients[static_cast<std::size_t>(i)] == 0.0F) ++zeros;
    }
    EXPECT_GT(zeros, 0) << "a threshold above zero sets some details to zero";
  }
  EXPECT_EQ(block.input, stored);
}

// Into a block that held another block's whole run: what the figures read is this
// block's, and nothing of the other's is left to be read in its place.
TEST(Chain, ForFiguresGivesTheWholeRunsFilteredBlockThresholdsAndRunList) {
  const std::vector<double> samples = ecgBlock();
  std::vector<float> stored;
  std::vector<float> other;
  for (double s : samples) {
    stored.push_back(wire::formatSample(s).stored);
    other.push_back(-0.5F * stored.back());
  }
  const chain::Block whole = chain::run(stored);

  chain::Block reused;
  chain::run(other, reused);
  chain::runForFigures(stored, reused);
  EXPECT_EQ(reused.filtered, whole.filtered);
  EXPECT_EQ(reused.thresholds, whole.thresholds);
  EXPECT_EQ(reused.runList, whole.runList);
  EXPECT_TRUE(reused.input.empty());
  EXPECT_TRUE(reused.coefficients.empty());
}

TEST(Chain, RefusesMoreThanABlock) {
  const std::vector<float> tooMany(1025, 0.0F);
  EXPECT_THROW(chain::run(tooMany), std::invalid_argument);
}

}  // namespace
