// Prints the time a sample of the figures' sums as evaluate takes them: the nine running
// sums a record window adds (filtered, input and delayed signals against the rebuild, on
// the span and the whole) and a block's four comparisons. Signals are noise; the span is
// a block's first 919 samples, the delayed signal's ranges start its delay later. Best of
// several runs. Usage: figures_speed [RUNS]
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "figures.h"

namespace {

using Range = sample_range::Range;
constexpr std::size_t window = 1024;
constexpr int windows = 635;
constexpr int delay = 100;

std::vector<double> noise(std::mt19937& rng) {
  std::normal_distribution<double> d(0.0, 1.0);
  std::vector<double> v(window);
  for (double& x : v) x = d(rng);
  return v;
}

template <typename Step>
double bestSeconds(int runs, Step step) {
  double best = INFINITY;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (int w = 0; w < windows; ++w) step();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  if (runs <= 0) {
    fmt::print(stderr, "figures_speed: runs must be a positive count\n");
    return 2;
  }
  std::mt19937 rng(5);
  const std::vector<double> f = noise(rng), r = noise(rng), x = noise(rng), e = noise(rng);
  const std::vector<Range> all = {{0, static_cast<int>(window)}};
  const std::vector<Range> span = {{0, 919}};
  const std::vector<Range> allEarlier = {{delay, static_cast<int>(window) - delay}};
  const std::vector<Range> spanEarlier = {{delay, 919 - delay}};
  const auto additions =
      figures::recordAdditions({f, r, x, e}, {span, all, spanEarlier, allEarlier});
  std::array<figures::Running, figures::recordSums> sums{};
  const double added = bestSeconds(runs, [&] { figures::addEach(sums, additions); });

  const std::array<figures::Pair, 4> pairs = {{{f, r, 0}, {x, r, 0}, {e, r, delay}, {e, f, delay}}};
  std::array<figures::BlockError, 4> found{};
  const double compared = bestSeconds(runs, [&] { figures::compareBlocks(pairs, span, found); });

  const double samples = static_cast<double>(windows) * static_cast<double>(window);
  fmt::print("record's nine running sums (addEach): {:.2f} ns a sample, {:.2f} us a window\n",
             added / samples * 1e9, added / windows * 1e6);
  fmt::print("block's four comparisons (compareBlocks): {:.2f} ns a sample, {:.2f} us a block\n",
             compared / samples * 1e9, compared / windows * 1e6);
  // Keeps the sums from being optimised away and shows they are figures.
  fmt::print("(PRD {:.3f} %, {:.3f} %)\n", figures::figuresOf(sums[0]).prd, found[0].span.prd);
  return 0;
}
