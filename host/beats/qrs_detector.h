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
#include <span>
#include <vector>

namespace beats {

/// The sample numbers of the QRS complexes found in `signal` (any units, sampled at
/// `rateHz`), each at the largest excursion of the band-passed signal in its complex, in
/// order. NaN samples split the signal: each finite stretch is searched alone, stretches
/// shorter than a second give none. A non-positive or non-finite rate finds none.
std::vector<std::int64_t> detectQrs(std::span<const double> signal, double rateHz);

}  // namespace beats
