#include "qrs_detector.h"

#include "sample_scan.h"

#include <immintrin.h>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <deque>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <utility>

namespace beats {

namespace {

std::int64_t samplesOf(double seconds, double rateHz) {
  return std::max<std::int64_t>(1, std::llround(seconds * rateHz));
}

// The filters take the samples in blocks of at most this many, each stage one loop over a
// block in memory that does not wrap. A stage's running sum is a chain of one add a
// sample; its other work fills that loop's idle slots or a loop the compiler vectorises.
// A block's lines stay in the L1 cache.
constexpr std::size_t blockSize = 512;

// Each moving sum is summed afresh at every 4096th value so that rounding cannot pile up
// over a day-long record.
constexpr std::int64_t resumEvery = 4096;
bool resumsAt(std::int64_t count) {
  return (count & (resumEvery - 1)) == resumEvery - 1;
}

// The first i >= from at which a sum whose index is start + i is summed afresh.
std::int64_t nextResum(std::int64_t start, std::int64_t from) {
  return from + ((resumEvery - 1 - (start + from)) & (resumEvery - 1));
}

// The sum of the `width` values up to p[0], afresh.
double sumBack(const double* p, std::int64_t width) {
  double sum = 0;
  for (std::int64_t j = 1 - width; j <= 0; ++j) sum += p[j];
  return sum;
}

// The five-point derivative at the band-passed value f[0] (taps `s` apart, centred on it).
// The peak search takes its magnitude, and the band-passed magnitude, only where a
// candidate needs them, from the same expression.
inline double derivativeAt(const double* f, std::ptrdiff_t s) {
  return (2 * (f[s] - f[-s]) + f[2 * s] - f[-2 * s]) / 8;
}
// The derivative squared, for the band-passed values f[k] (its index 2s behind the newest
// value it takes). The pointers unaliased, so that the compiler vectorises it.
#define SIGCOMP_DIFFERENTIATE_BODY                   \
  for (std::ptrdiff_t k = 0; k < count; ++k) {       \
    const double d = derivativeAt(f + k - 2 * s, s); \
    squared[k] = d * d;                              \
  }
// The high-pass's outputs: the centred values less their means' quotients.
#define SIGCOMP_BAND_BODY \
  for (std::size_t i = 0; i < count; ++i) out[i] = centre[i] - sums[i] / divisor;
// The low-pass's quotients.
#define SIGCOMP_QUOTIENTS_BODY \
  for (std::size_t i = 0; i < count; ++i) out[i] = sums[i] / divisor;
// The integrated values: the window's energy, not below 0, over its length.
#define SIGCOMP_INTEGRATED_BODY \
  for (std::size_t i = 0; i < count; ++i) out[i] = std::max(0.0, sums[i]) / divisor;

// The three stages' running sums side by side over [from, to), with no resum among them.
struct Chains {
  const double* raw;
  double* boxes;
  std::int64_t length;
  const double* low;
  std::int64_t width;
  const double* squares;
  std::int64_t window;
  double* lowSums;
  double* meanSums;
  double* energies;
  double trailing, leading, mean, sum;
};
// The chains in locals: through the struct they would be stored and loaded each step.
#define SIGCOMP_CHAIN_LOCALS                                                \
  const double* __restrict raw = c.raw;                                     \
  double* __restrict boxes = c.boxes;                                       \
  const double* __restrict low = c.low;                                     \
  const double* __restrict squares = c.squares;                             \
  double* __restrict lowSums = c.lowSums;                                   \
  double* __restrict meanSums = c.meanSums;                                 \
  double* __restrict energies = c.energies;                                 \
  const std::int64_t length = c.length, width = c.width, window = c.window; \
  double trailing = c.trailing, leading = c.leading, mean = c.mean, sum = c.sum;
#define SIGCOMP_CHAIN_STEP(i, d1, d3, d4)    \
  {                                          \
    trailing += (d1);                        \
    boxes[i] = trailing;                     \
    leading += trailing - boxes[(i)-length]; \
    lowSums[i] = leading;                    \
    mean += (d3);                            \
    meanSums[i] = mean;                      \
    sum += (d4);                             \
    energies[i] = sum;                       \
  }
#define SIGCOMP_CHAIN_PLAIN                                                  \
  for (; i < to; ++i)                                                        \
    SIGCOMP_CHAIN_STEP(i, raw[i] - raw[i - length], low[i] - low[i - width], \
                       squares[i] - squares[i - window])                     \
  c.trailing = trailing;                                                     \
  c.leading = leading;                                                       \
  c.mean = mean;                                                             \
  c.sum = sum;
void chainsPlain(Chains& c, std::int64_t from, std::int64_t to) {
  SIGCOMP_CHAIN_LOCALS
  std::int64_t i = from;
  SIGCOMP_CHAIN_PLAIN
}
// The differences that wait on no chain four at a time: fewer adds on the two adders.
__attribute__((target("avx"))) void chainsAvx(Chains& c, std::int64_t from, std::int64_t to) {
  SIGCOMP_CHAIN_LOCALS
  std::int64_t i = from;
  for (; i + 4 <= to; i += 4) {
    const __m256d d1 = _mm256_sub_pd(_mm256_loadu_pd(raw + i), _mm256_loadu_pd(raw + i - length));
    const __m256d d3 = _mm256_sub_pd(_mm256_loadu_pd(low + i), _mm256_loadu_pd(low + i - width));
    const __m256d d4 =
        _mm256_sub_pd(_mm256_loadu_pd(squares + i), _mm256_loadu_pd(squares + i - window));
    for (int l = 0; l < 4; ++l) SIGCOMP_CHAIN_STEP(i + l, d1[l], d3[l], d4[l])
  }
  SIGCOMP_CHAIN_PLAIN
}
#undef SIGCOMP_CHAIN_PLAIN
#undef SIGCOMP_CHAIN_LOCALS
#undef SIGCOMP_CHAIN_STEP

// The divisions are the filters' limit: a divider takes one quotient at a time in scalar
// code, two in SSE2's and four in AVX's registers, the same correctly rounded quotients.
// So each of these loops comes twice, picked once by the CPU.
struct Kernels {
  void (*differentiate)(const double* __restrict f, std::ptrdiff_t count, std::ptrdiff_t s,
                        double* __restrict squared);
  void (*band)(const double* __restrict centre, const double* __restrict sums, std::size_t count,
               double divisor, double* __restrict out);
  void (*quotients)(const double* __restrict sums, std::size_t count, double divisor,
                    double* __restrict out);
  void (*integrated)(const double* __restrict sums, std::size_t count, double divisor,
                     double* __restrict out);
  void (*chains)(Chains& c, std::int64_t from, std::int64_t to);
};

void differentiatePlain(const double* __restrict f, std::ptrdiff_t count, std::ptrdiff_t s,
                        double* __restrict squared) {
  SIGCOMP_DIFFERENTIATE_BODY
}
void bandPlain(const double* __restrict centre, const double* __restrict sums, std::size_t count,
               double divisor, double* __restrict out) {
  SIGCOMP_BAND_BODY
}
void quotientsPlain(const double* __restrict sums, std::size_t count, double divisor,
                    double* __restrict out) {
  SIGCOMP_QUOTIENTS_BODY
}
void integratedPlain(const double* __restrict sums, std::size_t count, double divisor,
                     double* __restrict out) {
  SIGCOMP_INTEGRATED_BODY
}
__attribute__((target("avx"))) void differentiateAvx(const double* __restrict f,
                                                     std::ptrdiff_t count, std::ptrdiff_t s,
                                                     double* __restrict squared) {
  SIGCOMP_DIFFERENTIATE_BODY
}
__attribute__((target("avx"))) void bandAvx(const double* __restrict centre,
                                            const double* __restrict sums, std::size_t count,
                                            double divisor, double* __restrict out) {
  SIGCOMP_BAND_BODY
}
__attribute__((target("avx"))) void quotientsAvx(const double* __restrict sums, std::size_t count,
                                                 double divisor, double* __restrict out) {
  SIGCOMP_QUOTIENTS_BODY
}
__attribute__((target("avx"))) void integratedAvx(const double* __restrict sums, std::size_t count,
                                                  double divisor,
                                                  double* __restrict out){SIGCOMP_INTEGRATED_BODY}
#undef SIGCOMP_DIFFERENTIATE_BODY
#undef SIGCOMP_INTEGRATED_BODY
#undef SIGCOMP_BAND_BODY
#undef SIGCOMP_QUOTIENTS_BODY

std::atomic<bool> avxAvoided{false};

const Kernels& pickKernels() {
  static const Kernels plain{differentiatePlain, bandPlain, quotientsPlain, integratedPlain,
                             chainsPlain};
  static const Kernels avx{differentiateAvx, bandAvx, quotientsAvx, integratedAvx, chainsAvx};
  static const bool hasAvx = __builtin_cpu_supports("avx");
  return hasAvx && !avxAvoided.load(std::memory_order_relaxed) ? avx : plain;
}

// A sequence's latest values in one run of memory: each new block follows the `reach`
// values before it, so that a loop over the block reads back without wrapping.
class Line {
 public:
  explicit Line(std::int64_t reach)
      : reach_(static_cast<std::size_t>(reach)), values_(reach_ + blockSize) {}
  // A new sequence: its index 0 comes next, and `before` stands at the indices ahead of it.
  void start(double before) {
    std::fill_n(values_.begin(), reach_, before);
    end_ = reach_;
    origin_ = -static_cast<std::int64_t>(reach_);
    count_ = 0;
  }
  // Room for the next `count` values (at most a block), from index count() on.
  double* extend(std::size_t count) {
    if (end_ + count > values_.size()) {
      const std::size_t moved = end_ - reach_;
      std::copy(values_.begin() + static_cast<std::ptrdiff_t>(moved),
                values_.begin() + static_cast<std::ptrdiff_t>(end_), values_.begin());
      origin_ += static_cast<std::int64_t>(moved);
      end_ = reach_;
    }
    double* out = values_.data() + end_;
    end_ += count;
    count_ += static_cast<std::int64_t>(count);
    return out;
  }
  // The values added since start().
  [[nodiscard]] std::int64_t count() const { return count_; }
  // Index i, from `reach` before the last block on.
  double* at(std::int64_t i) { return values_.data() + (i - origin_); }

