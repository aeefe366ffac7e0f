// The error figures and costs against hand-computed values.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "figures.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
using sample_range::Range;

void expectFigure(double got, double want, const char* what) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << " = " << got;
  } else if (std::isinf(want)) {
    EXPECT_EQ(got, want) << what;
  } else {
    EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want))) << what;
  }
}

struct Case {
  const char* name;
  std::vector<double> reference, rebuilt;
  std::vector<Range> ranges;  // empty: the whole block
  std::size_t samples;
  double prd, prdn, snrDb, largest;
};

std::vector<Case> handComputed() {
  const std::vector<double> ramp = {1, 2, 3, 4};
  const std::vector<double> rampOff = {1, 2, 3, 5};
  // clang-format off
  std::vector<Case> cases = {
      // error 1; sum x^2 = 30; mean 2.5, sum (x-mean)^2 = 5
      {"whole", ramp, rampOff, {}, 4, 100 / std::sqrt(30.0), 100 / std::sqrt(5.0), 10 * std::log10(5.0), 1},
      // samples 2..3: x = 3, 4; sum x^2 = 25; mean 3.5, centred 0.5
      {"tail range", ramp, rampOff, {{2, 2}}, 2, 20, 100 * std::sqrt(2.0), 10 * std::log10(0.5), 1},
      // samples 0 and 3: x = 1, 4; sum x^2 = 17; mean 2.5, centred 4.5
      {"two ranges", ramp, rampOff, {{0, 1}, {3, 1}}, 2, 100 / std::sqrt(17.0), 100 / std::sqrt(4.5), 10 * std::log10(4.5), 1},
      {"exact on the range", ramp, rampOff, {{0, 3}}, 3, 0, 0, inf, 0},
      // a flat reference: PRD is fine, the mean-removed figures divide by zero
      {"flat reference", {3, 3, 3, 3}, {3, 3, 3, 4}, {}, 4, 100.0 / 6, inf, -inf, 1},
      {"zero reference, error", {0, 0}, {0, 1}, {}, 2, inf, inf, -inf, 1},
      {"zero reference, exact", {0, 0}, {0, 0}, {}, 2, nan, nan, nan, 0},
      {"no samples", ramp, rampOff, {{1, 0}}, 0, nan, nan, nan, nan},
      {"NaN rebuilt", ramp, {1, nan, 3, 4}, {}, 4, nan, nan, nan, nan},
      {"NaN reference", {nan, 2, 3, 4}, ramp, {}, 4, nan, nan, nan, nan},
  };
  // clang-format on
  return cases;
}

TEST(Figures, MatchHandComputedValues) {
  for (const Case& c : handComputed()) {
    SCOPED_TRACE(c.name);
    const figures::Error e = c.ranges.empty() ? figures::compare(c.reference, c.rebuilt)
                                              : figures::compare(c.reference, c.rebuilt, c.ranges);
    EXPECT_EQ(e.samples, c.samples);
    expectFigure(e.prd, c.prd, "PRD");
    expectFigure(e.prdn, c.prdn, "PRDN");
    expectFigure(e.snrDb, c.snrDb, "SNR");
    expectFigure(e.largest, c.largest, "largest");
  }
}

