#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "sample_scan.h"

namespace {

// The eight-at-a-time scans find what a scan a sample at a time finds, wherever the
// samples apart fall against the groups of eight: first, last, on either side of a
// group's edge, in a short tail, or none; the largest, smallest and subnormal finite
// values are not apart.
TEST(SampleScan, FindsWhatASampleAtATimeFinds) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::size_t length;
    std::size_t at;  // where the sample apart stands (length: none)
    double value;
    bool marked;  // apart by its mark, not its value
  } cases[] = {
      {0, 0, NAN, false},
      {1, 0, NAN, false},
      {8, 7, inf, false},
      {9, 8, -inf, false},
      {16, 7, NAN, false},
      {16, 8, NAN, false},
      {19, 18, NAN, false},
      {24, 24, 0, false},
      {8, 0, 1.0, true},
      {17, 9, 1.0, true},
      {23, 22, 1.0, true},
      {40, 15, NAN, true},
      {16, 3, std::numeric_limits<double>::max(), false},
      {16, 12, -std::numeric_limits<double>::max(), false},
      {16, 9, std::numeric_limits<double>::denorm_min(), false},
      {9, 4, -NAN, false},
  };
  for (const auto& c : cases) {
    std::vector<double> x(c.length, 0.5);
    std::vector<std::uint8_t> marks(c.length, 0);
    if (c.at < c.length) {
      x[c.at] = c.value;
      if (c.marked) marks[c.at] = 1;
    }
    for (std::size_t from = 0; from <= c.length; ++from) {
      std::size_t nonFinite = from;
      while (nonFinite < c.length && std::isfinite(x[nonFinite])) ++nonFinite;
      std::size_t marked = from;
      while (marked < c.length && std::isfinite(x[marked]) && marks[marked] == 0) ++marked;
      std::size_t clear = from;
      while (clear < c.length && (!std::isfinite(x[clear]) || marks[clear] != 0)) ++clear;
      EXPECT_EQ(beats::nextNonFinite(x.data(), from, c.length), nonFinite)
          << c.length << " samples, apart at " << c.at << ", from " << from;
      EXPECT_EQ(beats::nextMarked(x.data(), marks.data(), from, c.length), marked)
          << c.length << " samples, apart at " << c.at << ", from " << from;
      EXPECT_EQ(beats::nextClear(x.data(), marks.data(), from, c.length), clear)
          << c.length << " samples, apart at " << c.at << ", from " << from;
    }
  }
}

// Runs of samples apart, by marks, by value or both in turn, end where a scan a sample at
// a time says: inside a group of eight, on its edge, at the end, or with a clear sample
// among a mixed group.
TEST(SampleScan, RunsEndWhereASampleAtATimeSays) {
  enum class Apart { marked, nan, alternating, markedAndNan };
  const struct {
    std::size_t length;
    std::size_t first;
    std::size_t count;
    Apart how;
  } cases[] = {
      {64, 0, 64, Apart::marked},        {64, 3, 21, Apart::marked},
      {64, 8, 16, Apart::nan},           {64, 5, 40, Apart::nan},
      {64, 0, 33, Apart::alternating},   {64, 9, 30, Apart::markedAndNan},
      {70, 60, 10, Apart::markedAndNan}, {40, 0, 39, Apart::alternating},
  };
  for (const auto& c : cases) {
    std::vector<double> x(c.length, -2.5);
    std::vector<std::uint8_t> marks(c.length, 0);
    for (std::size_t i = c.first; i < c.first + c.count; ++i) {
      const bool nan = c.how == Apart::nan || c.how == Apart::markedAndNan ||
                       (c.how == Apart::alternating && i % 2 == 0);
      if (nan) x[i] = NAN;
      if (!nan || c.how == Apart::markedAndNan) marks[i] = 1;
    }
    for (std::size_t from = 0; from <= c.length; ++from) {
      std::size_t clear = from;
      while (clear < c.length && (!std::isfinite(x[clear]) || marks[clear] != 0)) ++clear;
      EXPECT_EQ(beats::nextClear(x.data(), marks.data(), from, c.length), clear)
          << "run " << c.first << "+" << c.count << " of " << c.length << ", from " << from;
    }
  }
}

}  // namespace