 private:
  std::size_t reach_;
  std::vector<double> values_;
  std::size_t end_ = 0;
  std::int64_t origin_ = 0;
  std::int64_t count_ = 0;
};

struct Peak {
  std::int64_t at = 0;    ///< the integrated signal's peak, in the stretch
  std::int64_t qrs = 0;   ///< the band-passed signal's largest excursion before it
  double integrated = 0;  ///< PEAKI
  double filtered = 0;    ///< PEAKF
  double slope = 0;       ///< steepest slope in the window, for the T-wave test
};

// One signal level and one noise level, each a running estimate, and the threshold between.
struct Levels {
  double signal = 0;
  double noise = 0;
  [[nodiscard]] double threshold() const { return noise + 0.25 * (signal - noise); }
  void addSignal(double peak, double weight) { signal = weight * peak + (1 - weight) * signal; }
  void addNoise(double peak) { noise = 0.125 * peak + 0.875 * noise; }
};

// The two RR averages: of the last eight intervals, and of the last eight within the
// regular range.
class RrAverages {
 public:
  explicit RrAverages(double initial) : recent_(1, initial), regular_(1, initial) {}
  [[nodiscard]] double regular() const { return mean(regular_); }
  [[nodiscard]] bool isRegular() const {
    // The average once, not once an interval.
    const double average = regular();
    return std::all_of(recent_.begin(), recent_.end(),
                       [&](double rr) { return inRange(rr, average); });
  }
  void add(double rr) {
    if (!seeded_) {
      // The first interval replaces the assumed one.
      recent_.assign(1, rr);
      regular_.assign(1, rr);
      seeded_ = true;
      return;
    }
    push(recent_, rr);
    if (inRange(rr, regular())) {
      push(regular_, rr);
      irregularRun_ = 0;
    } else if (++irregularRun_ >= 8) {
      // Eight in a row outside the range: the rate has moved; follow the recent average.
      regular_ = recent_;
      irregularRun_ = 0;
    }
  }

