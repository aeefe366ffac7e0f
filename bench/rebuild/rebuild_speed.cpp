// Prints the rebuild's time per block: the shipped tables over many blocks at once (also
// a few blocks kept in the cache, and the path for CPUs without AVX2), and beside them
// the dense factorisations they are derived from (and their start-up).
// Figures only. Usage: rebuild_speed [BLOCKS]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "reconstruct.h"
#include "reconstruct_reference.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int blocks = argc > 1 ? std::atoi(argv[1]) : 635;
  if (blocks <= 0) {
    fmt::print(stderr, "rebuild_speed: blocks must be a positive count\n");
    return 2;
  }
  constexpr auto n = static_cast<std::size_t>(reconstruct::blockLength);
  // ECG-like blocks' coefficients: a few slow waves and noise.
  std::mt19937_64 random(100);
  std::normal_distribution<double> noise(0.0, 0.02);
  std::vector<double> coefficients;
  coefficients.reserve(n * static_cast<std::size_t>(blocks));
  for (int b = 0; b < blocks; ++b) {
    std::vector<double> block(n);
    for (std::size_t i = 0; i < n; ++i)
      block[i] = std::sin(0.02 * static_cast<double>(i) + b) + noise(random);
    const std::vector<double> c = reconstruct::analyse(block);
    coefficients.insert(coefficients.end(), c.begin(), c.end());
  }
  std::vector<double> out(coefficients.size());

  auto start = Clock::now();
  const auto& span = reconstruct::recoverableSpan();
  const double spanStart = seconds(start);

  double best = INFINITY;
  for (int run = 0; run < 20; ++run) {
    start = Clock::now();
    reconstruct::rebuildMany(coefficients, out);
    best = std::min(best, seconds(start));
  }
  const double fast = best / blocks;
  best = INFINITY;
  for (int run = 0; run < 20; ++run) {
    start = Clock::now();
    reconstruct::rebuildManyPlain(coefficients, out);
    best = std::min(best, seconds(start));
  }
  const double plain = best / blocks;
  // The first few blocks over and over: the work alone, every block in the cache.
  const int fewBlocks = std::min(blocks, 16);
  const std::size_t few = static_cast<std::size_t>(fewBlocks) * n;
  const auto fewIn = std::span(coefficients).first(few);
  const auto fewOut = std::span(out).first(few);
  const int repeats = std::max(1, 20 * blocks / fewBlocks);
  best = INFINITY;
  for (int run = 0; run < 5; ++run) {
    start = Clock::now();
    for (int r = 0; r < repeats; ++r) reconstruct::rebuildMany(fewIn, fewOut);
    best = std::min(best, seconds(start));
  }
  const double cached = best / repeats / fewBlocks;

  start = Clock::now();
  (void)reconstruct::reference::rebuild(std::span(coefficients).first(n));
  const double factorise = seconds(start);
  const int denseBlocks = std::min(blocks, 50);
  start = Clock::now();
  for (int b = 0; b < denseBlocks; ++b)
    (void)reconstruct::reference::rebuild(
        std::span(coefficients).subspan(static_cast<std::size_t>(b) * n, n));
  const double dense = seconds(start) / denseBlocks;

  fmt::print("rebuild, {} blocks, one core ({} of each block determined)\n", blocks,
             span.determinedCount);
  fmt::print("  tables:                {:8.2f} us per block (start-up {:.3f} ms)\n", fast * 1e6,
             spanStart * 1e3);
  fmt::print("  {:24}{:8.2f} us per block\n", fmt::format("  {} blocks in the cache:", fewBlocks),
             cached * 1e6);
  fmt::print("  {:24}{:8.2f} us per block (the same bits)\n", "  without AVX2:", plain * 1e6);
  fmt::print("  dense factorisations:  {:8.2f} us per block (start-up {:.0f} ms)\n", dense * 1e6,
             factorise * 1e3);
  fmt::print("  ratio:                 {:8.1f}x\n", dense / fast);
  return 0;
}
