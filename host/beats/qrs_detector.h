// QRS detection after
//   J. Pan and W. J. Tompkins, "A Real-Time QRS Detection Algorithm," IEEE Transactions on
//   Biomedical Engineering, vol. BME-32, no. 3, pp. 230-236, March 1985,
//   doi:10.1109/TBME.1985.325532.
// Band-pass (the paper's low-pass and high-pass), five-point derivative, squaring, moving
// window integration, then the paper's two sets of adaptive thresholds on the integrated
// and the filtered signal, its 200 ms refractory period, T-wave test within 360 ms and
// search-back after 166 % of the regular RR interval. The filters' lengths are the paper's
// durations at 200 Hz carried to the record's rate; in double precision throughout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace beats {

/// The detector over a signal that comes in chunks, in memory bounded by the rate alone:
/// the filters' reach, the 2 s learning phase of each stretch (buffered before any
/// decision) and the search-back's look-back. The search-back takes noise peaks of the
/// last `lookBackSeconds` only (older ones are forgotten, so a pause longer than that
/// finds nothing before it); at a regular RR interval up to 6 s that is every peak since
/// the last QRS. Beats come out in order, within the look-back, a second and three blocks
/// of 512 samples of their sample (or once a stretch's first 2 s are in), and wait in found()
/// until taken.
class QrsStream {
 public:
  static constexpr double lookBackSeconds = 10;

  explicit QrsStream(double rateHz);
  ~QrsStream();
  QrsStream(QrsStream&&) noexcept;
  QrsStream& operator=(QrsStream&&) noexcept;

  /// The next samples (NaN where missing); chunks of any size give the same beats.
  void push(std::span<const double> samples);
  /// As push, for a caller that has already found where the samples are not finite: the
  /// next samples, all finite, or `count` samples that are not (each ends a stretch).
  void pushFinite(std::span<const double> samples);
  void pushNonFinite(std::int64_t count);
  /// What the filters give, for checking them: from sample `first` on, the band-passed
  /// signal's magnitude and the integrated signal, a block at a time (stretches' ends held).
  using FilterWatch = std::function<void(std::int64_t first, std::span<const double> bandPassed,
                                         std::span<const double> integrated)>;
  void watchFilters(FilterWatch watch);
  /// The end of the signal: the last stretch is searched to its end.
  void finish();
  /// The samples pushed so far.
  [[nodiscard]] std::int64_t pushed() const;
  /// The QRS complexes found so far, as detectQrs numbers them (from the first sample
  /// pushed), in order.
  [[nodiscard]] const std::vector<std::int64_t>& found() const;
  /// Hands over the beats found so far; the next ones follow them.
  std::vector<std::int64_t> takeFound();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The filters' vector loops of the streams made from now on in SSE2 alone even where the
/// CPU has AVX, or again in AVX there: both give the same bits (correctly rounded lane by
/// lane), for checking that.
void avoidAvx(bool avoid);

/// The sample numbers of the QRS complexes found in `signal` (any units, sampled at
/// `rateHz`), each at the largest excursion of the band-passed signal in its complex, in
/// order. NaN samples split the signal: each finite stretch is searched alone, stretches
/// shorter than a second give none. A non-positive or non-finite rate finds none.
std::vector<std::int64_t> detectQrs(std::span<const double> signal, double rateHz);

}  // namespace beats
