// The host's run-length pass against the firmware's coder: the same pairs, the same
// count, and nothing else of the storage touched, for the runs that test float equality
// (signed zeros, NaN), every tail length and lists long enough to use the overflow.
#include "run_lengths.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "stages.h"

namespace {

// Both coders into storage filled with the same marker; the storages must agree bit for bit.
void expectTheCodersRuns(const std::vector<float>& coefficients, const std::string& what) {
  std::vector<float> want(std::size_t{2} * workArrayLength, 7.5F);
  std::vector<float> got = want;
  auto runList = [](std::vector<float>& s) {
    return RunList{BlockSpan(s.data(), workArrayLength),
                   BlockSpan(s.data() + workArrayLength, workArrayLength)};
  };
  const int wantCount = stage::runLengths(coefficients, runList(want));
  const int gotCount = model::runLengths(coefficients, runList(got));
  ASSERT_EQ(gotCount, wantCount) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i]))
        << what << ": run list value " << i;
  }
}

TEST(RunLengths, EqualityEdgesAndLengthsGiveTheCodersRuns) {
  const float nan = std::nanf("");
  const struct {
    const char* what;
    std::vector<float> coefficients;
  } cases[] = {
      {"none", {}},
      {"one", {2.5F}},
      {"signed zeros join, the first one's sign kept", {-0.0F, 0.0F, -0.0F, 1.0F, 0.0F, -0.0F}},
      {"a NaN ends every run", {nan, nan, 1.0F, 1.0F, nan, 1.0F, 1.0F, 1.0F, 1.0F, nan}},
      {"a run across the lanes",
       {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
  };
  for (const auto& c : cases) expectTheCodersRuns(c.coefficients, c.what);

  // Every length up to three lane groups, alternating and constant.
  for (std::size_t n = 1; n <= 25; ++n) {
    std::vector<float> alternating(n);
    for (std::size_t i = 0; i < n; ++i) alternating[i] = static_cast<float>(i % 2);
    expectTheCodersRuns(alternating, "alternating, " + std::to_string(n));
    expectTheCodersRuns(std::vector<float>(n, -3.0F), "constant, " + std::to_string(n));
  }
}

TEST(RunLengths, FullBlocksGiveTheCodersRuns) {
  std::vector<float> distinct(workArrayLength);  // every pair: the overflow filled
  for (std::size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<float>(i);
  expectTheCodersRuns(distinct, "all distinct");
  expectTheCodersRuns(std::vector<float>(workArrayLength, 0.0F), "all zero");

  std::mt19937 rng(3);
  for (int block = 0; block < 200; ++block) {
    // Few distinct values, so runs of every length; now and then a NaN or a signed zero.
    std::vector<float> c(workArrayLength);
    const unsigned kinds = 2 + rng() % 6;
    for (float& x : c) {
      const unsigned k = rng() % kinds;
      x = k == 0                     ? -0.0F
          : k == 1                   ? 0.0F
          : k == 2 && rng() % 8 == 0 ? std::nanf("")
                                     : static_cast<float>(k) * 0.5F;
    }
    expectTheCodersRuns(c, "random block " + std::to_string(block));
  }
}

}  // namespace
