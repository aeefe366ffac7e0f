// Writes the rebuild's tables (a header) from the dense pseudo-inverses of the node's
// level maps, so the tool pays no factorisation at start.
//
// Away from a level's edges its pseudo-inverse is a two-channel synthesis filter bank:
// row 2m+p (p the parity) reads the details and approximations m+offset .. m+offset+taps-1
// with the same taps for every m. The rows near the edges (the wrapped history, the lost
// end) are kept as they are, entry by entry. Entries at most `dropAtMost` are the
// factorisation's rounding (the taps are near 1) and left out.
//
// Usage: gen_inverse_table OUTPUT.h
#include <fmt/format.h>
#include <fmt/os.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "reconstruct_reference.h"

namespace {

using reconstruct::levelCount;
using reconstruct::levelSize;

constexpr double dropAtMost = 1e-15;
// A row whose entries differ from the filter's by more than this is kept as it is.
constexpr double edgeAbove = 1e-14;

Eigen::MatrixXd pruned(int level) {
  Eigen::MatrixXd P = reconstruct::reference::pseudoInverse(level);
  for (Eigen::Index i = 0; i < P.size(); ++i) {
    if (std::fabs(P.data()[i]) <= dropAtMost) P.data()[i] = 0;
  }
  return P;
}

std::string hex(double v) {
  return fmt::format("{:a}", v);
}

int run(const char* outPath) {
  std::vector<Eigen::MatrixXd> inverses;
  for (int level = 1; level <= levelCount; ++level) inverses.push_back(pruned(level));

  // The window: every column the middle rows read, relative to their pair m.
  int lowest = 1 << 20;
  int highest = -(1 << 20);
  for (int level = 1; level <= levelCount; ++level) {
    const Eigen::MatrixXd& P = inverses[static_cast<std::size_t>(level - 1)];
    const int half = levelSize(level) / 2;
    const int m = half / 2;
    for (int p = 0; p < 2; ++p) {
      for (int c = 0; c < 2 * half; ++c) {
        if (P(2 * m + p, c) == 0) continue;
        const int offset = c % half - m;
        lowest = std::min(lowest, offset);
        highest = std::max(highest, offset);
      }
    }
  }
  const int taps = highest - lowest + 1;
  if (taps > 16) {
    fmt::print(stderr, "gen_inverse_table: the middle rows read {} columns; no filter bank\n",
               taps);
    return 1;
  }

  std::string levelsText;
  std::string columnsText;
  std::string valuesText;
  double worstInterior = 0;
  int edgeRowCount = 0;
  for (int level = 1; level <= levelCount; ++level) {
    const Eigen::MatrixXd& P = inverses[static_cast<std::size_t>(level - 1)];
    const int M = levelSize(level);
    const int half = M / 2;
    const int mid = half / 2;
    // filter[channel][parity][t]
    double filter[2][2][16] = {};
    for (int ch = 0; ch < 2; ++ch)
      for (int p = 0; p < 2; ++p)
        for (int t = 0; t < taps; ++t)
          filter[ch][p][t] = P(2 * mid + p, ch * half + mid + lowest + t);
    const int pairFirst = -lowest;
    const int pairEnd = half - taps - lowest + 1;

    std::string rows;
    int entryCount = 0;
    for (int i = 0; i < M; ++i) {
      const int m = i / 2;
      const int p = i % 2;
      bool edge = m < pairFirst || m >= pairEnd;
      if (!edge) {
        double dev = 0;
        for (int ch = 0; ch < 2; ++ch) {
          for (int c = 0; c < half; ++c) {
            const int t = c - m - lowest;
            const double predicted = (t >= 0 && t < taps) ? filter[ch][p][t] : 0.0;
            dev = std::max(dev, std::fabs(P(i, ch * half + c) - predicted));
          }
        }
        edge = dev > edgeAbove;
        if (!edge) worstInterior = std::max(worstInterior, dev);
      }
      if (!edge) continue;
      ++edgeRowCount;
      const int first = entryCount;
      for (int c = 0; c < M; ++c) {
        if (P(i, c) == 0) continue;
        columnsText += fmt::format("{}, ", c);
        valuesText += fmt::format("    {},\n", hex(P(i, c)));
        ++entryCount;
      }
      rows += fmt::format("{{{}, {}, {}}}, ", i, first, entryCount - first);
    }
    if (entryCount == 0) {  // no empty arrays
      columnsText += "0";
      valuesText += "    0.0,\n";
    }
    std::string filters;
    for (int ch = 0; ch < 2; ++ch) {
      filters += "{";
      for (int p = 0; p < 2; ++p) {
        filters += "{";
        for (int t = 0; t < taps; ++t) filters += hex(filter[ch][p][t]) + ", ";
        filters += "}, ";
      }
      filters += "}, ";
    }
    levelsText += fmt::format(
        "inline constexpr Row level{0}Rows[] = {{{1}}};\n"
        "inline constexpr int level{0}Columns[] = {{{2}}};\n"
        "inline constexpr double level{0}Values[] = {{\n{3}}};\n"
        "inline constexpr Level level{0} = {{{4}, {{{5}}}, {6}, {7}, level{0}Rows, "
        "std::size(level{0}Rows), level{0}Columns, level{0}Values}};\n\n",
        level, rows, columnsText, valuesText, M, filters, pairFirst, pairEnd);
    columnsText.clear();
    valuesText.clear();
  }

  const reconstruct::Span span = reconstruct::reference::findSpan();
  std::string ranges;
  for (const auto& r : span.ranges) ranges += fmt::format("{{{}, {}}}, ", r.first, r.count);

  auto out = fmt::output_file(outPath);
  out.print(
      "// Written by gen_inverse_table from the node's taps: do not edit.\n"
      "// {} rows kept as they are; the filter rows match the pseudo-inverse to {:.3g}.\n"
      "#pragma once\n\n"
      "#include <iterator>\n\n"
      "#include \"sample_range.h\"\n\n"
      "namespace reconstruct::table {{\n\n"
      "constexpr int taps = {};\n"
      "constexpr int offset = {};\n\n"
      "struct Row {{\n  int row;\n  int first;\n  int count;\n}};\n\n"
      "struct Level {{\n  int size;\n  double filter[2][2][taps];  // [details, "
      "approximations][parity][t]\n"
      "  int pairFirst;\n  int pairEnd;\n  const Row* rows;\n  std::size_t rowCount;\n"
      "  // A kept row's entries, its columns and values apart so four load as one.\n"
      "  const int* columns;\n  const double* values;\n}};\n\n"
      "{}"
      "inline constexpr const Level* levels[] = {{&level1, &level2, &level3, &level4}};\n\n"
      "inline constexpr sample_range::Range spanRanges[] = {{{}}};\n"
      "constexpr int spanRank = {};\n"
      "constexpr double spanWorstInside = {};\n"
      "constexpr double spanBestOutside = {};\n\n"
      "}}  // namespace reconstruct::table\n",
      edgeRowCount, worstInterior, taps, lowest, levelsText, ranges, span.rank,
      hex(span.worstInside), hex(span.bestOutside));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: gen_inverse_table OUTPUT.h\n", stderr);
    return 2;
  }
  try {
    return run(argv[1]);
  } catch (const std::exception& e) {
    fmt::print(stderr, "gen_inverse_table: {}\n", e.what());
    return 1;
  }
}