 private:
  static double mean(const std::deque<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
  }
  static void push(std::deque<double>& v, double rr) {
    v.push_back(rr);
    if (v.size() > 8) v.pop_front();
  }
  static bool inRange(double rr, double average) {
    return rr >= 0.92 * average && rr <= 1.16 * average;
  }
  std::deque<double> recent_;
  std::deque<double> regular_;
  int irregularRun_ = 0;
  bool seeded_ = false;
};

}  // namespace

// One finite stretch at a time through the filters and the decision rules. Each filter
// is centred, so its output n waits for its input n + reach; at a stretch's end the last
// input is repeated that often, which is the edge held beyond the end.
struct QrsStream::State {
  explicit State(double rate)
      : rateHz(rate),
        valid(std::isfinite(rate) && rate > 0),
        lowLength(valid ? samplesOf(6.0 / 200, rate) : 1),
        highHalf(valid ? samplesOf(16.0 / 200, rate) : 1),
        step(valid ? samplesOf(1.0 / 200, rate) : 1),
        window(valid ? samplesOf(0.150, rate) : 1),
        refractory(valid ? samplesOf(0.200, rate) : 1),
        tWaveLimit(valid ? samplesOf(0.360, rate) : 1),
        learningLength(valid ? samplesOf(2.0, rate) : 1),
        shortest(valid ? samplesOf(1.0, rate) : 1),
        lookBack(valid ? samplesOf(lookBackSeconds, rate) : 1),
        raw(lowLength),
        box(lowLength),
        low(2 * highHalf + 1),
        band(refractory + window + 1 + 4 * step),
        squares(window),
        lowSums(blockSize),
        meanSums(blockSize),
        energies(blockSize),
        copies(blockSize),
        part(blockSize),
        integrated(refractory),
        tails(static_cast<std::size_t>(refractory)),
        kernels(pickKernels()) {}

  // Fixed by the rate.
  double rateHz;
  bool valid;
  std::int64_t lowLength, highHalf, step, window, refractory, tWaveLimit, learningLength, shortest,
      lookBack;

