#include "figures.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "report.h"

namespace figures {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

void checkLengths(std::span<const double> reference, std::span<const double> rebuilt) {
  if (reference.size() != rebuilt.size()) {
    throw std::invalid_argument(fmt::format("figures: reference has {} samples, rebuilt {}",
                                            reference.size(), rebuilt.size()));
  }
}

// compare(), with the reference's plain sum over the ranges into `sum`.
Error compareSummed(std::span<const double> reference, std::span<const double> rebuilt,
                    std::span<const sample_range::Range> ranges, double& sum) {
  checkLengths(reference, rebuilt);
  std::size_t n = 0;
  sum = 0;
  for (const auto& r : ranges) {
    if (r.first < 0 || r.count < 0 ||
        static_cast<std::size_t>(r.first) + static_cast<std::size_t>(r.count) > reference.size()) {
      throw std::invalid_argument(fmt::format("figures: range {}+{} is outside a block of {}",
                                              r.first, r.count, reference.size()));
    }
    for (int i = r.first; i < r.first + r.count; ++i) sum += reference[static_cast<std::size_t>(i)];
    n += static_cast<std::size_t>(r.count);
  }
  Error e;
  e.samples = n;
  if (n == 0) {
    e.prd = e.prdn = e.snrDb = e.largest = nan;
    return e;
  }
  const double mean = sum / static_cast<double>(n);
  double energy = 0;
  double centred = 0;
  double error = 0;
  bool anyNan = false;
  for (const auto& r : ranges) {
    for (int i = r.first; i < r.first + r.count; ++i) {
      const double x = reference[static_cast<std::size_t>(i)];
      const double d = x - rebuilt[static_cast<std::size_t>(i)];
      energy += x * x;
      centred += (x - mean) * (x - mean);
      error += d * d;
      anyNan = anyNan || std::isnan(d);
      e.largest = std::max(e.largest, std::fabs(d));
    }
  }
  e.energy = energy;
  e.centred = centred;
  e.errorSum = error;
  // IEEE division gives the stated inf and NaN cases by itself.
  e.prd = 100.0 * std::sqrt(error / energy);
  e.prdn = 100.0 * std::sqrt(error / centred);
  e.snrDb = 10.0 * std::log10(centred / error);
  if (anyNan) e.largest = nan;  // std::max would drop it
  return e;
}

}  // namespace

Error compare(std::span<const double> reference, std::span<const double> rebuilt,
              std::span<const sample_range::Range> ranges) {
  double sum = 0;
  return compareSummed(reference, rebuilt, ranges, sum);
}

Error combine(std::span<const Error> parts) {
  Error e;
  bool anyNan = false;
  for (const Error& p : parts) {
    if (p.samples == 0) continue;
    e.samples += p.samples;
    e.energy += p.energy;
    e.centred += p.centred;
    e.errorSum += p.errorSum;
    anyNan = anyNan || std::isnan(p.largest);
    e.largest = std::max(e.largest, p.largest);
  }
  if (e.samples == 0) {
    e.prd = e.prdn = e.snrDb = e.largest = nan;
    return e;
  }
  e.prd = 100.0 * std::sqrt(e.errorSum / e.energy);
  e.prdn = 100.0 * std::sqrt(e.errorSum / e.centred);
  e.snrDb = 10.0 * std::log10(e.centred / e.errorSum);
  if (anyNan) e.largest = nan;
  return e;
}

namespace {

// A part's sums and its reference's plain sum `total` added to `sums`.
void merge(Running& sums, const Error& part, double total) {
  if (part.samples == 0) return;
  const auto n = static_cast<double>(part.samples);
  const double mean = total / n;
  const auto before = static_cast<double>(sums.samples);
  const double shift = mean - sums.mean;
  const double all = before + n;
  sums.centred += part.centred + shift * shift * before * n / all;
  sums.mean += shift * n / all;
  sums.samples += part.samples;
  sums.energy += part.energy;
  sums.errorSum += part.errorSum;
  sums.anyNan = sums.anyNan || std::isnan(part.largest);
  sums.largest = std::max(sums.largest, part.largest);
}

}  // namespace

