// The rebuild of the block wt() received, against the firmware's own filter objects.
#include <gtest/gtest.h>

#include <Eigen/QR>
#include <Eigen/SVD>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "filter_pass.h"
#include "fir.h"
#include "qmf.h"
#include "reconstruct.h"
#include "reconstruct_reference.h"
#include "signal_file.h"
#include "wire.h"
#include "work_arrays.h"

namespace {

using reconstruct::blockLength;
using reconstruct::levelCount;

constexpr int levelSizes[levelCount] = {1024, 512, 256, 128};

// Largest |a-b| over the recoverable span, relative to the largest |a| there.
double relativeErrorOnSpan(const std::vector<double>& a, const std::vector<double>& b) {
  const auto& span = reconstruct::recoverableSpan();
  double err = 0;
  double scale = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!span.determined[i]) continue;
    err = std::max(err, std::fabs(a[i] - b[i]));
    scale = std::max(scale, std::fabs(a[i]));
  }
  return err / scale;
}

// One filter pass of the firmware over `input`, even outputs kept.
std::vector<float> firmwarePass(const float32_t* taps, const std::vector<float>& input) {
  std::vector<float> out(input.size());
  static FilterSlot slot;
  qmfType* const filter = firObject::create<qmfType>(slot, taps);
  filterPass<qmf_blockSize>(filter, input.data(), out.data(), static_cast<int>(input.size()));
  firObject::destroy(slot, filter);
  std::vector<float> kept;
  for (std::size_t n = 0; n < out.size(); n += 2) kept.push_back(out[n]);
  return kept;
}

TEST(LevelOperator, IsTheFirmwarePassOnUnitImpulses) {
  for (int M : levelSizes) {
    SCOPED_TRACE(M);
    const Eigen::MatrixXd A = reconstruct::levelOperator(M);
    for (int i = 0; i < M; ++i) {
      std::vector<float> impulse(static_cast<std::size_t>(M), 0.0F);
      impulse[static_cast<std::size_t>(i)] = 1.0F;
      const std::vector<float> d = firmwarePass(qmfhi_coefficients, impulse);
      const std::vector<float> a = firmwarePass(qmflo_coefficients, impulse);
      // One tap meets the impulse per output, so the float pass is exact.
      for (int j = 0; j < M / 2; ++j) {
        ASSERT_EQ(A(j, i), d[static_cast<std::size_t>(j)]) << "detail " << j << " input " << i;
        ASSERT_EQ(A(M / 2 + j, i), a[static_cast<std::size_t>(j)])
            << "approx " << j << " input " << i;
      }
    }
    EXPECT_EQ(A.col(M - 1).norm(), 0.0) << "the last input is never read";
    EXPECT_GT(A.col(M - 2).norm(), 0.0);
    // The wrapped history: sample 25 also stands before the input.
    EXPECT_EQ(A(M / 2, 25), static_cast<double>(qmflo_coefficients[0]));
    EXPECT_EQ(Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd>(A).rank(), M - 4);
  }
}

TEST(LevelOperator, RejectsSizesNoLevelHas) {
  for (int M : {0, 31, 1023, 2048})
    EXPECT_THROW(reconstruct::levelOperator(M), std::invalid_argument);
  EXPECT_THROW(reconstruct::rebuild(std::vector<double>(1023)), std::invalid_argument);
  EXPECT_THROW(reconstruct::analyse(std::vector<double>(1025)), std::invalid_argument);
}

TEST(RecoverableSpan, IsTheFrontOfTheBlockUpTo918) {
  const auto& span = reconstruct::recoverableSpan();
  ASSERT_EQ(span.ranges.size(), 1U);
  EXPECT_EQ(span.ranges[0].first, 0);
  EXPECT_EQ(span.ranges[0].count, 919);
  EXPECT_EQ(span.determinedCount, 919);
  EXPECT_EQ(span.rank, 1008);
  EXPECT_EQ(span.description,
            "samples 0..918 of 1024 (919 determined; the coefficients' rank is 1008)");
  EXPECT_LT(span.worstInside, 1e-9);
  EXPECT_GT(span.bestOutside, 1e-5);
}

TEST(RecoverableSpan, IsWhatTheSingularValueDecompositionFinds) {
  // The slow, sure reference: the right singular vectors of the zero singular values.
  const auto& span = reconstruct::recoverableSpan();
  const Eigen::MatrixXd& C = reconstruct::composedOperator();
  Eigen::BDCSVD<Eigen::MatrixXd> svd(C, Eigen::ComputeFullV);
  const Eigen::VectorXd& sv = svd.singularValues();
  const double tolerance = sv(0) * blockLength * Eigen::NumTraits<double>::epsilon();
  const int rank = static_cast<int>((sv.array() > tolerance).count());
  EXPECT_EQ(span.rank, rank);
  const Eigen::MatrixXd null = svd.matrixV().rightCols(blockLength - rank);
  for (int i = 0; i < blockLength; ++i) {
    const double component = null.row(i).norm();
    EXPECT_TRUE(component < 1e-8 || component > 1e-6) << i << ": " << component;
    EXPECT_EQ(component < 1e-8, span.determined[static_cast<std::size_t>(i)]) << i;
  }
}