  // The filters' sequences, by stretch index, and their running sums.
  Line raw;      // the input
  Line box;      // the low-pass's trailing box over it
  Line low;      // low-passed
  Line band;     // band-passed, back over a candidate's window and the derivative's taps
  Line squares;  // the derivative squared
  double trailingSum = 0, leadingSum = 0, meanSum = 0, squaresSum = 0;
  std::int64_t lowTaken = 0;  // the low-passed values the high-pass has taken
  // A round's running sums, before their divisions.
  std::vector<double> lowSums, meanSums, energies;
  std::vector<double> copies;  // the edge held beyond a stretch's end
  std::vector<double> part;    // the stretch's newest samples short of a block
  std::size_t partCount = 0;
  double lastRaw = 0;

  // The peak search: a candidate above the refractory period before it waits that long
  // for a larger value after it, until n reaches pendingDue (none waits while it is -1).
  Line integrated;            // its energy: the sum of the squares over the window, not below 0
  std::vector<double> tails;  // the running maxima of the last segment, back from its end
  double segmentHead = 0;     // the running maximum of the present one
  std::int64_t segmentPhase = 0;
  std::int64_t pendingAt = 0;
  double pendingValue = 0;
  std::int64_t pendingDue = -1;

  // The decision rules.
  std::vector<double> learnIntegrated, learnFiltered;  // the stretch's first 2 s
  std::vector<Peak> waiting;                           // peaks before the levels are set
  bool ready = false;
  Levels onIntegrated, onFiltered;
  std::optional<RrAverages> rr;
  std::optional<Peak> lastQrs;
  std::deque<Peak> sinceLast;  // noise peaks since the last QRS, for search-back

  FilterWatch watch;
  std::vector<double> watched;  // the band-passed magnitudes handed to it
  const Kernels& kernels;

  // The stream.
  std::int64_t pushed = 0;
  std::int64_t stretchStart = 0;
  std::int64_t stretchLength = 0;
  bool inStretch = false;
  bool finished = false;
  std::vector<std::int64_t> found;

  void startStretch(double first) {
    inStretch = true;
    stretchStart = pushed;
    stretchLength = 0;
    // As if the first sample had always been there, and silence after each box.
    raw.start(first);
    trailingSum = static_cast<double>(lowLength) * first;
    box.start(0);
    leadingSum = 0;
    low.start(0);  // started again by its first value
    lowTaken = 0;
    band.start(0);
    squares.start(0);
    squaresSum = 0;
    integrated.start(-std::numeric_limits<double>::infinity());
    segmentPhase = 0;
    pendingDue = -1;
    learnIntegrated.clear();
    learnFiltered.clear();
    waiting.clear();
    ready = false;
    onIntegrated = {};
    onFiltered = {};
    rr.emplace(rateHz);  // one beat a second until the first intervals are known
    lastQrs.reset();
    sinceLast.clear();
  }

