// Scans for the samples a detector or the assessment must treat apart (NaN or infinite,
// or marked), eight at a time: such samples come in runs, mostly none, so the common
// case is one branch per eight samples rather than one per sample.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace beats {

inline bool nonFinite(double x) {
  return !(std::abs(x) <= std::numeric_limits<double>::max());
}

using Lanes = double __attribute__((vector_size(16)));

// The eight samples from x times 0, in four pairs of lanes: 0 for a finite sample, NaN for
// an infinite or NaN one.
struct TimesZero {
  Lanes a, b, c, d;
};
inline TimesZero timesZero(const double* x) {
  TimesZero p;
  std::memcpy(&p.a, x, sizeof p.a);
  std::memcpy(&p.b, x + 2, sizeof p.b);
  std::memcpy(&p.c, x + 4, sizeof p.c);
  std::memcpy(&p.d, x + 6, sizeof p.d);
  const Lanes zero = {0.0, 0.0};
  p.a *= zero;
  p.b *= zero;
  p.c *= zero;
  p.d *= zero;
  return p;
}

// Whether any of the eight samples from x is not finite: their products with 0 summed are
// NaN then, 0 otherwise.
inline bool anyNonFinite(const double* x) {
  const TimesZero p = timesZero(x);
  const Lanes sum = (p.a + p.b) + (p.c + p.d);
  return !(sum[0] + sum[1] == 0);
}

/// The first index in [from, to) whose sample is not finite, or `to`.
inline std::size_t nextNonFinite(const double* x, std::size_t from, std::size_t to) {
  while (from + 8 <= to && !anyNonFinite(x + from)) from += 8;
  while (from < to && !nonFinite(x[from])) ++from;
  return from;
}

/// The first index in [from, to) whose sample is not finite or is marked, or `to`.
inline std::size_t nextMarked(const double* x, const std::uint8_t* marks, std::size_t from,
                              std::size_t to) {
  for (; from + 8 <= to; from += 8) {
    std::uint64_t marked = 0;
    std::memcpy(&marked, marks + from, sizeof marked);
    if ((marked != 0) | anyNonFinite(x + from)) break;
  }
  while (from < to && !nonFinite(x[from]) && marks[from] == 0) ++from;
  return from;
}

// Whether all eight marks from `marks` are set: no byte of their word is zero.
inline bool allMarked(const std::uint8_t* marks) {
  std::uint64_t word = 0;
  std::memcpy(&word, marks, sizeof word);
  constexpr std::uint64_t ones = 0x0101010101010101;
  return ((word - ones) & ~word & (ones << 7)) == 0;
}

// Whether none of the eight samples from x is finite: no product with 0 is 0.
inline bool allNonFinite(const double* x) {
  const TimesZero p = timesZero(x);
  const auto finite = ((p.a == 0) | (p.b == 0)) | ((p.c == 0) | (p.d == 0));
  return (finite[0] | finite[1]) == 0;
}

/// The first index in [from, to) whose sample is finite and not marked, or `to`. Eight
/// at a time while all eight are marked or all are not finite (the runs apart are long).
inline std::size_t nextClear(const double* x, const std::uint8_t* marks, std::size_t from,
                             std::size_t to) {
  while (from + 8 <= to && (allMarked(marks + from) || allNonFinite(x + from))) from += 8;
  while (from < to && (nonFinite(x[from]) || marks[from] != 0)) ++from;
  return from;
}

}  // namespace beats
