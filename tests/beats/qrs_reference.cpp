// The per-sample detector, frozen: see qrs_reference.h.
#include "qrs_reference.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <deque>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <utility>

#include "qrs_detector.h"

namespace beats_reference {

namespace {

std::int64_t samplesOf(double seconds, double rateHz) {
  return std::max<std::int64_t>(1, std::llround(seconds * rateHz));
}

// The last values of a sequence by their index (negative ones too, for the edge repeated
// before a stretch): a ring of a power-of-two size.
class History {
 public:
  explicit History(std::int64_t reach)
      : values_(std::bit_ceil(static_cast<std::size_t>(reach) + 1)), mask_(values_.size() - 1) {}
  double& operator[](std::int64_t i) { return values_[static_cast<std::size_t>(i) & mask_]; }
  double operator[](std::int64_t i) const { return values_[static_cast<std::size_t>(i) & mask_]; }

 private:
  std::vector<double> values_;
  std::size_t mask_;
};

// The sum of the last `width` values of a sequence, O(1) a value; summed afresh now and
// then so that rounding cannot pile up over a day-long record.
class MovingSum {
 public:
  explicit MovingSum(std::int64_t width) : width_(width), values_(width) {}
  // A new sequence, as if `before` had come `width` times ahead of it.
  void start(double before) {
    for (std::int64_t i = -width_; i < 0; ++i) values_[i] = before;
    sum_ = static_cast<double>(width_) * before;
    count_ = 0;
  }
  double add(double value) {
    const std::int64_t t = count_++;
    values_[t] = value;
    sum_ += value - values_[t - width_];
    if ((t & (resumEvery - 1)) == resumEvery - 1) {
      sum_ = 0;
      for (std::int64_t i = t - width_ + 1; i <= t; ++i) sum_ += values_[i];
    }
    return sum_;
  }
  [[nodiscard]] double operator[](std::int64_t i) const { return values_[i]; }

 private:
  static constexpr std::int64_t resumEvery = 4096;
  std::int64_t width_;
  History values_;
  double sum_ = 0;
  std::int64_t count_ = 0;
};

// The falling maxima of the last values of a sequence, each with its index: the front is
// the largest. A ring, as the window bounds how many stand.
class FallingMaxima {
 public:
  explicit FallingMaxima(std::int64_t span)
      : entries_(std::bit_ceil(static_cast<std::size_t>(span) + 2)), mask_(entries_.size() - 1) {}
  void clear() { head_ = tail_ = 0; }
  void dropBefore(std::int64_t from) {
    while (head_ != tail_ && entry(head_).first < from) ++head_;
  }
  [[nodiscard]] bool empty() const { return head_ == tail_; }
  [[nodiscard]] double largest() const { return entry(head_).second; }
  void add(std::int64_t at, double value) {
    while (head_ != tail_ && entry(tail_ - 1).second <= value) --tail_;
    entries_[tail_++ & mask_] = {at, value};
  }

 private:
  [[nodiscard]] const std::pair<std::int64_t, double>& entry(std::size_t i) const {
    return entries_[i & mask_];
  }
  std::vector<std::pair<std::int64_t, double>> entries_;
  std::size_t mask_;
  std::size_t head_ = 0, tail_ = 0;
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
    return std::all_of(recent_.begin(), recent_.end(), [&](double rr) { return inRange(rr); });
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
    if (inRange(rr)) {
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
  [[nodiscard]] bool inRange(double rr) const {
    const double average = regular();
    return rr >= 0.92 * average && rr <= 1.16 * average;
  }
  std::deque<double> recent_;
  std::deque<double> regular_;
  int irregularRun_ = 0;
  bool seeded_ = false;
};

// One finite stretch at a time through the filters and the decision rules. Each filter
// is centred, so its output n waits for its input n + reach; at a stretch's end the last
// input is repeated that often, which is the edge held beyond the end.
struct State {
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
        lookBack(valid ? samplesOf(beats::QrsStream::lookBackSeconds, rate) : 1),
        trailingBox(lowLength),
        leadingBox(lowLength),
        mean(2 * highHalf + 1),
        squares(window),
        filtered(refractory + window + 4 * step + 2),
        slope(refractory + window + 2),
        rising(refractory) {}

  // Fixed by the rate.
  double rateHz;
  bool valid;
  std::int64_t lowLength, highHalf, step, window, refractory, tWaveLimit, learningLength, shortest,
      lookBack;

  // The filters.
  MovingSum trailingBox, leadingBox;  // the low-pass's triangle, as two boxes
  MovingSum mean;                     // the high-pass's moving mean
  MovingSum squares;                  // the moving-window integration
  History filtered;                   // band-passed, by stretch index
  History slope;                      // derivative, by stretch index
  std::int64_t lowIn = 0, highIn = 0, filteredIn = 0;
  double lastRaw = 0, lastLow = 0;

  // The peak search: candidates above the refractory period before them wait that long
  // for a larger value after them.
  FallingMaxima rising;  // of the integrated signal's last refractory period
  std::optional<std::pair<std::int64_t, double>> pending;

  // The decision rules.
  std::vector<double> learnIntegrated, learnFiltered;  // the stretch's first 2 s
  std::vector<Peak> waiting;                           // peaks before the levels are set
  bool ready = false;
  Levels onIntegrated, onFiltered;
  std::optional<RrAverages> rr;
  std::optional<Peak> lastQrs;
  std::deque<Peak> sinceLast;  // noise peaks since the last QRS, for search-back