  // The three running sums (the low-pass's, the high-pass's mean, the integration) are
  // each a chain of one add a sample, the high-pass's waiting on the low-pass's quotient
  // and the integration on the high-pass's. So the stages run one block apart: a round's
  // one loop takes the low-pass over the newest block, the high-pass over the one before
  // and the integration over the one before that, three independent chains side by side;
  // the divisions and the derivative follow in loops the compiler vectorises. The blocks
  // in flight wait for the next push; a stretch's end drains them.
  //
  // The paper's low-pass, (1 - z^-L)^2 / (1 - z^-1)^2: a triangle of 2L - 1 taps, the
  // sum of L trailing boxes ahead; centred, so the R wave stays where it was. Its
  // high-pass: the signal less its centred moving mean (an odd length, so the mean has no
  // half-sample delay). Then the five-point derivative, taps `step` samples apart (5 ms),
  // squared, and the moving-window integration over the past `window` squares with the
  // peak search: the peaks of the integrated signal, each the largest within the
  // refractory period on either side (the first of equals), so the ripples of one complex
  // make one candidate. A waiting candidate is the largest of the period before n, so a
  // larger value replaces it, and it is taken once the period after it has passed. The
  // largest of the period before sample n, by van Herk's and Gil and Werman's method:
  // with the stretch cut into period-long segments, that window is the tail of one
  // segment from n - period on and the head of the next up to n - 1; a segment's tails
  // are one backward pass once it is whole.
  //
  // One round: `m` (at most a block) new finite samples at x (none to drain).
  void round(const double* x, std::size_t m) {
    // The low-pass's inputs.
    const std::int64_t t0 = raw.count();
    const std::int64_t length = lowLength;
    double* rawIn = raw.extend(m);
    std::copy(x, x + m, rawIn);
    double* boxes = box.extend(m);
    double trailing = trailingSum;
    double leading = leadingSum;
    const auto n0 = static_cast<std::int64_t>(m);
    // The high-pass's: the low-passed values it has not taken.
    const std::int64_t u0 = lowTaken;
    const std::int64_t n1 = low.count() - u0;
    const std::int64_t width = 2 * highHalf + 1;
    const double* lowIn = low.at(u0);
    double mean = meanSum;
    // The integration's: the squares it has not taken.
    const std::int64_t s0 = integrated.count();
    const std::int64_t n2 = squares.count() - s0;
    const double* squaresIn = squares.at(s0);
    double sum = squaresSum;
    // Members in locals: stores through the lines' pointers would have them loaded afresh.
    double* lowOut = lowSums.data();
    double* meanOut = meanSums.data();
    double* energyOut = energies.data();
    const std::int64_t squaresWindow = window;

    // A step with its resum test, for a resum and the stages' surplus; the stretches
    // between resums go through kernels.chains.
    auto lowStep = [&](std::int64_t i) __attribute__((always_inline)) {
      trailing += rawIn[i] - rawIn[i - length];
      if (resumsAt(t0 + i)) trailing = sumBack(rawIn + i, length);
      boxes[i] = trailing;
      leading += boxes[i] - boxes[i - length];
      if (resumsAt(t0 + i)) leading = sumBack(boxes + i, length);
      lowOut[i] = leading;
    };
    auto highStep = [&](std::int64_t i) __attribute__((always_inline)) {
      mean += lowIn[i] - lowIn[i - width];
      if (resumsAt(u0 + i)) mean = sumBack(lowIn + i, width);
      meanOut[i] = mean;
    };
    auto integrationStep = [&](std::int64_t k) __attribute__((always_inline)) {
      sum += squaresIn[k] - squaresIn[k - squaresWindow];
      if (resumsAt(s0 + k)) sum = sumBack(squaresIn + k, squaresWindow);
      energyOut[k] = sum;
    };

    const std::int64_t together = std::min({n0, n1, n2});
    for (std::int64_t i = 0; i < together;) {
      const std::int64_t resum =
          std::min({together, nextResum(t0, i), nextResum(u0, i), nextResum(s0, i)});
      if (resum > i) {
        Chains c{rawIn,  boxes,   length,    lowIn,    width,   squaresIn, squaresWindow,
                 lowOut, meanOut, energyOut, trailing, leading, mean,      sum};
        kernels.chains(c, i, resum);
        trailing = c.trailing;
        leading = c.leading;
        mean = c.mean;
        sum = c.sum;
        i = resum;
      }
      if (i == together) break;
      lowStep(i);
      highStep(i);
      integrationStep(i);
      ++i;
    }
    for (std::int64_t i = together; i < n0; ++i) lowStep(i);
    for (std::int64_t i = together; i < n1; ++i) highStep(i);
    for (std::int64_t k = together; k < n2; ++k) integrationStep(k);
    trailingSum = trailing;
    leadingSum = leading;
    meanSum = mean;
    lowTaken += n1;
    squaresSum = sum;
    if (m > 0) lastRaw = x[m - 1];

    // The integrated block and its peaks, before the derivative's next block moves the
    // band-passed magnitudes on.
    const auto count = static_cast<std::size_t>(n2);
    kernels.integrated(energies.data(), count, static_cast<double>(window),
                       integrated.extend(count));
    findPeaks(s0, n2);
    if (watch && n2 > 0) {
      const double* f = band.at(s0);
      watched.resize(count);
      for (std::size_t k = 0; k < count; ++k) watched[k] = std::abs(f[k]);
      watch(stretchStart + s0, watched, std::span<const double>(integrated.at(s0), count));
    }
    // The high-passed block, then its derivative, before the low-pass's block moves the
    // lines on.
    bandPass(u0, n1);
    lowPassed(t0, n0);
  }