void add(Running& sums, std::span<const double> reference, std::span<const double> rebuilt,
         std::span<const sample_range::Range> ranges) {
  double total = 0;
  const Error part = compareSummed(reference, rebuilt, ranges, total);
  merge(sums, part, total);
}

Error figuresOf(const Running& sums) {
  Error e;
  e.samples = sums.samples;
  if (sums.samples == 0) {
    e.prd = e.prdn = e.snrDb = e.largest = nan;
    return e;
  }
  e.energy = sums.energy;
  e.centred = sums.centred;
  e.errorSum = sums.errorSum;
  e.prd = 100.0 * std::sqrt(e.errorSum / e.energy);
  e.prdn = 100.0 * std::sqrt(e.errorSum / e.centred);
  e.snrDb = 10.0 * std::log10(e.centred / e.errorSum);
  e.largest = sums.anyNan ? nan : sums.largest;
  return e;
}

Error compare(std::span<const double> reference, std::span<const double> rebuilt) {
  const sample_range::Range all{0, static_cast<int>(reference.size())};
  return compare(reference, rebuilt, std::span(&all, 1));
}

BlockError compareBlock(std::span<const double> reference, std::span<const double> rebuilt,
                        std::span<const sample_range::Range> span) {
  return {compare(reference, rebuilt, span), compare(reference, rebuilt)};
}

namespace {

// Four pairs side by side, one a lane; a lane's every operation is compare's on that
// pair, in its order. A sample outside a pair's set adds +0.0 to each of its sums (the
// sums start at +0.0, so that changes no bit of them) and 0 to its largest error.
using Lanes = double __attribute__((vector_size(32)));
using Bits = int64_t __attribute__((vector_size(32)));
constexpr std::size_t lanes = 4;

[[gnu::always_inline]] inline Lanes only(Lanes v, Bits in) {
  return reinterpret_cast<Lanes>(reinterpret_cast<Bits>(v) & in);
}

// A lane's sums, one add each a sample. A NaN difference makes the error sum NaN (it sums
// squares, never -inf), so that sum tells of one.
struct LaneSums {
  Lanes energy{};
  Lanes centred{};
  Lanes error{};
  Lanes largest{};