// Running sums over the samples one at a time (each part its own mean, so the mean-shift
// term carries the centring) come to the figures of one comparison; so does a far-off
// level, where summed squares about the parts' own means would lose everything.
TEST(Figures, RunningSumsAsOneComparison) {
  std::vector<Case> cases = handComputed();
  cases.push_back({"far-off level",
                   {1e6 + 1, 1e6 + 2, 1e6 + 3, 1e6 + 4},
                   {1e6 + 1, 1e6 + 2, 1e6 + 3, 1e6 + 5},
                   {},
                   4,
                   0,
                   100 / std::sqrt(5.0),
                   10 * std::log10(5.0),
                   1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Range> ranges = c.ranges;
    if (ranges.empty()) ranges.push_back({0, static_cast<int>(c.reference.size())});
    figures::Running sums;
    for (const Range& r : ranges) {
      if (r.count == 0) figures::add(sums, c.reference, c.rebuilt, std::span(&r, 1));
      for (int i = r.first; i < r.first + r.count; ++i) {
        const Range one{i, 1};
        figures::add(sums, c.reference, c.rebuilt, std::span(&one, 1));
      }
    }
    const figures::Error e = figures::figuresOf(sums);
    const figures::Error want = figures::compare(c.reference, c.rebuilt, ranges);
    EXPECT_EQ(e.samples, c.samples);
    expectFigure(e.prd, want.prd, "PRD");
    expectFigure(e.prdn, c.prdn, "PRDN");
    expectFigure(e.snrDb, c.snrDb, "SNR");
    expectFigure(e.largest, c.largest, "largest");
  }
}

TEST(Figures, BlockGivesSpanAndWhole) {
  const std::vector<double> x = {1, 2, 3, 4};
  const std::vector<double> y = {1, 2, 3, 5};
  const Range span[] = {{0, 3}};
  const figures::BlockError e = figures::compareBlock(x, y, span);
  EXPECT_EQ(e.span.samples, 3U);
  EXPECT_EQ(e.span.largest, 0);
  EXPECT_EQ(e.whole.samples, 4U);
  EXPECT_EQ(e.whole.largest, 1);
}

// Every field of two figures by its bits (any NaN for a NaN).
void expectSameBits(const figures::Error& got, const figures::Error& want,
                    const std::string& what) {
  const auto same = [](double a, double b) {
    return (std::isnan(a) && std::isnan(b)) ||
           std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
  };
  EXPECT_EQ(got.samples, want.samples) << what;
  for (const auto& [g, w, name] :
       {std::tuple(got.prd, want.prd, "PRD"), std::tuple(got.prdn, want.prdn, "PRDN"),
        std::tuple(got.snrDb, want.snrDb, "SNR"), std::tuple(got.largest, want.largest, "largest"),
        std::tuple(got.energy, want.energy, "energy"),
        std::tuple(got.centred, want.centred, "centred"),
        std::tuple(got.errorSum, want.errorSum, "error")}) {
    EXPECT_TRUE(same(g, w)) << what << ": " << name << " " << g << " against " << w;
  }
}

// compare on the samples from `first` on, as the one-pass figures take a pair.
figures::BlockError comparedFrom(const figures::Pair& p, std::span<const Range> span) {
  std::vector<Range> inside;
  for (const Range& r : span) {
    const int from = std::max(r.first, p.first);
    if (from < r.first + r.count) inside.push_back({from, r.first + r.count - from});
  }
  const int length = static_cast<int>(p.reference.size());
  std::vector<Range> all;
  if (p.first < length) all.push_back({p.first, length - p.first});
  return {figures::compare(p.reference, p.rebuilt, inside),
          figures::compare(p.reference, p.rebuilt, all)};
}

TEST(Figures, OnePassForSeveralPairsIsEachPairsCompareBitForBit) {
  std::mt19937 rng(9);
  std::normal_distribution<double> noise(0.0, 1.0);
  const auto signal = [&](std::size_t n, int kind) {
    std::vector<double> v(n);
    for (double& x : v) {
      x = noise(rng);
      if (kind == 1 && rng() % 50 == 0) x = nan;
      if (kind == 2 && rng() % 50 == 0) x = (rng() & 1) ? inf : -inf;
      if (kind == 3) x = 0.0;
    }
    return v;
  };
  for (int round = 0; round < 60; ++round) {
    const std::size_t n = 1 + rng() % 300;
    const std::size_t count = 1 + rng() % 6;  // more than one pass of lanes too
    std::vector<std::vector<double>> signals;
    std::vector<figures::Pair> pairs;
    for (std::size_t j = 0; j < count; ++j) {
      signals.push_back(signal(n, static_cast<int>(rng() % 4)));
      signals.push_back(signal(n, static_cast<int>(rng() % 4)));
      const int first = rng() % 3 == 0 ? static_cast<int>(rng() % (n + 2)) : 0;
      pairs.push_back({{}, {}, first});
    }
    for (std::size_t j = 0; j < count; ++j) {
      pairs[j].reference = signals[2 * j];
      pairs[j].rebuilt = rng() % 4 == 0 ? signals[2 * j] : signals[2 * j + 1];  // exact match
    }
    std::vector<Range> span;  // ascending, with gaps, possibly none
    for (int at = static_cast<int>(rng() % 5); at < static_cast<int>(n);) {
      const int length = std::min(1 + static_cast<int>(rng() % 40), static_cast<int>(n) - at);
      span.push_back({at, length});
      at += length + static_cast<int>(rng() % 20);
    }
    std::vector<figures::BlockError> found(count);
    figures::compareBlocks(pairs, span, found);
    for (std::size_t j = 0; j < count; ++j) {
      const figures::BlockError want = comparedFrom(pairs[j], span);
      const std::string what = "round " + std::to_string(round) + ", pair " + std::to_string(j);
      expectSameBits(found[j].span, want.span, what + ", span");
      expectSameBits(found[j].whole, want.whole, what + ", whole");
    }
  }
}

// Every field of two running sums by its bits (any NaN for a NaN).
void expectSameBits(const figures::Running& got, const figures::Running& want,
                    const std::string& what) {
  const auto same = [](double a, double b) {
    return (std::isnan(a) && std::isnan(b)) ||
           std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
  };
  EXPECT_EQ(got.samples, want.samples) << what;
  EXPECT_EQ(got.anyNan, want.anyNan) << what;
  for (const auto& [g, w, name] :
       {std::tuple(got.mean, want.mean, "mean"), std::tuple(got.energy, want.energy, "energy"),
        std::tuple(got.centred, want.centred, "centred"),
        std::tuple(got.errorSum, want.errorSum, "error"),
        std::tuple(got.largest, want.largest, "largest")}) {
    EXPECT_TRUE(same(g, w)) << what << ": " << name << " " << g << " against " << w;
  }
}

// Several parts of a record added side by side come to add()'s sums, part after part;
// some lanes take no sample of a part, some all of them. The additions share signals
// from a pool of five, as a record's do, so they are taken in groups of several widths.
TEST(Figures, SideBySideAdditionsAreEachAddBitForBit) {
  std::mt19937 rng(17);
  std::normal_distribution<double> noise(0.0, 1.0);
  const auto signal = [&](std::size_t n) {
    std::vector<double> v(n);
    for (double& x : v) {
      x = noise(rng) + 100.0;
      if (rng() % 80 == 0) x = nan;
      if (rng() % 200 == 0) x = -0.0;
    }
    return v;
  };
  for (int round = 0; round < 20; ++round) {
    const std::size_t count = 1 + rng() % 14;  // more than one pass of lanes, spare lanes
    std::vector<figures::Running> each(count), sideBySide(count);
    for (int part = 0; part < 4; ++part) {
      const std::size_t n = 1 + rng() % 200;
      // Fresh signals a pair each in some rounds, no group holding more than two additions.
      const bool fresh = round % 4 == 0;
      std::deque<std::vector<double>> pool;
      for (int k = 0; k < 5; ++k) pool.push_back(signal(n));
      const auto pick = [&]() -> const std::vector<double>& {
        if (!fresh) return pool[rng() % 5];
        pool.push_back(signal(n));
        return pool.back();
      };
      std::vector<std::span<const double>> signals;
      std::vector<std::vector<Range>> ranges(count);
      for (std::size_t j = 0; j < count; ++j) {
        signals.emplace_back(pick());
        signals.push_back(rng() % 4 == 0 ? signals.back() : std::span<const double>(pick()));
        const int kind = static_cast<int>(rng() % 4);
        if (kind == 0) ranges[j].push_back({0, static_cast<int>(n)});
        if (kind == 1) continue;  // none
        for (int at = static_cast<int>(rng() % 5); kind >= 2 && at < static_cast<int>(n);) {
          const int length = std::min(1 + static_cast<int>(rng() % 30), static_cast<int>(n) - at);
          ranges[j].push_back({at, length});
          at += length + static_cast<int>(rng() % 15) + (kind == 3 ? 0 : 1);
        }
      }
      std::vector<figures::Addition> additions;
      for (std::size_t j = 0; j < count; ++j) {
        additions.push_back({signals[2 * j], signals[2 * j + 1], ranges[j]});
        figures::add(each[j], signals[2 * j], signals[2 * j + 1], ranges[j]);
      }
      figures::addEach(sideBySide, additions);
    }
    for (std::size_t j = 0; j < count; ++j)
      expectSameBits(sideBySide[j], each[j],
                     "round " + std::to_string(round) + ", addition " + std::to_string(j));
  }
}

// Additions that share a reference and ranges share its sums, and pairs share their error
// sums; the sums are taken once and handed to each. Cases: a record window's nine (the
// filtered, input and delayed signals against the rebuild and one another), ranges equal
// in content but held apart, and more additions than one pass holds.
TEST(Figures, AdditionsSharingSumsAreEachAddBitForBit) {
  std::mt19937 rng(29);
  std::normal_distribution<double> noise(0.0, 1.0);
  const std::size_t n = 300;
  std::vector<std::vector<double>> s(4, std::vector<double>(n));
  for (auto& v : s)
    for (double& x : v) x = noise(rng) + 5.0;
  s[3][7] = nan;  // the delayed signal: blank before its first sample, as a record's
  s[2][40] = -0.0;
  const std::vector<Range> all = {{0, 300}}, span = {{0, 250}}, spanToo = {{0, 250}},
                           allEarlier = {{100, 200}}, spanEarlier = {{100, 150}},
                           gappy = {{3, 40}, {60, 90}, {200, 1}};
  const auto& [f, r, x, e] = std::tie(s[0], s[1], s[2], s[3]);
  using Additions = std::vector<figures::Addition>;
  const auto window = figures::recordAdditions({f, r, x, e}, {span, all, spanEarlier, allEarlier});
  const std::vector<std::pair<const char*, Additions>> cases = {
      {"a window's nine", {window.begin(), window.end()}},
      {"equal ranges held apart", {{f, r, span}, {f, r, spanToo}, {f, x, spanToo}, {r, f, span}}},
      {"more than a pass",
       {{f, r, all},
        {r, f, all},
        {x, e, all},
        {e, x, all},
        {f, r, span},
        {r, f, span},
        {x, e, span},
        {e, x, span},
        {f, r, gappy},
        {r, f, gappy},
        {x, e, gappy},
        {e, x, gappy},
        {f, f, allEarlier},
        {f, r, all},
        {x, x, gappy}}},
  };
  for (const auto& [name, additions] : cases) {
    std::vector<figures::Running> each(additions.size()), together(additions.size());
    for (int part = 0; part < 2; ++part) {  // the second onto the first's running sums
      for (std::size_t j = 0; j < additions.size(); ++j)
        figures::add(each[j], additions[j].reference, additions[j].rebuilt, additions[j].ranges);
      figures::addEach(together, additions);
    }
    for (std::size_t j = 0; j < additions.size(); ++j)
      expectSameBits(together[j], each[j], std::string(name) + ", addition " + std::to_string(j));
  }
}

// A block's comparisons share signals as evaluate's do (the filtered, input and delayed
// signals against the rebuild, the delayed against the filtered), so their sums share
// chains; each pair's figures stay its own compare's.
TEST(Figures, PairsSharingSignalsAreEachPairsCompareBitForBit) {
  std::mt19937 rng(31);
  std::normal_distribution<double> noise(0.0, 1.0);
  const std::size_t n = 256;
  std::vector<std::vector<double>> s(4, std::vector<double>(n));
  for (auto& v : s)
    for (double& x : v) x = noise(rng) - 2.0;
  s[1][200] = nan;  // in the whole block, outside the span
  const auto& [f, r, x, e] = std::tie(s[0], s[1], s[2], s[3]);
  const std::vector<std::pair<int, std::vector<Range>>> cases = {
      {40, {{0, 230}}}, {0, {{0, 230}}}, {240, {{0, 230}}}, {40, {{10, 20}, {100, 156}}}, {40, {}}};
  for (const auto& [delay, span] : cases) {
    const std::vector<figures::Pair> pairs = {{f, r, 0}, {x, r, 0}, {e, r, delay}, {e, f, delay}};
    std::vector<figures::BlockError> found(pairs.size());
    figures::compareBlocks(pairs, span, found);
    for (std::size_t j = 0; j < pairs.size(); ++j) {
      const figures::BlockError want = comparedFrom(pairs[j], span);
      const std::string what = "first " + std::to_string(delay) + ", " +
                               std::to_string(span.size()) + " ranges, pair " + std::to_string(j);
      expectSameBits(found[j].span, want.span, what + ", span");
      expectSameBits(found[j].whole, want.whole, what + ", whole");
    }
  }
}

TEST(Figures, RejectMismatchedInput) {
  const std::vector<double> x = {1, 2, 3, 4};
  EXPECT_THROW(figures::compare(x, std::vector<double>{1, 2, 3}), std::invalid_argument);
  for (Range r : {Range{3, 2}, Range{-1, 1}, Range{0, -1}}) {
    EXPECT_THROW(figures::compare(x, x, std::span(&r, 1)), std::invalid_argument) << r.first;
  }
  EXPECT_THROW(figures::costs(1024, wire::Reply{}), std::invalid_argument);
  std::vector<figures::BlockError> out(1);
  const std::vector<figures::Pair> pairs = {{x, x, 0}};
  const Range unordered[] = {{2, 1}, {0, 1}};
  EXPECT_THROW(figures::compareBlocks(pairs, unordered, out), std::invalid_argument);
  const std::vector<double> shorter = {1, 2, 3};
  const std::vector<figures::Pair> unequal = {{x, x, 0}, {shorter, shorter, 0}};
  std::vector<figures::BlockError> two(2);
  EXPECT_THROW(figures::compareBlocks(unequal, {}, two), std::invalid_argument);
  std::vector<figures::Running> sums(2);
  const std::vector<figures::Addition> unequalAdditions = {{x, x, {}}, {shorter, shorter, {}}};
  EXPECT_THROW(figures::addEach(sums, unequalAdditions), std::invalid_argument);
  const std::vector<figures::Addition> unorderedAddition = {{x, x, unordered}};
  EXPECT_THROW(figures::addEach(std::span(sums).first(1), unorderedAddition),
               std::invalid_argument);
}

TEST(Costs, BytesRatioValuesAndZerosPerLevel) {
  wire::Reply reply;
  reply.values = 6;
  reply.coefficients.assign(wire::coefficientCount, 0.0);
  reply.coefficients[0] = 1.5;   // level 1
  reply.coefficients[600] = -2;  // level 2
  for (int i = 960; i < 1024; ++i) reply.coefficients[static_cast<std::size_t>(i)] = 4;
  const figures::Costs c = figures::costs(1024, reply);
  EXPECT_EQ(c.requestBytes, 4U + 9U * 1024U);
  EXPECT_EQ(c.replyBytes, 16U * 8U);
  EXPECT_DOUBLE_EQ(c.ratio, 9220.0 / 128.0);
  EXPECT_EQ(c.valuesSent, 6);
  EXPECT_EQ(c.samples, 1024);
  EXPECT_EQ(c.zerosPerLevel, (std::vector<int>{511, 255, 128, 64, 0}));
  // A short request costs fewer bytes; the reply still stands for a whole block.
  EXPECT_EQ(figures::costs(10, reply).requestBytes, 94U);
}

}  // namespace