  // The peak search over the integrated values from s0. A division rounds monotonically,
  // so the largest quotient is the largest energy's: the same peaks as on the energies.
  void findPeaks(std::int64_t s0, std::int64_t n) {
    const double* value = integrated.at(s0);
    const std::int64_t period = refractory;
    double head = segmentHead;
    std::int64_t phase = segmentPhase;
    // Members in locals: the compiler cannot know that the rare calls leave them be.
    std::int64_t due = pendingDue;
    std::int64_t peakAt = pendingAt;
    double peakValue = pendingValue;
    double* tail = tails.data();
    const std::int64_t learningEnd = learningLength;
    // A segment's samples in a loop of their own, without the wrap; those of the learning
    // phase apart.
    auto onePeakStep = [&]<bool learning>(std::int64_t k, std::int64_t j)
        __attribute__((always_inline)) {
      const double q = value[k];
      const double largest = std::max(tail[j], head);
      head = std::max(head, q);
      const std::int64_t at = s0 + k;
      if (learning) learn(at, q);
      if (q > largest && at >= 1) [[unlikely]] {
        peakAt = at;
        peakValue = q;
        due = at + period;
      } else if (at == due) [[unlikely]] {
        candidate(peakAt, peakValue);
        due = -1;
      }
    };
    auto scan = [&]<bool learning>(std::int64_t k, std::int64_t end)
        __attribute__((always_inline)) {
      std::int64_t j = phase;
      if (!learning) {
        // Eight samples with one test: each one's window holds the part of the period
        // before the first that reaches back from the eighth, so none of them can pass the
        // largest before it while their largest stays at or below that part's. The signal
        // seldom turns, so mostly none does and none is due; eight that may go one by one.
        // The values are never NaN or -0 (the integration's max(0, x) gives 0 for them), so
        // maxima taken in any grouping are the same bits.
        for (; k + 8 <= end; k += 8, j += 8) {
          const double shared = std::max(tail[j + 7], head);
          const double* q = value + k;
          const double eight = std::max(std::max(std::max(q[0], q[1]), std::max(q[2], q[3])),
                                        std::max(std::max(q[4], q[5]), std::max(q[6], q[7])));
          const bool dueHere = static_cast<std::uint64_t>(due - (s0 + k)) < 8;
          if (eight > shared && !dueHere && period >= 8 && s0 + k >= 1) {
            // Where the signal rises: which of the eight pass the largest before them,
            // without a branch each; the last that does is the waiting candidate, due a
            // period on, past the eight.
            double h = head;
            std::uint32_t turns = 0;
            for (std::uint32_t i = 0; i < 8; ++i) {
              turns |= static_cast<std::uint32_t>(q[i] > std::max(tail[j + i], h)) << i;
              h = std::max(h, q[i]);
            }
            head = h;
            if (turns != 0) {
              const auto last = static_cast<std::int64_t>(std::bit_width(turns)) - 1;
              peakAt = s0 + k + last;
              peakValue = q[last];
              due = peakAt + period;
            }
          } else if ((eight > shared) | dueHere) [[unlikely]] {
            for (std::int64_t i = 0; i < 8; ++i)
              onePeakStep.template operator()<false>(k + i, j + i);
          } else {
            head = std::max(head, eight);
          }
        }
      }
      for (; k < end; ++k, ++j) onePeakStep.template operator()<learning>(k, j);
    };
    for (std::int64_t k = 0; k < n;) {
      if (phase == 0) {
        double back = -std::numeric_limits<double>::infinity();
        for (std::int64_t j = period; j-- > 0;) {
          back = std::max(back, value[k - period + j]);
          tail[j] = back;
        }
        head = -std::numeric_limits<double>::infinity();
      }
      std::int64_t end = std::min(n, k + period - phase);
      if (s0 + k < learningEnd) end = std::min(end, learningEnd - s0);
      if (s0 + k < learningEnd)
        scan.operator()<true>(k, end);
      else
        scan.operator()<false>(k, end);
      phase += end - k;
      if (phase == period) phase = 0;
      k = end;
    }
    segmentHead = head;
    segmentPhase = phase;
    pendingDue = due;
    pendingAt = peakAt;
    pendingValue = peakValue;
  }

  // The low-pass's quotients of the block from raw index t0, from its first whole one on.
  void lowPassed(std::int64_t t0, std::int64_t n) {
    const std::int64_t first = std::max<std::int64_t>(0, lowLength - 1 - t0);
    if (first >= n) return;
    const auto scale = static_cast<double>(lowLength * lowLength);
    if (low.count() == 0) {
      // The high-pass's mean starts as if its first input had always been there.
      const double before = lowSums[static_cast<std::size_t>(first)] / scale;
      low.start(before);
      meanSum = static_cast<double>(2 * highHalf + 1) * before;
    }
    const auto count = static_cast<std::size_t>(n - first);
    double* out = low.extend(count);
    kernels.quotients(lowSums.data() + first, count, scale, out);
  }

  // The high-pass's outputs over the low-passed values from u0, from its first whole one
  // on: each centred highHalf back of its mean's newest value.
  void bandPass(std::int64_t u0, std::int64_t n) {
    const std::int64_t first = std::max<std::int64_t>(0, highHalf - u0);
    if (first >= n) return;
    const double* in = low.at(u0 - highHalf);
    const auto divisor = static_cast<double>(2 * highHalf + 1);
    const auto count = static_cast<std::size_t>(n - first);
    if (band.count() == 0) {
      // The derivative sees the first value repeated before it.
      band.start(in[first] - meanSums[static_cast<std::size_t>(first)] / divisor);
    }
    kernels.band(in + first, meanSums.data() + first, count, divisor, band.extend(count));
    derivative(count);
  }

  // The paper's five-point derivative over the last `m` band-passed values, its taps
  // `step` samples apart (5 ms), then squared.
  void derivative(std::size_t m) {
    const auto n = static_cast<std::int64_t>(m);
    const std::int64_t v0 = band.count() - n;
    const std::int64_t first = std::max<std::int64_t>(0, 2 * step - v0);
    if (first >= n) return;
    const std::int64_t s = step;
    const double* in = band.at(v0);
    const auto count = static_cast<std::size_t>(n - first);
    kernels.differentiate(in + first, n - first, s, squares.extend(count));
  }

  // Rounds with no new samples until no block is in flight.
  void drain() {
    while (lowTaken < low.count() || integrated.count() < squares.count()) round(nullptr, 0);
  }

