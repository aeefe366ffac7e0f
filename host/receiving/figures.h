// How far a rebuilt block is from a reference, and what the exchange cost on the wire.
//
// With x the reference, y the rebuilt block, sums over the samples compared and
// mean(x) the reference's mean over those same samples:
//   PRD  = 100 * sqrt(sum (x-y)^2 / sum x^2)              (percent)
//   PRDN = 100 * sqrt(sum (x-y)^2 / sum (x-mean(x))^2)    (percent)
//   SNR  = 10 * log10(sum (x-mean(x))^2 / sum (x-y)^2)    (dB)
//   largest error = max |x-y|
// A zero denominator is reported, never hidden: an error over a zero reference energy
// gives PRD (PRDN) = +inf and SNR = -inf; an exact match gives PRD = PRDN = 0 and
// SNR = +inf; both zero (a flat reference matched exactly) is 0/0 = NaN, and so is every
// figure over no samples. A NaN sample makes every figure NaN.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "sample_range.h"
#include "wire.h"

namespace figures {

struct Error {
  std::size_t samples = 0;  ///< compared
  double prd = 0;
  double prdn = 0;
  double snrDb = 0;
  double largest = 0;
  /// The sums behind them, so figures over several records can be made from theirs.
  double energy = 0;    ///< sum x^2
  double centred = 0;   ///< sum (x-mean(x))^2
  double errorSum = 0;  ///< sum (x-y)^2
};

/// The figures of several comparisons taken as one: PRD and SNR from the summed sums
/// (each part centred on its own mean), the largest of the largest errors.
Error combine(std::span<const Error> parts);

/// The sums of one comparison gathered part by part (a long record a window at a time,
/// never whole in memory). Unlike combine(), each part's centred sum is moved onto the
/// mean of all parts so far (Chan, Golub and LeVeque's pairwise update), so the figures
/// are those one compare() over every part gives, to rounding.
struct Running {
  std::size_t samples = 0;
  double mean = 0;  ///< of the reference samples so far
  double energy = 0;
  double centred = 0;  ///< about `mean`
  double errorSum = 0;
  double largest = 0;
  bool anyNan = false;
};
/// Adds the samples of `ranges` (as compare() takes them) to `sums`.
void add(Running& sums, std::span<const double> reference, std::span<const double> rebuilt,
         std::span<const sample_range::Range> ranges);
/// The figures of everything added so far.
Error figuresOf(const Running& sums);

/// One add(): its samples and the ranges of them taken.
struct Addition {
  std::span<const double> reference;
  std::span<const double> rebuilt;
  std::span<const sample_range::Range> ranges;  ///< ascending, not overlapping
};
/// A record's figures as evaluate keeps them, in the order of their running sums: coding
/// (filtered against rebuilt), total (input against rebuilt), total aligned and filtering
/// (the input `delay` samples earlier against rebuilt and filtered), each on the span and
/// on all, then coding on the aligned span. addEach() runs this layout fastest.
struct RecordSignals {
  std::span<const double> filtered;
  std::span<const double> rebuilt;
  std::span<const double> input;
  std::span<const double> earlier;  ///< the input `delay` samples before
};
struct RecordRanges {
  std::span<const sample_range::Range> span;
  std::span<const sample_range::Range> all;
  std::span<const sample_range::Range> spanEarlier;  ///< where an earlier sample is
  std::span<const sample_range::Range> allEarlier;
};
constexpr std::size_t recordSums = 9;
std::array<Addition, recordSums> recordAdditions(const RecordSignals& s, const RecordRanges& r);

/// add(sums[k], additions[k]...) for each k, the same sums bit for bit, the additions side
/// by side in one pass (their sums then overlap instead of each waiting on its previous
/// addition), and each sum that several share (a reference over equal ranges, a pair over
/// equal ranges) taken once. All of one length, ranges inside it (else
/// std::invalid_argument).
void addEach(std::span<Running> sums, std::span<const Addition> additions);

/// reference against rebuilt over every sample (equal lengths, else std::invalid_argument).
Error compare(std::span<const double> reference, std::span<const double> rebuilt);
/// The same over the samples of `ranges` only (ranges inside the block, else
/// std::invalid_argument).
Error compare(std::span<const double> reference, std::span<const double> rebuilt,
              std::span<const sample_range::Range> ranges);

struct BlockError {
  Error span;   ///< on the given ranges (the recoverable span)
  Error whole;  ///< on the whole block
};
BlockError compareBlock(std::span<const double> reference, std::span<const double> rebuilt,
                        std::span<const sample_range::Range> span);

/// A reference and a rebuilt block of equal length, compared from sample `first` on.
struct Pair {
  std::span<const double> reference;
  std::span<const double> rebuilt;
  int first = 0;
};
/// For each pair, compareBlock with the samples before `first` left out of the span and of
/// the whole block, into out[j]: the same figures bit for bit, each sum taken in the same
/// order, the pairs side by side in the same passes over the samples (their sums then
/// overlap instead of each waiting on its previous addition). `span` holds ascending ranges that do
/// not overlap (else std::invalid_argument).
void compareBlocks(std::span<const Pair> pairs, std::span<const sample_range::Range> span,
                   std::span<BlockError> out);

struct Costs {
  std::size_t requestBytes = 0;          ///< count field plus one field per sample sent
  std::size_t replyBytes = 0;            ///< two count records plus the value records
  double ratio = 0;                      ///< request bytes / reply bytes
  int valuesSent = 0;                    ///< value records of the reply (M)
  int samples = wire::coefficientCount;  ///< what they stand for
  std::vector<int> zerosPerLevel;        ///< in wire::levels order
};

/// The costs of a request of `samplesSent` samples answered by `reply`.
Costs costs(std::size_t samplesSent, const wire::Reply& reply);

}  // namespace figures
