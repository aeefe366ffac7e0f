#include "level_maps.h"

#include <fmt/format.h>

#include <Eigen/SparseCore>
#include <stdexcept>

#include "qmf.h"

namespace reconstruct {
namespace {

static_assert(wire::coefficientCount == blockLength);

void addPass(Eigen::MatrixXd& A, int rowBase, const float32_t* taps, int M) {
  for (int j = 0; j < M / 2; ++j) {
    const int n = 2 * j;
    for (int k = 0; k < qmf_numTaps; ++k) {
      int i = n + k - (qmf_numTaps - 1);
      // Before the input: the priming call on the first block left its last seven samples.
      if (i < 0) i += qmf_blockSize;
      A(rowBase + j, i) += static_cast<double>(taps[k]);
    }
  }
}

}  // namespace

Eigen::MatrixXd levelOperator(int M) {
  if (M < qmf_blockSize || M > blockLength || M % 2 != 0) {
    throw std::invalid_argument(fmt::format("level operator: no level has {} inputs", M));
  }
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(M, M);
  addPass(A, 0, qmfhi_coefficients, M);
  addPass(A, M / 2, qmflo_coefficients, M);
  return A;
}

// Eight taps a row: as sparse maps the levels cost little even on 1024 columns at once.
Eigen::MatrixXd coefficientsOf(const Eigen::MatrixXd& blocks) {
  Eigen::MatrixXd out(blockLength, blocks.cols());
  Eigen::MatrixXd input = blocks;
  for (int level = 1; level <= levelCount; ++level) {
    const int M = levelSize(level);
    const Eigen::SparseMatrix<double> A = levelOperator(M).sparseView();
    const Eigen::MatrixXd outputs = A * input;
    const wire::Level& d = detailsOf(level);
    out.middleRows(d.first, d.count) = outputs.topRows(M / 2);
    input = outputs.bottomRows(M / 2);
  }
  out.middleRows(approximation().first, approximation().count) = input;
  return out;
}

const Eigen::MatrixXd& composedOperator() {
  static const Eigen::MatrixXd C =
      coefficientsOf(Eigen::MatrixXd::Identity(blockLength, blockLength));
  return C;
}

std::vector<double> analyse(std::span<const double> block) {
  if (block.size() != static_cast<std::size_t>(blockLength)) {
    throw std::invalid_argument(
        fmt::format("analyse: a block of {} samples, not {}", block.size(), blockLength));
  }
  std::vector<double> out(block.size());
  Eigen::VectorXd input = Eigen::Map<const Eigen::VectorXd>(block.data(), blockLength);
  for (int level = 1; level <= levelCount; ++level) {
    const int M = levelSize(level);
    const Eigen::VectorXd outputs = levelOperator(M) * input;
    const wire::Level& d = detailsOf(level);
    Eigen::Map<Eigen::VectorXd>(&out[static_cast<std::size_t>(d.first)], d.count) =
        outputs.head(M / 2);
    input = outputs.tail(M / 2);
  }
  Eigen::Map<Eigen::VectorXd>(&out[static_cast<std::size_t>(approximation().first)],
                              approximation().count) = input;
  return out;
}

Span makeSpan(std::vector<bool> determined, int rank, double worstInside, double bestOutside) {
  Span span;
  span.determined = std::move(determined);
  span.rank = rank;
  span.worstInside = worstInside;
  span.bestOutside = bestOutside;
  const int n = static_cast<int>(span.determined.size());
  for (int i = 0; i < n; ++i) {
    if (!span.determined[static_cast<std::size_t>(i)]) continue;
    ++span.determinedCount;
    if (i > 0 && span.determined[static_cast<std::size_t>(i - 1)]) {
      ++span.ranges.back().count;
    } else {
      span.ranges.push_back({i, 1});
    }
  }
  std::string runs;
  for (const auto& r : span.ranges) {
    runs += fmt::format("{}{}..{}", runs.empty() ? "" : ", ", r.first, r.first + r.count - 1);
  }
  span.description = fmt::format("samples {} of {} ({} determined; the coefficients' rank is {})",
                                 runs.empty() ? "none" : runs, n, span.determinedCount, span.rank);
  return span;
}

}  // namespace reconstruct
