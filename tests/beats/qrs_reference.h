// The detector as it was before its filters ran stage by stage over a chunk, kept only as
// the yardstick the present one must match beat for beat. Not part of the product.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace beats_reference {

/// What its filters gave at each sample of a stretch: |band-passed| and integrated.
struct Trace {
  std::vector<std::int64_t> at;
  std::vector<double> magnitude, integrated;
};

/// The beats the previous per-sample detector finds, the signal pushed in `chunk`-sized
/// pieces (0: all at once); its filters' outputs into `trace` if given.
std::vector<std::int64_t> detectQrs(std::span<const double> signal, double rateHz,
                                    std::size_t chunk = 0, Trace* trace = nullptr);

}  // namespace beats_reference
