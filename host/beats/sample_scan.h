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

// Nonzero if any of the eight samples from x is not finite (its exponent all ones), in
// integer steps the compiler takes two samples at a time.
inline std::uint64_t anyNonFinite(const double* x) {
  std::uint64_t bits[8];
  std::memcpy(bits, x, sizeof bits);
  std::uint64_t any = 0;
  for (const std::uint64_t b : bits) any |= (((b >> 52) & 0x7ff) + 1) >> 11;
  return any;
}

/// The first index in [from, to) whose sample is not finite, or `to`.
inline std::size_t nextNonFinite(const double* x, std::size_t from, std::size_t to) {
  while (from + 8 <= to && anyNonFinite(x + from) == 0) from += 8;
  while (from < to && !nonFinite(x[from])) ++from;
  return from;
}

/// The first index in [from, to) whose sample is not finite or is marked, or `to`.
inline std::size_t nextMarked(const double* x, const std::uint8_t* marks, std::size_t from,
                              std::size_t to) {
  for (; from + 8 <= to; from += 8) {
    std::uint64_t marked = 0;
    std::memcpy(&marked, marks + from, sizeof marked);
    if ((marked | anyNonFinite(x + from)) != 0) break;
  }
  while (from < to && !nonFinite(x[from]) && marks[from] == 0) ++from;
  return from;
}

/// The first index in [from, to) whose sample is finite and not marked, or `to`.
inline std::size_t nextClear(const double* x, const std::uint8_t* marks, std::size_t from,
                             std::size_t to) {
  while (from < to && (nonFinite(x[from]) || marks[from] != 0)) ++from;
  return from;
}

}  // namespace beats