  template <bool Masked>
  [[gnu::always_inline]] void take(Lanes x, Lanes d, Lanes mean, Bits in) {
    constexpr int64_t magnitude = 0x7FFFFFFFFFFFFFFF;  // fabs: the sign bit cleared
    const Lanes c = x - mean;
    if constexpr (Masked) {
      energy += only(x * x, in);
      centred += only(c * c, in);
      error += only(d * d, in);
      const Lanes size = only(d, in & magnitude);
      largest = largest < size ? size : largest;  // std::max: a NaN keeps the largest
    } else {
      energy += x * x;
      centred += c * c;
      error += d * d;
      const Lanes size = only(d, Bits{} + magnitude);
      largest = largest < size ? size : largest;
    }
  }
};

Error figuresOf(std::size_t n, const LaneSums& s, std::size_t lane) {
  Error e;
  e.samples = n;
  if (n == 0) {
    e.prd = e.prdn = e.snrDb = e.largest = nan;
    return e;
  }
  e.energy = s.energy[lane];
  e.centred = s.centred[lane];
  e.errorSum = s.error[lane];
  e.largest = std::isnan(e.errorSum) ? nan : s.largest[lane];
  e.prd = 100.0 * std::sqrt(e.errorSum / e.energy);
  e.prdn = 100.0 * std::sqrt(e.errorSum / e.centred);
  e.snrDb = 10.0 * std::log10(e.centred / e.errorSum);
  return e;
}

// The lanes' masks from plain words.
[[gnu::always_inline]] inline Bits bits(const std::array<int64_t, lanes>& m) {
  return Bits{m[0], m[1], m[2], m[3]};
}

// Sample i of each lane's signal.
[[gnu::always_inline]] inline Lanes at(const double* const* v, std::size_t i) {
  return Lanes{v[0][i], v[1][i], v[2][i], v[3][i]};
}

// The ends of `ranges` added to `cuts`, the places where a lane's membership changes.
void addRangeEnds(std::vector<std::size_t>& cuts, std::span<const sample_range::Range> ranges) {
  for (const auto& r : ranges) {
    cuts.push_back(static_cast<std::size_t>(r.first));
    cuts.push_back(static_cast<std::size_t>(r.first) + static_cast<std::size_t>(r.count));
  }
}

// The cuts in order, each once: the stretches' ends.
void sortCuts(std::vector<std::size_t>& cuts) {
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
}

// Up to four pairs of `length` samples; `span` ascending ranges inside them.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void compareFour(std::span<const Pair> pairs, std::size_t length,
                 std::span<const sample_range::Range> span, std::span<BlockError> out) {
  const double* x[lanes] = {};
  const double* y[lanes] = {};
  std::array<std::size_t, lanes> first{};
  for (std::size_t j = 0; j < lanes; ++j) {
    const Pair& p = pairs[std::min(j, pairs.size() - 1)];  // spare lanes repeat the last
    x[j] = p.reference.data();
    y[j] = p.rebuilt.data();
    first[j] = static_cast<std::size_t>(p.first);
  }
  // Stretches of samples over which every lane's membership stays the same: the pairs'
  // first samples and the span's ends cut the block.
  std::vector<std::size_t> cuts = {0, length};
  for (const std::size_t f : first) cuts.push_back(std::min(f, length));
  addRangeEnds(cuts, span);
  sortCuts(cuts);
  // The lanes' masks as plain words: a vector of lanes would not get their alignment.
  struct Stretch {
    std::size_t begin;
    std::size_t end;
    std::array<int64_t, lanes> whole;
    std::array<int64_t, lanes> span;
  };
  std::vector<Stretch> stretches;
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    const std::size_t b = cuts[c];
    Stretch stretch{b, cuts[c + 1], {}, {}};
    const bool inside = std::any_of(span.begin(), span.end(), [&](const sample_range::Range& r) {
      const auto from = static_cast<std::size_t>(r.first);
      return from <= b && b < from + static_cast<std::size_t>(r.count);
    });
    for (std::size_t j = 0; j < lanes; ++j) {
      stretch.whole[j] = b >= first[j] ? -1 : 0;
      stretch.span[j] = inside ? stretch.whole[j] : 0;
    }
    stretches.push_back(stretch);
  }

  std::array<std::size_t, lanes> nWhole{};
  std::array<std::size_t, lanes> nSpan{};
  Lanes sumWhole{};
  Lanes sumSpan{};
  for (const Stretch& s : stretches) {
    const Bits inWhole = bits(s.whole);
    const Bits inSpanToo = bits(s.span);
    for (std::size_t i = s.begin; i < s.end; ++i) {
      const Lanes v = at(x, i);
      sumWhole += only(v, inWhole);
      sumSpan += only(v, inSpanToo);
    }
    for (std::size_t j = 0; j < lanes; ++j) {
      nWhole[j] += s.whole[j] != 0 ? s.end - s.begin : 0;
      nSpan[j] += s.span[j] != 0 ? s.end - s.begin : 0;
    }
  }
  Lanes meanWhole{};
  Lanes meanSpan{};
  for (std::size_t j = 0; j < lanes; ++j) {
    meanWhole[j] = sumWhole[j] / static_cast<double>(nWhole[j]);
    meanSpan[j] = sumSpan[j] / static_cast<double>(nSpan[j]);
  }
  LaneSums whole;
  LaneSums inSpan;
  // The stretch's samples into the sums, masked or, every lane in, not.
  const auto pass = [&]<bool Masked>(const Stretch& s, std::bool_constant<Masked>) {
    const Bits inWhole = bits(s.whole);
    const Bits inSpanToo = bits(s.span);
    for (std::size_t i = s.begin; i < s.end; ++i) {
      const Lanes v = at(x, i);
      const Lanes d = v - at(y, i);
      whole.template take<Masked>(v, d, meanWhole, inWhole);
      inSpan.template take<Masked>(v, d, meanSpan, inSpanToo);
    }
  };
  const auto in = [](int64_t m) { return m != 0; };
  for (const Stretch& s : stretches) {
    if (std::all_of(s.whole.begin(), s.whole.end(), in) &&
        std::all_of(s.span.begin(), s.span.end(), in))
      pass(s, std::false_type{});
    else
      pass(s, std::true_type{});
  }
  for (std::size_t j = 0; j < pairs.size(); ++j)
    out[j] = {figuresOf(nSpan[j], inSpan, j), figuresOf(nWhole[j], whole, j)};
}