  // The stream.
  std::int64_t pushed = 0;
  std::int64_t stretchStart = 0;
  std::int64_t stretchLength = 0;
  bool inStretch = false;
  bool finished = false;
  std::vector<std::int64_t> found;
  Trace* trace = nullptr;

  void startStretch(double first) {
    inStretch = true;
    stretchStart = pushed;
    stretchLength = 0;
    lowIn = highIn = filteredIn = 0;
    trailingBox.start(first);
    leadingBox.start(0);
    squares.start(0);
    rising.clear();
    pending.reset();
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

  // The paper's low-pass, (1 - z^-L)^2 / (1 - z^-1)^2: a triangle of 2L - 1 taps, the
  // sum of L trailing boxes ahead; centred, so the R wave stays where it was.
  void lowPass(double x) {
    const std::int64_t t = lowIn++;
    const double box = trailingBox.add(x);
    const double sum = leadingBox.add(box);
    if (t >= lowLength - 1) highPass(sum / static_cast<double>(lowLength * lowLength));
  }

  // The paper's high-pass: the signal less its centred moving mean (an odd length, so
  // the mean has no half-sample delay).
  void highPass(double x) {
    const std::int64_t t = highIn++;
    if (t == 0) mean.start(x);
    lastLow = x;
    const double sum = mean.add(x);
    if (t >= highHalf) bandPassed(mean[t - highHalf] - sum / static_cast<double>(2 * highHalf + 1));
  }

  // The paper's five-point derivative, its taps `step` samples apart (5 ms).
  void bandPassed(double f) {
    const std::int64_t t = filteredIn++;
    if (t == 0)
      for (std::int64_t i = -2 * step; i < 0; ++i) filtered[i] = f;
    filtered[t] = f;
    if (t < 2 * step) return;
    const std::int64_t n = t - 2 * step;
    const double d = (2 * (filtered[n + step] - filtered[n - step]) + filtered[n + 2 * step] -
                      filtered[n - 2 * step]) /
                     8;
    slope[n] = d;
    // Squared, then the moving window integration over the past `window` samples.
    integrated(n, std::max(0.0, squares.add(d * d)) / static_cast<double>(window));
  }

  // The peaks of the integrated signal: each the largest within the refractory period on
  // either side (the first of equals), so the ripples of one complex make one candidate.
  void integrated(std::int64_t n, double v) {
    if (trace != nullptr) {
      trace->at.push_back(stretchStart + n);
      trace->magnitude.push_back(std::abs(filtered[n]));
      trace->integrated.push_back(v);
    }
    if (n < learningLength) {
      learnIntegrated.push_back(v);
      learnFiltered.push_back(std::abs(filtered[n]));
      if (n == learningLength - 1) setLevels();
    }
    if (pending && v > pending->second) pending.reset();
    rising.dropBefore(n - refractory);
    const bool above = n >= 1 && (rising.empty() || v > rising.largest());
    rising.add(n, v);
    if (above) pending.emplace(n, v);
    if (pending && pending->first + refractory == n) {
      candidate(pending->first, pending->second);
      pending.reset();
    }
  }

  void candidate(std::int64_t at, double value) {
    Peak peak;
    peak.at = at;
    peak.integrated = value;
    // The complex lies in the integration window that ends at the peak.
    const std::int64_t from = std::max<std::int64_t>(0, at - window);
    peak.qrs = from;
    for (std::int64_t k = from; k <= at; ++k) {
      if (std::abs(filtered[k]) > peak.filtered) {
        peak.filtered = std::abs(filtered[k]);
        peak.qrs = k;
      }
      peak.slope = std::max(peak.slope, std::abs(slope[k]));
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

  void add(double x) {
    if (!inStretch) startStretch(x);
    lastRaw = x;
    ++stretchLength;
    lowPass(x);
  }

  // The stretch's end: each filter's input held for its reach, then the last decisions.
  void endStretch() {
    inStretch = false;
    const std::int64_t n = stretchLength;
    if (n < shortest) return;
    for (std::int64_t k = 0; k < lowLength - 1; ++k) lowPass(lastRaw);
    const double low = lastLow;
    for (std::int64_t k = 0; k < highHalf; ++k) highPass(low);
    const double f = filtered[filteredIn - 1];
    for (std::int64_t k = 0; k < 2 * step; ++k) bandPassed(f);
    // A candidate needs a sample after it; the window is cut at the stretch's end.
    if (pending && pending->first + 1 < n) candidate(pending->first, pending->second);
    pending.reset();
    if (!ready) setLevels();
    searchBack(n);
  }
};

void push(State& s, std::span<const double> samples) {
  for (const double x : samples) {
    if (std::isfinite(x))
      s.add(x);
    else if (s.inStretch)
      s.endStretch();
    ++s.pushed;
  }
}

}  // namespace

std::vector<std::int64_t> detectQrs(std::span<const double> signal, double rateHz,
                                    std::size_t chunk, Trace* trace) {
  State s(rateHz);
  s.trace = trace;
  if (!s.valid) return {};
  const std::size_t step = chunk == 0 ? std::max<std::size_t>(1, signal.size()) : chunk;
  for (std::size_t at = 0; at < signal.size(); at += step)
    push(s, signal.subspan(at, std::min(step, signal.size() - at)));
  if (s.inStretch) s.endStretch();
  return s.found;
}

}  // namespace beats_reference
