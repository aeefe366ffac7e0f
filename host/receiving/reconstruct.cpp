#include "reconstruct.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>

#include "inverse_table.h"

namespace reconstruct {
namespace {

static_assert(std::size(table::levels) == levelCount);

// x = P [details; approximations] for one level; `in` holds the two halves one after
// the other. The filter rows two at a time (an even and an odd sample per pair), each
// pair's sums kept in registers across the taps so the loop over pairs vectorises, then
// the edge rows overwrite their samples. The AVX2 copy, where the CPU has it, does the
// same operations in the same order (no fused multiply-adds), so gives the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void synthesise(const table::Level& level, const double* in, double* x) {
  const int half = level.size / 2;
  const double* d = in;
  const double* a = in + half;
  const auto& f = level.filter;
  for (std::ptrdiff_t m = level.pairFirst; m < level.pairEnd; ++m) {
    double even = 0;
    double odd = 0;
#pragma GCC unroll 16
    for (int t = 0; t < table::taps; ++t) {
      const std::ptrdiff_t c = m + table::offset + t;  // never before 0: m >= pairFirst
      even += f[0][0][t] * d[c] + f[1][0][t] * a[c];
      odd += f[0][1][t] * d[c] + f[1][1][t] * a[c];
    }
    x[2 * m] = even;
    x[2 * m + 1] = odd;
  }
  for (std::size_t r = 0; r < level.rowCount; ++r) {
    const table::Row& row = level.rows[r];
    // Four sums side by side: one would wait on each addition's latency.
    std::array<double, 4> sums{};
    const table::Entry* entry = level.entries + row.first;
    int e = 0;
    for (; e + 4 <= row.count; e += 4)
      for (int k = 0; k < 4; ++k) sums[k] += entry[e + k].value * in[entry[e + k].column];
    for (; e < row.count; ++e) sums[0] += entry[e].value * in[entry[e].column];
    x[row.row] = (sums[0] + sums[1]) + (sums[2] + sums[3]);
  }
}

void rebuildBlock(const double* coefficients, double* block) {
  // Each level's input: its details, then the approximations the level below rebuilt.
  // Every sample is written before it is read: no zeroing.
  std::array<std::array<double, blockLength>, 2> inputs;
  int current = 0;
  const auto fill = [&](int level, int buffer) {
    const wire::Level& d = detailsOf(level);
    std::copy_n(coefficients + d.first, d.count, inputs[static_cast<std::size_t>(buffer)].begin());
  };
  fill(levelCount, current);
  const wire::Level& last = approximation();
  std::copy_n(coefficients + last.first, last.count, inputs[0].begin() + levelSize(levelCount) / 2);
  for (int level = levelCount; level >= 1; --level) {
    const table::Level& t = *table::levels[static_cast<std::size_t>(level - 1)];
    double* out = block;
    if (level > 1) {
      fill(level - 1, 1 - current);
      out = inputs[static_cast<std::size_t>(1 - current)].data() + levelSize(level - 1) / 2;
    }
    synthesise(t, inputs[static_cast<std::size_t>(current)].data(), out);
    current = 1 - current;
  }
}

}  // namespace

void rebuildMany(std::span<const double> coefficients, std::span<double> blocks) {
  if (coefficients.size() % blockLength != 0 || blocks.size() != coefficients.size()) {
    throw std::invalid_argument(
        fmt::format("rebuild: {} coefficients into {} samples, not whole blocks of {} each",
                    coefficients.size(), blocks.size(), blockLength));
  }
  for (std::size_t b = 0; b < coefficients.size(); b += blockLength)
    rebuildBlock(coefficients.data() + b, blocks.data() + b);
}

std::vector<double> rebuild(std::span<const double> coefficients) {
  if (coefficients.size() != static_cast<std::size_t>(blockLength)) {
    throw std::invalid_argument(
        fmt::format("rebuild: {} coefficients, not {}", coefficients.size(), blockLength));
  }
  std::vector<double> block(blockLength);
  rebuildBlock(coefficients.data(), block.data());
  return block;
}

const Span& recoverableSpan() {
  static const Span span = [] {
    std::vector<bool> determined(blockLength, false);
    for (const auto& r : table::spanRanges)
      for (int i = r.first; i < r.first + r.count; ++i)
        determined[static_cast<std::size_t>(i)] = true;
    return makeSpan(std::move(determined), table::spanRank, table::spanWorstInside,
                    table::spanBestOutside);
  }();
  return span;
}

}  // namespace reconstruct
