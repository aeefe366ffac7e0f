#include "qrs_detector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <numeric>

namespace beats {

namespace {

using Signal = std::vector<double>;

std::size_t samplesOf(double seconds, double rateHz) {
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(seconds * rateHz)));
}

// The filters see the stretch's first and last sample repeated beyond its ends, so its
// edges make no step.
double at(const Signal& x, std::ptrdiff_t i) {
  const auto last = static_cast<std::ptrdiff_t>(x.size()) - 1;
  return x[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, last))];
}

// The paper's low-pass, (1 - z^-L)^2 / (1 - z^-1)^2, is a triangle of 2L - 1 taps; centred
// here, so it delays nothing and the R wave stays where it was.
Signal lowPass(const Signal& x, std::size_t length) {
  const auto l = static_cast<std::ptrdiff_t>(length);
  const double gain = static_cast<double>(l) * static_cast<double>(l);
  Signal y(x.size());
  for (std::size_t n = 0; n < x.size(); ++n) {
    double sum = 0;
    for (std::ptrdiff_t k = -(l - 1); k <= l - 1; ++k)
      sum += static_cast<double>(l - std::abs(k)) * at(x, static_cast<std::ptrdiff_t>(n) + k);
    y[n] = sum / gain;
  }
  return y;
}

// The paper's high-pass: the signal less its centred moving mean (an odd length, so the
// mean has no half-sample delay).
Signal highPass(const Signal& x, std::size_t length) {
  const auto half = static_cast<std::ptrdiff_t>(length / 2);
  Signal prefix(x.size() + 2 * length + 1, 0.0);
  const auto first = -half - 1;
  for (std::size_t i = 1; i < prefix.size(); ++i)
    prefix[i] = prefix[i - 1] + at(x, first + static_cast<std::ptrdiff_t>(i));
  // prefix[i] holds the sum of x from `first + 1` up to `first + i`.
  Signal y(x.size());
  const double width = static_cast<double>(2 * half + 1);
  for (std::size_t n = 0; n < x.size(); ++n) {
    const std::size_t hi = n + static_cast<std::size_t>(2 * half + 1);
    y[n] = x[n] - (prefix[hi] - prefix[n]) / width;
  }
  return y;
}

// The paper's five-point derivative, its taps `step` samples apart (5 ms).
Signal derivative(const Signal& x, std::size_t step) {
  const auto h = static_cast<std::ptrdiff_t>(step);
  Signal y(x.size());
  for (std::size_t n = 0; n < x.size(); ++n) {
    const auto i = static_cast<std::ptrdiff_t>(n);
    y[n] = (2 * (at(x, i + h) - at(x, i - h)) + at(x, i + 2 * h) - at(x, i - 2 * h)) / 8;
  }
  return y;
}

// Squared, then the moving window integration over the past `length` samples.
Signal integrate(const Signal& slope, std::size_t length) {
  Signal y(slope.size());
  double sum = 0;
  for (std::size_t n = 0; n < slope.size(); ++n) {
    sum += slope[n] * slope[n];
    if (n >= length) sum -= slope[n - length] * slope[n - length];
    y[n] = std::max(0.0, sum) / static_cast<double>(length);
  }
  return y;
}

struct Peak {
  std::size_t at = 0;     ///< the integrated signal's peak
  std::size_t qrs = 0;    ///< the band-passed signal's largest excursion before it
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

std::vector<std::size_t> detectStretch(const Signal& x, double rateHz) {
  const Signal filtered =
      highPass(lowPass(x, samplesOf(6.0 / 200, rateHz)), 2 * samplesOf(16.0 / 200, rateHz) + 1);
  const Signal slope = derivative(filtered, samplesOf(1.0 / 200, rateHz));
  const std::size_t window = samplesOf(0.150, rateHz);
  const Signal integrated = integrate(slope, window);
  const std::size_t refractory = samplesOf(0.200, rateHz);
  const std::size_t tWaveLimit = samplesOf(0.360, rateHz);
  const std::size_t n = x.size();

  // The peaks of the integrated signal: each the largest within the refractory period on
  // either side, so the ripples of one complex make one candidate.
  std::vector<Peak> peaks;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (!(integrated[i] > integrated[i - 1] && integrated[i] >= integrated[i + 1])) continue;
    const std::size_t lo = i > refractory ? i - refractory : 0;
    const std::size_t hi = std::min(n, i + refractory + 1);
    const auto top = std::max_element(integrated.begin() + static_cast<std::ptrdiff_t>(lo),
                                      integrated.begin() + static_cast<std::ptrdiff_t>(hi));
    if (static_cast<std::size_t>(top - integrated.begin()) != i) continue;
    Peak peak;
    peak.at = i;
    peak.integrated = integrated[i];
    // The complex lies in the integration window that ends at the peak.
    const std::size_t from = i > window ? i - window : 0;
    peak.qrs = from;
    for (std::size_t k = from; k <= i; ++k) {
      if (std::abs(filtered[k]) > peak.filtered) {
        peak.filtered = std::abs(filtered[k]);
        peak.qrs = k;
      }
      peak.slope = std::max(peak.slope, std::abs(slope[k]));
    }
    peaks.push_back(peak);
  }