// The signals a group of additions reads, at most four, each once: sample i of all of them
// is gathered once and each lane picks its reference and rebuilt sample from it.
constexpr std::size_t mostSignals = 4;
constexpr std::size_t mostLanes = 3 * lanes;  // more sums would not stay in registers

struct Group {
  std::array<const double*, mostSignals> signals{};
  std::size_t count = 0;                       // signals
  std::array<int64_t, mostLanes> reference{};  // each lane's signals
  std::array<int64_t, mostLanes> rebuilt{};

  // The signal's place, added when new; -1 when the group is full.
  int64_t place(const double* signal) {
    for (std::size_t k = 0; k < count; ++k)
      if (signals[k] == signal) return static_cast<int64_t>(k);
    if (count == mostSignals) return -1;
    signals[count] = signal;
    return static_cast<int64_t>(count++);
  }
};

// The lanes picked from a row by `pick` (a 32-bit word's index, two a lane): one
// permutation of words, where picking doubles by 64-bit indices is rebuilt each time.
using Words = int32_t __attribute__((vector_size(32)));
using Singles = float __attribute__((vector_size(32)));
[[gnu::always_inline]] inline Lanes pickOf(Lanes all, Words pick) {
#if defined(__GNUC__) && !defined(__clang__)
  return reinterpret_cast<Lanes>(__builtin_shuffle(reinterpret_cast<Singles>(all), pick));
#else  // clang has no shuffle by a variable: the same, lane by lane
  Lanes out{};
  for (std::size_t k = 0; k < lanes; ++k) out[k] = all[pick[2 * k] / 2];
  return out;
#endif
}

// Sample i of the group's signals side by side.
[[gnu::always_inline]] inline Lanes row(const std::array<const double*, mostSignals>& s,
                                        std::size_t i) {
  return Lanes{s[0][i], s[1][i], s[2][i], s[3][i]};
}

