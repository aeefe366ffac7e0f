#include "reconstruct.h"

#include <fmt/format.h>

#include <Eigen/QR>
#include <Eigen/SparseCore>
#include <array>
#include <cmath>
#include <stdexcept>

#include "qmf.h"
#include "wire.h"

namespace reconstruct {
namespace {

static_assert(wire::coefficientCount == blockLength);

// A null-space component at most this is zero (rounding of the factorisation); one of
// at least `undeterminedAbove` is a sample the coefficients leave open. Anything in
// between is not a clear answer.
constexpr double determinedBelow = 1e-8;
constexpr double undeterminedAbove = 1e-6;

int levelSize(int level) {
  return blockLength >> (level - 1);
}

const wire::Level& detailsOf(int level) {
  return wire::levels[static_cast<std::size_t>(level - 1)];
}

const wire::Level& approximation() {
  return wire::levels[levelCount];
}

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

// One factorisation per level size, made on first use and reused.
const Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd>& solver(int level) {
  static const auto solvers = [] {
    std::array<Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd>, levelCount> s;
    for (int l = 1; l <= levelCount; ++l)
      s[static_cast<std::size_t>(l - 1)].compute(levelOperator(levelSize(l)));
    return s;
  }();
  return solvers[static_cast<std::size_t>(level - 1)];
}

// An orthonormal basis of the composed operator's null space, and its rank. C^T's
// columns span the row space; a column-pivoting QR of C^T reveals its rank, and the
// trailing columns of Q are the orthogonal complement: the null space. Far cheaper
// than a singular value decomposition; the pivots judged with the tolerance the
// singular values were.
Eigen::MatrixXd nullSpace(const Eigen::MatrixXd& C, int& rank) {
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(C.cols(), C.rows());
  qr.setThreshold(blockLength * Eigen::NumTraits<double>::epsilon());
  qr.compute(C.transpose());
  rank = static_cast<int>(qr.rank());
  const int nullity = blockLength - rank;
  Eigen::MatrixXd trailing = Eigen::MatrixXd::Zero(blockLength, nullity);
  trailing.bottomRows(nullity).setIdentity();
  Eigen::MatrixXd null = qr.householderQ() * trailing;
  // A direction the operator does not send to zero means the rank was misjudged.
  const double residual = nullity > 0 ? (C * null).colwise().norm().maxCoeff() : 0.0;
  if (residual > determinedBelow) {
    throw std::runtime_error(fmt::format(
        "recoverable span: a null-space direction of the coefficients (rank {}) still gives "
        "coefficients of norm {:.3g}",
        rank, residual));
  }
  return null;
}

Span findSpan() {
  const Eigen::MatrixXd& C = composedOperator();
  Span span;
  const Eigen::MatrixXd null = nullSpace(C, span.rank);

  span.determined.assign(blockLength, false);
  span.worstInside = 0;
  span.bestOutside = INFINITY;
  for (int i = 0; i < blockLength; ++i) {
    const double component = null.row(i).norm();
    if (component <= determinedBelow) {
      span.determined[static_cast<std::size_t>(i)] = true;
      span.worstInside = std::max(span.worstInside, component);
      ++span.determinedCount;
    } else if (component >= undeterminedAbove) {
      span.bestOutside = std::min(span.bestOutside, component);
    } else {
      throw std::runtime_error(fmt::format(
          "recoverable span: sample {} has a null-space component of {:.3g}, neither clearly "
          "zero (<= {:g}) nor clearly not (>= {:g})",
          i, component, determinedBelow, undeterminedAbove));
    }
  }
  for (int i = 0; i < blockLength; ++i) {
    if (!span.determined[static_cast<std::size_t>(i)]) continue;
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
  span.description =
      fmt::format("samples {} of {} ({} determined; the coefficients' rank is {})",
                  runs.empty() ? "none" : runs, blockLength, span.determinedCount, span.rank);
  return span;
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

const Eigen::MatrixXd& composedOperator() {
  static const Eigen::MatrixXd C = [] {
    Eigen::MatrixXd out(blockLength, blockLength);
    // What the current level's input is, as a map from the block.
    Eigen::MatrixXd input = Eigen::MatrixXd::Identity(blockLength, blockLength);
    for (int level = 1; level <= levelCount; ++level) {
      const int M = levelSize(level);
      // Eight taps a row: as a sparse map the composition is a moment, not a dense product.
      const Eigen::SparseMatrix<double> A = levelOperator(M).sparseView();
      const Eigen::MatrixXd outputs = A * input;
      const wire::Level& d = detailsOf(level);
      out.middleRows(d.first, d.count) = outputs.topRows(M / 2);
      input = outputs.bottomRows(M / 2);
    }
    out.middleRows(approximation().first, approximation().count) = input;
    return out;
  }();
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

std::vector<double> rebuild(std::span<const double> coefficients) {
  if (coefficients.size() != static_cast<std::size_t>(blockLength)) {
    throw std::invalid_argument(
        fmt::format("rebuild: {} coefficients, not {}", coefficients.size(), blockLength));
  }
  const auto part = [&](const wire::Level& l) {
    return Eigen::Map<const Eigen::VectorXd>(&coefficients[static_cast<std::size_t>(l.first)],
                                             l.count);
  };
  Eigen::VectorXd approx = part(approximation());
  for (int level = levelCount; level >= 1; --level) {
    const int M = levelSize(level);
    Eigen::VectorXd outputs(M);
    outputs << part(detailsOf(level)), approx;
    approx = solver(level).solve(outputs);
  }
  return {approx.data(), approx.data() + approx.size()};
}

const Span& recoverableSpan() {
  static const Span span = findSpan();
  return span;
}

}  // namespace reconstruct