TEST(RecoverableSpan, IsWhatTheLevelsNullSpacesReach) {
  // Independently of the composed operator: each level loses rank 4, and its lost
  // directions, carried back up through the levels above with zero details, span the
  // composed operator's null space.
  const auto& span = reconstruct::recoverableSpan();
  std::vector<Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd>> inverses;
  for (int M : levelSizes) inverses.emplace_back(reconstruct::levelOperator(M));
  Eigen::MatrixXd null(blockLength, 0);
  for (int level = 1; level <= levelCount; ++level) {
    const int M = levelSizes[level - 1];
    Eigen::BDCSVD<Eigen::MatrixXd> svd(reconstruct::levelOperator(M), Eigen::ComputeFullV);
    const int rank = static_cast<int>((svd.singularValues().array() > 1e-10).count());
    ASSERT_EQ(rank, M - 4) << "level " << level;
    Eigen::MatrixXd v = svd.matrixV().rightCols(M - rank);
    for (int above = level - 1; above >= 1; --above) {
      const int Ma = levelSizes[above - 1];
      Eigen::MatrixXd outputs = Eigen::MatrixXd::Zero(Ma, v.cols());
      outputs.bottomRows(Ma / 2) = v;
      v = inverses[static_cast<std::size_t>(above - 1)].solve(outputs);
    }
    null.conservativeResize(Eigen::NoChange, null.cols() + v.cols());
    null.rightCols(v.cols()) = v;
  }
  ASSERT_EQ(null.cols(), blockLength - span.rank);
  EXPECT_LT((reconstruct::composedOperator() * null).norm(), 1e-9);
  const Eigen::MatrixXd basis = Eigen::HouseholderQR<Eigen::MatrixXd>(null).householderQ() *
                                Eigen::MatrixXd::Identity(blockLength, null.cols());
  for (int i = 0; i < blockLength; ++i) {
    EXPECT_EQ(basis.row(i).norm() > 1e-6, !span.determined[static_cast<std::size_t>(i)]) << i;
  }
}

TEST(RecoverableSpan, IsTheOneTheDenseFactorisationsFind) {
  const auto& span = reconstruct::recoverableSpan();
  const reconstruct::Span found = reconstruct::reference::findSpan();
  EXPECT_EQ(span.determined, found.determined);
  EXPECT_EQ(span.rank, found.rank);
  EXPECT_EQ(span.description, found.description);
  EXPECT_EQ(span.worstInside, found.worstInside);
  EXPECT_EQ(span.bestOutside, found.bestOutside);
}

// The tables against the dense least-squares minimum-norm solution, on every sample
// (the guess outside the span included): inputs that stress each part of a level, all
// the block at once and one level's details alone, the edges' rows among them.
TEST(Rebuild, IsTheDenseMinimumNormSolution) {
  std::mt19937_64 random(23);
  std::normal_distribution<double> normal;
  std::vector<std::vector<double>> cases;
  cases.emplace_back(blockLength, 0.0);
  cases.back()[0] = 1;  // the first level 1 detail: reads the wrapped history
  cases.emplace_back(blockLength, 0.0);
  cases.back()[static_cast<std::size_t>(blockLength - 1)] = 1;  // the last approximation
  for (int level = 1; level <= levelCount; ++level) {
    std::vector<double> c(blockLength, 0.0);
    const wire::Level& d = wire::levels[static_cast<std::size_t>(level - 1)];
    for (int i = d.first; i < d.first + d.count; ++i)
      c[static_cast<std::size_t>(i)] = normal(random);
    cases.push_back(c);
  }
  for (int n = 0; n < 4; ++n) {
    std::vector<double> c(blockLength);
    for (double& v : c) v = 1e3 * normal(random);
    cases.push_back(c);
  }
  // A smooth block's own coefficients, as the node's replies carry.
  std::vector<double> block(blockLength);
  for (int n = 0; n < blockLength; ++n) block[static_cast<std::size_t>(n)] = std::sin(0.03 * n);
  cases.push_back(reconstruct::analyse(block));

  std::vector<double> all;
  double worst = 0;
  for (const auto& c : cases) {
    const std::vector<double> expected = reconstruct::reference::rebuild(c);
    const std::vector<double> got = reconstruct::rebuild(c);
    double err = 0;
    double scale = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      err = std::max(err, std::fabs(got[i] - expected[i]));
      scale = std::max(scale, std::fabs(expected[i]));
    }
    ASSERT_GT(scale, 0.0);
    worst = std::max(worst, err / scale);
    all.insert(all.end(), expected.begin(), expected.end());
  }
  std::printf("tables against the dense solution, worst relative difference: %.3g\n", worst);
  EXPECT_LT(worst, 1e-9);

  // Many blocks at once give each block's own rebuild.
  std::vector<double> coefficients;
  for (const auto& c : cases) coefficients.insert(coefficients.end(), c.begin(), c.end());
  std::vector<double> blocks(coefficients.size());
  reconstruct::rebuildMany(coefficients, blocks);
  for (std::size_t b = 0; b < cases.size(); ++b) {
    const std::vector<double> one = reconstruct::rebuild(cases[b]);
    ASSERT_TRUE(std::equal(one.begin(), one.end(),
                           blocks.begin() + static_cast<std::ptrdiff_t>(b * blockLength)))
        << "block " << b;
  }
  std::vector<double> partial(1500);
  EXPECT_THROW(reconstruct::rebuildMany(partial, partial), std::invalid_argument);
  EXPECT_THROW(reconstruct::rebuildMany(coefficients, std::span(blocks).first(blockLength)),
               std::invalid_argument);
}

