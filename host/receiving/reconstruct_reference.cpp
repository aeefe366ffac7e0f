#include "reconstruct_reference.h"

#include <fmt/format.h>

#include <Eigen/QR>
#include <array>
#include <cmath>
#include <stdexcept>

namespace reconstruct::reference {
namespace {

// A null-space component at most this is zero (rounding of the factorisation); one of
// at least `undeterminedAbove` is a sample the coefficients leave open. Anything in
// between is not a clear answer.
constexpr double determinedBelow = 1e-8;
constexpr double undeterminedAbove = 1e-6;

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

// The directions one level's map loses: x = P Z^T [0; y], as its solve builds x from [z; 0].
Eigen::MatrixXd levelNullSpace(int level) {
  const auto& cod = solver(level);
  const Eigen::Index lost = cod.cols() - cod.rank();
  return cod.colsPermutation() * cod.matrixZ().transpose().rightCols(lost);
}

// An orthonormal basis of the composed operator's null space, level by level from the
// last: a block is lost when its level's map loses it, or when the map sends it to zero
// details and approximations that the levels below lose. No factorisation of the whole
// operator is needed.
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

}  // namespace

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

Eigen::MatrixXd pseudoInverse(int level) {
  const int M = levelSize(level);
  return solver(level).solve(Eigen::MatrixXd::Identity(M, M));
}

Span findSpan() {
  const Eigen::MatrixXd null = nullSpace();
  std::vector<bool> determined(blockLength, false);
  double worstInside = 0;
  double bestOutside = INFINITY;
  for (int i = 0; i < blockLength; ++i) {
    const double component = null.row(i).norm();
    if (component <= determinedBelow) {
      determined[static_cast<std::size_t>(i)] = true;
      worstInside = std::max(worstInside, component);
    } else if (component >= undeterminedAbove) {
      bestOutside = std::min(bestOutside, component);
    } else {
      throw std::runtime_error(fmt::format(
          "recoverable span: sample {} has a null-space component of {:.3g}, neither clearly "
          "zero (<= {:g}) nor clearly not (>= {:g})",
          i, component, determinedBelow, undeterminedAbove));
    }
  }
  return makeSpan(std::move(determined), blockLength - static_cast<int>(null.cols()), worstInside,
                  bestOutside);
}

}  // namespace reconstruct::reference