// A group's additions over samples of `length`, one a lane in V vectors of four, each
// lane's operations compareSummed's on its own ranges, in its order. More lanes a pass
// give more sums that do not wait on each other (one lane's sums are chains).
template <std::size_t V>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void addLanes(std::span<Running> sums, std::span<const Addition> additions, const Group& group,
              std::size_t length) {
  constexpr std::size_t width = V * lanes;
  std::array<std::span<const sample_range::Range>, width> ranges{};
  std::array<Words, V> pickX{};
  std::array<Words, V> pickY{};
  for (std::size_t j = 0; j < width; ++j) {
    const std::size_t a = std::min(j, additions.size() - 1);  // spares repeat the last
    ranges[j] = additions[a].ranges;
    const std::size_t word = 2 * (j % lanes);
    pickX[j / lanes][word] = static_cast<int32_t>(2 * group.reference[a]);
    pickX[j / lanes][word + 1] = static_cast<int32_t>(2 * group.reference[a] + 1);
    pickY[j / lanes][word] = static_cast<int32_t>(2 * group.rebuilt[a]);
    pickY[j / lanes][word + 1] = static_cast<int32_t>(2 * group.rebuilt[a] + 1);
  }
  std::array<const double*, mostSignals> signals = group.signals;
  for (std::size_t k = group.count; k < mostSignals; ++k) signals[k] = signals[0];
  // Stretches over which every lane's membership stays the same: its ranges' ends cut.
  std::vector<std::size_t> cuts = {0, length};
  for (const auto& lane : ranges) addRangeEnds(cuts, lane);
  sortCuts(cuts);
  struct Stretch {
    std::size_t begin;
    std::size_t end;
    std::array<int64_t, width> in;
    bool full;  // every lane in
  };
  std::vector<Stretch> stretches;
  std::array<std::size_t, width> next{};  // each lane's first range not yet passed
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    Stretch stretch{cuts[c], cuts[c + 1], {}, false};
    for (std::size_t j = 0; j < width; ++j) {
      const auto& lane = ranges[j];
      while (next[j] < lane.size() && static_cast<std::size_t>(lane[next[j]].first) +
                                              static_cast<std::size_t>(lane[next[j]].count) <=
                                          stretch.begin)
        ++next[j];
      const bool inside =
          next[j] < lane.size() && static_cast<std::size_t>(lane[next[j]].first) <= stretch.begin;
      stretch.in[j] = inside ? -1 : 0;
    }
    stretch.full = std::all_of(stretch.in.begin(), stretch.in.end(), [](int64_t m) { return m; });
    if (std::any_of(stretch.in.begin(), stretch.in.end(), [](int64_t m) { return m != 0; }))
      stretches.push_back(stretch);
  }
  // A stretch's masks as vectors, into `in`: a lambda giving a vector by value, called
  // from the AVX2 clone where not inlined (-O0), would pass it by another convention.
  const auto masks = [](const Stretch& s, std::array<Bits, V>& in) {
    for (std::size_t v = 0; v < V; ++v)
      for (std::size_t k = 0; k < lanes; ++k) in[v][k] = s.in[lanes * v + k];
  };

  std::array<std::size_t, width> n{};
  std::array<Lanes, V> total{};
  for (const Stretch& s : stretches) {
    std::array<Bits, V> in;
    masks(s, in);
    for (std::size_t i = s.begin; i < s.end; ++i) {
      const Lanes all = row(signals, i);
#pragma GCC unroll 4
      for (std::size_t v = 0; v < V; ++v) total[v] += only(pickOf(all, pickX[v]), in[v]);
    }
    for (std::size_t j = 0; j < width; ++j) n[j] += s.in[j] != 0 ? s.end - s.begin : 0;
  }
  std::array<Lanes, V> mean{};
  for (std::size_t j = 0; j < width; ++j) {
    const double t = total[j / lanes][j % lanes];
    mean[j / lanes][j % lanes] = n[j] == 0 ? 0.0 : t / static_cast<double>(n[j]);
  }
  std::array<LaneSums, V> found;
  // The stretch's samples into the sums, masked or, every lane in, not.
  const auto pass = [&]<bool Masked>(const Stretch& s, std::bool_constant<Masked>) {
    std::array<Bits, V> in;
    masks(s, in);
    for (std::size_t i = s.begin; i < s.end; ++i) {
      const Lanes all = row(signals, i);
#pragma GCC unroll 4
      for (std::size_t v = 0; v < V; ++v) {
        const Lanes x = pickOf(all, pickX[v]);
        found[v].template take<Masked>(x, x - pickOf(all, pickY[v]), mean[v], in[v]);
      }
    }
  };
  for (const Stretch& s : stretches) {
    if (s.full)
      pass(s, std::false_type{});
    else
      pass(s, std::true_type{});
  }
  for (std::size_t j = 0; j < additions.size(); ++j) {
    const LaneSums& f = found[j / lanes];
    const std::size_t l = j % lanes;
    Error e;
    e.samples = n[j];
    e.energy = f.energy[l];
    e.centred = f.centred[l];
    e.errorSum = f.error[l];
    e.largest = std::isnan(e.errorSum) ? nan : f.largest[l];
    merge(sums[j], e, total[j / lanes][l]);
  }
}

}  // namespace

