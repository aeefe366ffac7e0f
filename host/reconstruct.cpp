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

// The coefficients of each column of `blocks`. Eight taps a row: as sparse maps the
// levels cost little even on 1024 columns at once.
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

// The directions one level's map loses: x = P Z^T [0; y], as its solve builds x from [z; 0].
Eigen::MatrixXd levelNullSpace(int level) {
  const auto& cod = solver(level);
  const Eigen::Index lost = cod.cols() - cod.rank();
  return cod.colsPermutation() * cod.matrixZ().transpose().rightCols(lost);
}

// An orthonormal basis of the composed operator's null space, level by level from the
// last: a block is lost when its level's map loses it, or when the map sends it to zero
// details and approximations that the levels below lose. The level factorisations are
// the ones rebuild() uses; no factorisation of the whole operator is needed.
Eigen::MatrixXd nullSpace() {
  Eigen::MatrixXd null = levelNullSpace(levelCount);
  for (int level = levelCount - 1; level >= 1; --level) {
    const int M = levelSize(level);
    Eigen::MatrixXd outputs = Eigen::MatrixXd::Zero(M, null.cols());
    outputs.bottomRows(M / 2) = null;
    const Eigen::MatrixXd reached = solver(level).solve(outputs);
    // Every lost approximation must be an output of this level, or the chain misleads.
    const double missed = (levelOperator(M) * reached - outputs).colwise().norm().maxCoeff();
    if (missed > determinedBelow) {
      throw std::runtime_error(fmt::format(
          "recoverable span: level {} cannot produce the approximations the levels below "
          "lose (residual {:.3g})",
          level, missed));
    }
    const Eigen::MatrixXd own = levelNullSpace(level);
    Eigen::MatrixXd both(M, own.cols() + reached.cols());
    both << own, reached;
    const Eigen::HouseholderQR<Eigen::MatrixXd> qr(both);
    null = qr.householderQ() * Eigen::MatrixXd::Identity(M, both.cols());
  }
  // What the block's coefficients make of it, as a check on the whole chain.
  const double residual = coefficientsOf(null).colwise().norm().maxCoeff();
  if (residual > determinedBelow) {
    throw std::runtime_error(
        fmt::format("recoverable span: a direction found lost still gives coefficients of norm "
                    "{:.3g}",
                    residual));
  }
  return null;
}

Span findSpan() {
  const Eigen::MatrixXd null = nullSpace();
  Span span;
  span.rank = blockLength - static_cast<int>(null.cols());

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
