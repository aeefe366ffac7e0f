// Scans for the samples a detector or the assessment must treat apart (NaN or infinite,
// or marked), eight at a time: such samples come in runs, mostly none, so the common
// case is one branch per eight samples rather than one per sample.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace beats {

inline bool nonFinite(double x) {
  return !(std::abs(x) <= std::numeric_limits<double>::max());
}

/// The first index in [from, to) whose sample is not finite, or `to`.
inline std::size_t nextNonFinite(const double* x, std::size_t from, std::size_t to) {
  for (; from + 8 <= to; from += 8) {
    bool any = false;
    for (std::size_t j = 0; j < 8; ++j) any |= nonFinite(x[from + j]);
    if (any) break;
  }
  while (from < to && !nonFinite(x[from])) ++from;
  return from;
}

/// The first index in [from, to) whose sample is not finite or is marked, or `to`.
inline std::size_t nextMarked(const double* x, const std::uint8_t* marks, std::size_t from,
                              std::size_t to) {
  for (; from + 8 <= to; from += 8) {
    bool any = false;
    for (std::size_t j = 0; j < 8; ++j) any |= nonFinite(x[from + j]) || marks[from + j] != 0;
    if (any) break;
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