void compareBlocks(std::span<const Pair> pairs, std::span<const sample_range::Range> span,
                   std::span<BlockError> out) {
  if (out.size() != pairs.size()) {
    throw std::invalid_argument(
        fmt::format("figures: {} pairs, {} places for their figures", pairs.size(), out.size()));
  }
  if (pairs.empty()) return;
  const std::size_t length = pairs[0].reference.size();
  for (const Pair& p : pairs) {
    checkLengths(p.reference, p.rebuilt);
    if (p.reference.size() != length || p.first < 0) {
      throw std::invalid_argument("figures: the pairs of one pass must be of one length");
    }
  }
  // Ascending ranges: the span's index order is compare's range order.
  int end = 0;
  for (const auto& r : span) {
    if (r.first < end || r.count < 0 ||
        static_cast<std::size_t>(r.first) + static_cast<std::size_t>(r.count) > length) {
      throw std::invalid_argument(
          fmt::format("figures: range {}+{} is outside a block of {} or not after the one before",
                      r.first, r.count, length));
    }
    end = r.first + r.count;
  }
  for (std::size_t j = 0; j < pairs.size(); j += lanes) {
    const std::size_t n = std::min(lanes, pairs.size() - j);
    compareFour(pairs.subspan(j, n), length, span, out.subspan(j, n));
  }
}

Costs costs(std::size_t samplesSent, const wire::Reply& reply) {
  if (reply.coefficients.size() != static_cast<std::size_t>(wire::coefficientCount)) {
    throw std::invalid_argument(fmt::format("figures: a decoded reply has {} coefficients, not {}",
                                            reply.coefficients.size(), wire::coefficientCount));
  }
  Costs c;
  c.requestBytes = wire::requestLength(samplesSent);
  c.replyBytes = wire::replyLength(reply.values);
  c.ratio = static_cast<double>(c.requestBytes) / static_cast<double>(c.replyBytes);
  c.valuesSent = reply.values;
  c.zerosPerLevel = report::zerosPerLevel(reply);
  return c;
}

void addEach(std::span<Running> sums, std::span<const Addition> additions) {
  if (sums.size() != additions.size()) {
    throw std::invalid_argument(
        fmt::format("figures: {} additions, {} running sums", additions.size(), sums.size()));
  }
  if (additions.empty()) return;
  const std::size_t length = additions[0].reference.size();
  for (const Addition& a : additions) {
    checkLengths(a.reference, a.rebuilt);
    if (a.reference.size() != length)
      throw std::invalid_argument("figures: the additions of one pass must be of one length");
    int end = 0;
    for (const auto& r : a.ranges) {
      if (r.first < end || r.count < 0 ||
          static_cast<std::size_t>(r.first) + static_cast<std::size_t>(r.count) > length) {
        throw std::invalid_argument(
            fmt::format("figures: range {}+{} is outside {} samples or not after the one before",
                        r.first, r.count, length));
      }
      end = r.first + r.count;
    }
  }
  // Additions in order, a group while their signals fit side by side.
  for (std::size_t j = 0; j < additions.size();) {
    Group group;
    std::size_t n = 0;
    for (; j + n < additions.size() && n < mostLanes; ++n) {
      Group wider = group;
      const int64_t x = wider.place(additions[j + n].reference.data());
      const int64_t y = x < 0 ? -1 : wider.place(additions[j + n].rebuilt.data());
      if (y < 0) break;
      wider.reference[n] = x;
      wider.rebuilt[n] = y;
      group = wider;
    }
    const auto sumsOf = sums.subspan(j, n);
    const auto of = additions.subspan(j, n);
    if (n > 2 * lanes)
      addLanes<3>(sumsOf, of, group, length);
    else if (n > lanes)
      addLanes<2>(sumsOf, of, group, length);
    else
      addLanes<1>(sumsOf, of, group, length);
    j += n;
  }
}

}  // namespace figures