  // Learning phase: the first two seconds set the levels (a third of the largest peak for
  // signal, half the mean for noise).
  const std::size_t learning = std::min(n, samplesOf(2.0, rateHz));
  Levels onIntegrated;
  Levels onFiltered;
  for (std::size_t i = 0; i < learning; ++i) {
    onIntegrated.signal = std::max(onIntegrated.signal, integrated[i] / 3);
    onFiltered.signal = std::max(onFiltered.signal, std::abs(filtered[i]) / 3);
    onIntegrated.noise += integrated[i] / (2 * static_cast<double>(learning));
    onFiltered.noise += std::abs(filtered[i]) / (2 * static_cast<double>(learning));
  }

  RrAverages rr(rateHz);  // one beat a second until the first intervals are known
  std::vector<std::size_t> found;
  const Peak* lastQrs = nullptr;
  std::vector<const Peak*> sinceLast;  // noise peaks since the last QRS, for search-back

  auto accept = [&](const Peak& peak, double weight) {
    if (lastQrs != nullptr) rr.add(static_cast<double>(peak.at - lastQrs->at));
    onIntegrated.addSignal(peak.integrated, weight);
    onFiltered.addSignal(peak.filtered, weight);
    found.push_back(peak.qrs);
    lastQrs = &peak;
    sinceLast.clear();
  };
  // With no QRS for 166 % of the regular interval, the largest noise peak above the lower
  // thresholds was a missed one.
  auto searchBack = [&](std::size_t now) {
    while (lastQrs != nullptr && static_cast<double>(now - lastQrs->at) > 1.66 * rr.regular()) {
      const Peak* best = nullptr;
      for (const Peak* peak : sinceLast)
        if (peak->at - lastQrs->at >= refractory &&
            peak->integrated > 0.5 * onIntegrated.threshold() &&
            peak->filtered > 0.5 * onFiltered.threshold() &&
            (best == nullptr || peak->integrated > best->integrated))
          best = peak;
      if (best == nullptr) return;
      const auto kept = std::find(sinceLast.begin(), sinceLast.end(), best) + 1;
      std::vector<const Peak*> after(kept, sinceLast.end());
      accept(*best, 0.25);
      sinceLast = std::move(after);
    }
  };

  for (const Peak& peak : peaks) {
    searchBack(peak.at);
    if (lastQrs != nullptr && peak.at - lastQrs->at < refractory) continue;
    // Irregular rhythm: the first thresholds halved.
    const double scale = rr.isRegular() ? 1.0 : 0.5;
    const bool aboveBoth = peak.integrated > scale * onIntegrated.threshold() &&
                           peak.filtered > scale * onFiltered.threshold();
    const bool tWave = aboveBoth && lastQrs != nullptr && peak.at - lastQrs->at < tWaveLimit &&
                       peak.slope < 0.5 * lastQrs->slope;
    if (aboveBoth && !tWave) {
      accept(peak, 0.125);
    } else {
      onIntegrated.addNoise(peak.integrated);
      onFiltered.addNoise(peak.filtered);
      sinceLast.push_back(&peak);
    }
  }
  searchBack(n);
  return found;
}

}  // namespace

std::vector<std::int64_t> detectQrs(std::span<const double> signal, double rateHz) {
  std::vector<std::int64_t> found;
  if (!std::isfinite(rateHz) || rateHz <= 0) return found;
  const std::size_t shortest = samplesOf(1.0, rateHz);
  std::size_t start = 0;
  while (start < signal.size()) {
    while (start < signal.size() && !std::isfinite(signal[start])) ++start;
    std::size_t end = start;
    while (end < signal.size() && std::isfinite(signal[end])) ++end;
    if (end - start >= shortest) {
      const Signal stretch(signal.begin() + static_cast<std::ptrdiff_t>(start),
                           signal.begin() + static_cast<std::ptrdiff_t>(end));
      for (std::size_t at : detectStretch(stretch, rateHz))
        found.push_back(static_cast<std::int64_t>(start + at));
    }
    start = end;
  }
  return found;
}

}  // namespace beats