  // Out of line, as candidate(): inlined, they would crowd the peak search's registers.
  __attribute__((noinline)) void learn(std::int64_t n, double v) {
    learnIntegrated.push_back(v);
    learnFiltered.push_back(std::abs(*band.at(n)));
    if (n == learningLength - 1) setLevels();
  }

  __attribute__((noinline)) void candidate(std::int64_t at, double value) {
    Peak peak;
    peak.at = at;
    peak.integrated = value;
    // The complex lies in the integration window that ends at the peak.
    const std::int64_t from = std::max<std::int64_t>(0, at - window);
    peak.qrs = from;
    const double* f = band.at(from);
    const std::ptrdiff_t s = step;
    const std::int64_t count = at - from + 1;
    // The largest band-passed magnitude and slope in four lanes, then the first sample at
    // that magnitude: no branch a sample. Both are |x|, never -0, and a NaN is passed over
    // in a lane as in one chain, so the maxima are those of a sample at a time.
    double largest[4] = {0, 0, 0, 0};
    double steepest[4] = {0, 0, 0, 0};
    std::int64_t k = 0;
    for (; k + 4 <= count; k += 4)
      for (int lane = 0; lane < 4; ++lane) {
        largest[lane] = std::max(largest[lane], std::abs(f[k + lane]));
        steepest[lane] = std::max(steepest[lane], std::abs(derivativeAt(f + k + lane, s)));
      }
    for (int lane = 0; k < count; ++k, ++lane) {
      largest[lane] = std::max(largest[lane], std::abs(f[k]));
      steepest[lane] = std::max(steepest[lane], std::abs(derivativeAt(f + k, s)));
    }
    peak.filtered = std::max(std::max(largest[0], largest[1]), std::max(largest[2], largest[3]));
    peak.slope = std::max(std::max(steepest[0], steepest[1]), std::max(steepest[2], steepest[3]));
    if (peak.filtered > 0) {
      std::int64_t first = 0;
      while (!(std::abs(f[first]) == peak.filtered)) ++first;
      peak.qrs = from + first;
    }
    if (ready)
      decide(peak);
    else
      waiting.push_back(peak);
  }

  // Learning phase: the first two seconds set the levels (a third of the largest peak for
  // signal, half the mean for noise).
  void setLevels() {
    const auto learning = static_cast<double>(learnIntegrated.size());
    for (std::size_t i = 0; i < learnIntegrated.size(); ++i) {
      onIntegrated.signal = std::max(onIntegrated.signal, learnIntegrated[i] / 3);
      onFiltered.signal = std::max(onFiltered.signal, learnFiltered[i] / 3);
      onIntegrated.noise += learnIntegrated[i] / (2 * learning);
      onFiltered.noise += learnFiltered[i] / (2 * learning);
    }
    ready = true;
    for (const Peak& peak : waiting) decide(peak);
    waiting.clear();
  }

  void accept(const Peak& peak, double weight) {
    if (lastQrs) rr->add(static_cast<double>(peak.at - lastQrs->at));
    onIntegrated.addSignal(peak.integrated, weight);
    onFiltered.addSignal(peak.filtered, weight);
    found.push_back(stretchStart + peak.qrs);
    lastQrs = peak;
  }

  // With no QRS for 166 % of the regular interval, the largest noise peak above the lower
  // thresholds was a missed one; only the look-back's peaks are kept for it.
  void searchBack(std::int64_t now) {
    while (!sinceLast.empty() && now - sinceLast.front().at > lookBack) sinceLast.pop_front();
    while (lastQrs && static_cast<double>(now - lastQrs->at) > 1.66 * rr->regular()) {
      auto best = sinceLast.end();
      for (auto peak = sinceLast.begin(); peak != sinceLast.end(); ++peak)
        if (peak->at - lastQrs->at >= refractory &&
            peak->integrated > 0.5 * onIntegrated.threshold() &&
            peak->filtered > 0.5 * onFiltered.threshold() &&
            (best == sinceLast.end() || peak->integrated > best->integrated))
          best = peak;
      if (best == sinceLast.end()) return;
      const Peak missed = *best;
      sinceLast.erase(sinceLast.begin(), best + 1);
      accept(missed, 0.25);
    }
  }

  void decide(const Peak& peak) {
    searchBack(peak.at);
    if (lastQrs && peak.at - lastQrs->at < refractory) return;
    // Irregular rhythm: the first thresholds halved.
    const double scale = rr->isRegular() ? 1.0 : 0.5;
    const bool aboveBoth = peak.integrated > scale * onIntegrated.threshold() &&
                           peak.filtered > scale * onFiltered.threshold();
    const bool tWave = aboveBoth && lastQrs && peak.at - lastQrs->at < tWaveLimit &&
                       peak.slope < 0.5 * lastQrs->slope;
    if (aboveBoth && !tWave) {
      accept(peak, 0.125);
      sinceLast.clear();
    } else {
      onIntegrated.addNoise(peak.integrated);
      onFiltered.addNoise(peak.filtered);
      sinceLast.push_back(peak);
    }
  }