// The AVX2 path and the plain one give the same bits, so no output depends on the CPU:
// ordinary, huge, subnormal and zero blocks, and one whose infinity and NaN spread.
TEST(Rebuild, BothPathsGiveTheSameBits) {
  std::mt19937_64 random(5);
  std::normal_distribution<double> normal;
  std::vector<double> coefficients;
  for (const double scale : {1.0, 1e300, 1e-310, 0.0, 1.0}) {
    for (int i = 0; i < blockLength; ++i) coefficients.push_back(scale * normal(random));
  }
  coefficients[coefficients.size() - 700] = INFINITY;
  coefficients[coefficients.size() - 3] = NAN;
  std::vector<double> fast(coefficients.size());
  std::vector<double> plain(coefficients.size());
  reconstruct::rebuildMany(coefficients, fast);
  reconstruct::rebuildManyPlain(coefficients, plain);
  for (std::size_t i = 0; i < fast.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint64_t>(fast[i]), std::bit_cast<std::uint64_t>(plain[i])) << i;
  const auto last = fast.end() - blockLength;
  EXPECT_TRUE(std::any_of(last, fast.end(), [](double v) { return std::isnan(v); }));
}

TEST(Rebuild, UndoesTheDoubleAnalysisOnTheSpan) {
  std::vector<double> block(blockLength);
  for (int n = 0; n < blockLength; ++n) {
    block[static_cast<std::size_t>(n)] =
        std::sin(0.05 * n) + 0.3 * std::cos(1.7 * n) + 0.01 * (n % 17) - 0.2;
  }
  const std::vector<double> back = reconstruct::rebuild(reconstruct::analyse(block));
  const double err = relativeErrorOnSpan(block, back);
  std::printf("double round trip, relative error on the span: %.3g\n", err);
  EXPECT_LT(err, 1e-9);
  // Past the span the coefficients really do not tell the block.
  EXPECT_GT(std::fabs(back[1023] - block[1023]), 1e-3);
}

TEST(Rebuild, UndoesTheNodesOwnFloatDecompositionOfTheEcgBlock) {
  const auto file = signal_file::read(SIGCOMP_DATA "/ecg-208-1.txt", {});
  ASSERT_TRUE(file.ok) << file.error;
  ASSERT_EQ(file.samples.size(), static_cast<std::size_t>(workArrayLength));
  for (int i = 0; i < workArrayLength; ++i) {
    InputData[i] = wire::formatSample(file.samples[static_cast<std::size_t>(i)]).stored;
  }
  fir(1);
  fir(2);
  const std::vector<double> filtered(Prenos, Prenos + workArrayLength);

  // The decomposition as wt() runs it, its filter objects and passes, without thresholds.
  std::vector<double> coefficients(blockLength);
  std::vector<float> input(Prenos, Prenos + workArrayLength);
  for (int level = 1; level <= levelCount; ++level) {
    const std::vector<float> d = firmwarePass(qmfhi_coefficients, input);
    input = firmwarePass(qmflo_coefficients, input);
    std::copy(d.begin(), d.end(),
              coefficients.begin() + wire::levels[static_cast<std::size_t>(level - 1)].first);
  }
  std::copy(input.begin(), input.end(), coefficients.begin() + wire::levels[levelCount].first);

  const double err = relativeErrorOnSpan(filtered, reconstruct::rebuild(coefficients));
  std::printf("ECG block, node's float coefficients, relative error on the span: %.3g\n", err);
  EXPECT_LT(err, 1e-5);
  EXPECT_GT(err, 0.0) << "float coefficients cannot come back exactly";
}

}  // namespace