  // The next finite samples of the stretch, a whole block at a time: a part block waits
  // for the next samples or the stretch's end. Rounds of unequal blocks would leave each
  // stage's surplus to a loop with one chain of sums instead of three side by side.
  void add(const double* x, std::size_t m) {
    stretchLength += static_cast<std::int64_t>(m);
    while (m > 0) {
      if (partCount == 0 && m >= blockSize) {
        round(x, blockSize);
        x += blockSize;
        m -= blockSize;
        continue;
      }
      const std::size_t taken = std::min(blockSize - partCount, m);
      std::copy_n(x, taken, part.begin() + static_cast<std::ptrdiff_t>(partCount));
      partCount += taken;
      x += taken;
      m -= taken;
      if (partCount == blockSize) flushPart();
    }
  }

  void flushPart() {
    if (partCount > 0) round(part.data(), partCount);
    partCount = 0;
  }

  // `count` copies of `value` for a filter's input, a block at a time, each through `stage`;
  // then the blocks in flight drained.
  template <class Stage>
  void hold(double value, std::int64_t count, Stage stage) {
    std::fill(copies.begin(), copies.end(), value);
    for (std::int64_t at = 0; at < count; at += static_cast<std::int64_t>(blockSize)) {
      stage(static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(blockSize), count - at)));
      drain();
    }
  }

  // The stretch's end: each filter's input held for its reach, then the last decisions.
  void endStretch() {
    inStretch = false;
    const std::int64_t n = stretchLength;
    flushPart();
    drain();
    if (n < shortest) return;
    hold(lastRaw, lowLength - 1, [&](std::size_t m) { round(copies.data(), m); });
    hold(*low.at(low.count() - 1), highHalf,
         [&](std::size_t m) { std::copy_n(copies.begin(), m, low.extend(m)); });
    hold(*band.at(band.count() - 1), 2 * step, [&](std::size_t m) {
      std::copy_n(copies.begin(), m, band.extend(m));
      derivative(m);
    });
    // A candidate needs a sample after it; the window is cut at the stretch's end.
    if (pendingDue >= 0 && pendingAt + 1 < n) candidate(pendingAt, pendingValue);
    pendingDue = -1;
    if (!ready) setLevels();
    searchBack(n);
  }
};

QrsStream::QrsStream(double rateHz) : state_(std::make_unique<State>(rateHz)) {}
QrsStream::~QrsStream() = default;
QrsStream::QrsStream(QrsStream&&) noexcept = default;
QrsStream& QrsStream::operator=(QrsStream&&) noexcept = default;

void QrsStream::push(std::span<const double> samples) {
  if (state_->finished) throw std::logic_error("QrsStream: samples pushed after finish()");
  const std::size_t size = samples.size();
  for (std::size_t at = 0; at < size;) {
    const std::size_t end = nextNonFinite(samples.data(), at, size);
    if (end > at) pushFinite(samples.subspan(at, end - at));
    if (end == size) break;
    std::size_t after = end + 1;
    while (after < size && nonFinite(samples[after])) ++after;
    pushNonFinite(static_cast<std::int64_t>(after - end));
    at = after;
  }
}

void QrsStream::pushFinite(std::span<const double> samples) {
  State& s = *state_;
  if (s.finished) throw std::logic_error("QrsStream: samples pushed after finish()");
  if (samples.empty()) return;
  if (s.valid) {
    if (!s.inStretch) s.startStretch(samples[0]);
    s.add(samples.data(), samples.size());
  }
  s.pushed += static_cast<std::int64_t>(samples.size());
}

void QrsStream::pushNonFinite(std::int64_t count) {
  State& s = *state_;
  if (s.finished) throw std::logic_error("QrsStream: samples pushed after finish()");
  if (count <= 0) return;
  if (s.valid && s.inStretch) s.endStretch();
  s.pushed += count;
}

void QrsStream::finish() {
  State& s = *state_;
  if (s.finished) return;
  if (s.inStretch) s.endStretch();
  s.finished = true;
}

void QrsStream::watchFilters(FilterWatch watch) {
  state_->watch = std::move(watch);
}

std::int64_t QrsStream::pushed() const {
  return state_->pushed;
}

const std::vector<std::int64_t>& QrsStream::found() const {
  return state_->found;
}

std::vector<std::int64_t> QrsStream::takeFound() {
  std::vector<std::int64_t> taken;
  taken.swap(state_->found);
  return taken;
}

void avoidAvx(bool avoid) {
  avxAvoided.store(avoid, std::memory_order_relaxed);
}

std::vector<std::int64_t> detectQrs(std::span<const double> signal, double rateHz) {
  QrsStream stream(rateHz);
  stream.push(signal);
  stream.finish();
  return stream.takeFound();
}

}  // namespace beats
