#include "figures.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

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

  // The reference's sums of sample x.
  template <bool Masked>
  [[gnu::always_inline]] void takeOwn(Lanes x, Lanes mean, Bits in) {
    const Lanes c = x - mean;
    if constexpr (Masked) {
      energy += only(x * x, in);
      centred += only(c * c, in);
    } else {
      energy += x * x;
      centred += c * c;
    }
  }
  // The error sums of a difference d.
  template <bool Masked>
  [[gnu::always_inline]] void takeError(Lanes d, Bits in) {
    constexpr int64_t magnitude = 0x7FFFFFFFFFFFFFFF;  // fabs: the sign bit cleared
    if constexpr (Masked) {
      error += only(d * d, in);
      const Lanes size = only(d, in & magnitude);
      largest = largest < size ? size : largest;  // std::max: a NaN keeps the largest
    } else {
      error += d * d;
      const Lanes size = only(d, Bits{} + magnitude);
      largest = largest < size ? size : largest;
    }
  }
  template <bool Masked>
  [[gnu::always_inline]] void take(Lanes x, Lanes d, Lanes mean, Bits in) {
    takeOwn<Masked>(x, mean, in);
    takeError<Masked>(d, in);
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

// Additions taken together share sums: a reference's total, energy and centred sum depend
// only on that signal and its ranges, the error sums on the pair and the ranges. Each such
// chain is summed once, in a lane of its own, and handed to every addition that asks for it.
constexpr std::size_t mostSignals = 4;
constexpr std::size_t mostOwnVectors = 2;   // the references' chains
constexpr std::size_t mostPairVectors = 3;  // the pairs' chains; more would not stay in registers
constexpr std::size_t mostOwn = mostOwnVectors * lanes;
constexpr std::size_t mostPairs = mostPairVectors * lanes;

using Ranges = std::span<const sample_range::Range>;

bool sameRanges(Ranges a, Ranges b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const sample_range::Range& p, const sample_range::Range& q) {
                      return p.first == q.first && p.count == q.count;
                    });
}

// One chain of sums: a reference signal over its ranges, or (with a rebuilt one) a pair.
struct Chain {
  std::size_t reference = 0;  // places in the group's signals
  std::size_t rebuilt = 0;
  Ranges ranges;
};

// Additions that fit side by side: their signals, their distinct chains and which of them
// each addition takes.
struct Group {
  std::array<const double*, mostSignals> signals{};
  std::size_t signalCount = 0;
  std::array<Chain, mostOwn> own{};
  std::size_t ownCount = 0;
  std::array<Chain, mostPairs> pairs{};
  std::size_t pairCount = 0;
  std::array<std::size_t, mostPairs> ownOf{};  // an addition's chains
  std::array<std::size_t, mostPairs> pairOf{};
  std::size_t additions = 0;

  // Adds `a`, false (the group unchanged) when it does not fit.
  bool take(const Addition& a) {
    if (additions == mostPairs) return false;
    const std::size_t x = place(a.reference.data());
    const std::size_t y = a.rebuilt.data() == a.reference.data()
                              ? x
                              : place(a.rebuilt.data(), x == signalCount ? 1 : 0);
    const std::size_t added = (x == signalCount ? 1 : 0) + (y >= signalCount && y != x ? 1 : 0);
    if (signalCount + added > mostSignals) return false;
    const Chain ownChain{x, x, a.ranges};
    const Chain pairChain{x, y, a.ranges};
    const std::size_t o = chainOf(own, ownCount, ownChain, false);
    const std::size_t p = chainOf(pairs, pairCount, pairChain, true);
    if ((o == ownCount && ownCount == mostOwn) || (p == pairCount && pairCount == mostPairs))
      return false;
    if (x == signalCount) signals[signalCount++] = a.reference.data();
    if (y == signalCount) signals[signalCount++] = a.rebuilt.data();
    if (o == ownCount) own[ownCount++] = ownChain;
    if (p == pairCount) pairs[pairCount++] = pairChain;
    ownOf[additions] = o;
    pairOf[additions] = p;
    ++additions;
    return true;
  }

 private:
  // The signal's place, or where it would go (`ahead` places after the last when others
  // go first).
  std::size_t place(const double* signal, std::size_t ahead = 0) const {
    for (std::size_t k = 0; k < signalCount; ++k)
      if (signals[k] == signal) return k;
    return signalCount + ahead;
  }
  // The chain's place, or `count` when new.
  template <std::size_t N>
  static std::size_t chainOf(const std::array<Chain, N>& chains, std::size_t count, const Chain& c,
                             bool pair) {
    for (std::size_t k = 0; k < count; ++k) {
      const Chain& h = chains[k];
      if (h.reference == c.reference && (!pair || h.rebuilt == c.rebuilt) &&
          sameRanges(h.ranges, c.ranges))
        return k;
    }
    return count;
  }
};

// Where a vector's lanes take sample i from: each lane from from[0], or from from[k] where
// pick[k-1] has it. Broadcast loads and blends, where a row gathered and permuted per lane
// costs a shuffle a vector.
template <std::size_t S>
struct Sources {
  std::array<const double*, S> from{};
  std::array<Bits, S - 1> pick{};
};

[[gnu::always_inline]] inline Lanes choose(Bits m, Lanes yes, Lanes no) {
#if defined(__GNUC__) && !defined(__clang__)
  return m != 0 ? yes : no;  // a blend, where the bitwise choice takes three operations
#else
  return reinterpret_cast<Lanes>((reinterpret_cast<Bits>(yes) & m) |
                                 (reinterpret_cast<Bits>(no) & ~m));
#endif
}

template <std::size_t S>
[[gnu::always_inline]] inline Lanes sampleOf(const Sources<S>& s, std::size_t i) {
  const double a = s.from[0][i];
  Lanes v = {a, a, a, a};
  for (std::size_t k = 1; k < S; ++k) {
    const double b = s.from[k][i];
    const Lanes w = reinterpret_cast<Lanes>(Bits{} + std::bit_cast<int64_t>(b));
    v = choose(s.pick[k - 1], w, v);
  }
  return v;
}

// The sources of four lanes reading signals `place`; false when they need more than S.
template <std::size_t S>
bool sourcesOf(const std::array<const double*, mostSignals>& signals,
               const std::array<std::size_t, lanes>& place, Sources<S>& out) {
  std::array<std::size_t, S> distinct{};
  std::size_t count = 0;
  for (const std::size_t p : place) {
    if (std::find(distinct.begin(), distinct.begin() + static_cast<std::ptrdiff_t>(count), p) !=
        distinct.begin() + static_cast<std::ptrdiff_t>(count))
      continue;
    if (count == S) return false;
    distinct[count++] = p;
  }
  for (std::size_t k = 0; k < S; ++k) out.from[k] = signals[distinct[k < count ? k : 0]];
  for (std::size_t k = 1; k < S; ++k)
    for (std::size_t l = 0; l < lanes; ++l)
      out.pick[k - 1][l] = k < count && place[l] == distinct[k] ? -1 : 0;
  return true;
}

// Which lanes of `chains` (spares repeating the last) take the samples from `begin` on,
// `next` each lane's first range not yet passed.
template <std::size_t W>
void membership(std::span<const Chain> chains, std::size_t begin, std::array<std::size_t, W>& next,
                std::array<int64_t, W>& in) {
  for (std::size_t j = 0; j < W; ++j) {
    const Ranges lane = chains[std::min(j, chains.size() - 1)].ranges;
    const auto endOf = [&](std::size_t k) {
      return static_cast<std::size_t>(lane[k].first) + static_cast<std::size_t>(lane[k].count);
    };
    while (next[j] < lane.size() && endOf(next[j]) <= begin) ++next[j];
    in[j] =
        next[j] < lane.size() && static_cast<std::size_t>(lane[next[j]].first) <= begin ? -1 : 0;
  }
}

// Plain masks as vectors, forced inline: no call passes a vector.
template <std::size_t V, std::size_t W>
[[gnu::always_inline]] inline std::array<Bits, V> masks(const std::array<int64_t, W>& plain) {
  std::array<Bits, V> in{};
  for (std::size_t v = 0; v < V; ++v) {
    const int64_t* m = plain.data() + lanes * v;
    in[v] = Bits{m[0], m[1], m[2], m[3]};
  }
  return in;
}

// A group's chains over samples of `length`: O vectors of reference chains, P of pairs'
// chains, S sources a vector. Each lane's operations are compareSummed's on its chain, in
// its order: the first pass the totals, error sums and largest errors, which need no mean,
// the second the energies and centred sums.
template <std::size_t O, std::size_t P, std::size_t S, bool Shared>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void addChains(std::span<Running> sums, const Group& group, std::size_t length,
               const std::array<Sources<S>, O>& ownX, const std::array<Sources<S>, P>& pairX,
               const std::array<Sources<S>, P>& pairY) {
  constexpr std::size_t ownWidth = O * lanes;
  constexpr std::size_t pairWidth = P * lanes;
  const std::span<const Chain> own(group.own.data(), group.ownCount);
  const std::span<const Chain> pairs(group.pairs.data(), group.pairCount);
  // Stretches over which every lane's membership stays the same: the ranges' ends cut (a
  // pair's ranges are its reference chain's).
  std::vector<std::size_t> cuts = {0, length};
  for (const Chain& c : own) addRangeEnds(cuts, c.ranges);
  sortCuts(cuts);
  struct Stretch {
    std::size_t begin;
    std::size_t end;
    std::array<int64_t, ownWidth> own;
    std::array<int64_t, pairWidth> pair;
    bool fullOwn;  // every reference lane in
    bool full;     // and every pair's
  };
  std::vector<Stretch> stretches;
  std::array<std::size_t, ownWidth> nextOwn{};
  std::array<std::size_t, pairWidth> nextPair{};
  const auto set = [](int64_t m) { return m != 0; };
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    Stretch s{cuts[c], cuts[c + 1], {}, {}, false, false};
    membership(own, s.begin, nextOwn, s.own);
    membership(pairs, s.begin, nextPair, s.pair);
    s.fullOwn = std::all_of(s.own.begin(), s.own.end(), set);
    s.full = s.fullOwn && std::all_of(s.pair.begin(), s.pair.end(), set);
    if (std::any_of(s.own.begin(), s.own.end(), set)) stretches.push_back(s);
  }

  std::array<std::size_t, ownWidth> n{};
  std::array<Lanes, O> total{};
  std::array<LaneSums, P> found;
  const auto first = [&]<bool Masked>(const Stretch& s, std::bool_constant<Masked>)
      __attribute__((always_inline)) {
    const auto inOwn = masks<O>(s.own);
    const auto inPair = masks<P>(s.pair);
    for (std::size_t i = s.begin; i < s.end; ++i) {
      std::array<Lanes, O> xs;
#pragma GCC unroll 4
      for (std::size_t v = 0; v < O; ++v) {
        xs[v] = sampleOf(ownX[v], i);
        total[v] += Masked ? only(xs[v], inOwn[v]) : xs[v];
      }
#pragma GCC unroll 4
      for (std::size_t v = 0; v < P; ++v) {
        const Lanes x = Shared && v < O ? xs[std::min(v, O - 1)] : sampleOf(pairX[v], i);
        found[v].template takeError<Masked>(x - sampleOf(pairY[v], i), inPair[v]);
      }
    }
  };
  for (const Stretch& s : stretches) {
    if (s.full)
      first(s, std::false_type{});
    else
      first(s, std::true_type{});
    for (std::size_t j = 0; j < ownWidth; ++j) n[j] += s.own[j] != 0 ? s.end - s.begin : 0;
  }
  std::array<Lanes, O> mean{};
  for (std::size_t j = 0; j < ownWidth; ++j) {
    const double t = total[j / lanes][j % lanes];
    mean[j / lanes][j % lanes] = n[j] == 0 ? 0.0 : t / static_cast<double>(n[j]);
  }
  std::array<LaneSums, O> centred;
  const auto second = [&]<bool Masked>(const Stretch& s, std::bool_constant<Masked>)
      __attribute__((always_inline)) {
    const auto inOwn = masks<O>(s.own);
    for (std::size_t i = s.begin; i < s.end; ++i) {
#pragma GCC unroll 4
      for (std::size_t v = 0; v < O; ++v)
        centred[v].template takeOwn<Masked>(sampleOf(ownX[v], i), mean[v], inOwn[v]);
    }
  };
  for (const Stretch& s : stretches) {
    if (s.fullOwn)
      second(s, std::false_type{});
    else
      second(s, std::true_type{});
  }
  for (std::size_t j = 0; j < group.additions; ++j) {
    const std::size_t o = group.ownOf[j];
    const std::size_t p = group.pairOf[j];
    const LaneSums& fo = centred[o / lanes];
    const LaneSums& fp = found[p / lanes];
    Error e;
    e.samples = n[o];
    e.energy = fo.energy[o % lanes];
    e.centred = fo.centred[o % lanes];
    e.errorSum = fp.error[p % lanes];
    e.largest = std::isnan(e.errorSum) ? nan : fp.largest[p % lanes];
    merge(sums[j], e, total[o / lanes][o % lanes]);
  }
}

// The chains in lane order: references by signal, pairs by their signals, so that a
// vector's lanes read few signals.
void layOut(Group& g) {
  std::array<std::size_t, mostOwn> ownOrder{};
  std::array<std::size_t, mostPairs> pairOrder{};
  const auto order = [](auto& chains, std::size_t count, auto& at) {
    std::iota(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(count), std::size_t{0});
    std::stable_sort(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(count),
                     [&](std::size_t a, std::size_t b) {
                       return std::pair(chains[a].reference, chains[a].rebuilt) <
                              std::pair(chains[b].reference, chains[b].rebuilt);
                     });
    auto sorted = chains;
    std::array<std::size_t, std::tuple_size_v<std::remove_reference_t<decltype(at)>>> laneOf{};
    for (std::size_t k = 0; k < count; ++k) {
      sorted[k] = chains[at[k]];
      laneOf[at[k]] = k;
    }
    chains = sorted;
    return laneOf;
  };
  const auto ownLane = order(g.own, g.ownCount, ownOrder);
  const auto pairLane = order(g.pairs, g.pairCount, pairOrder);
  for (std::size_t j = 0; j < g.additions; ++j) {
    g.ownOf[j] = ownLane[g.ownOf[j]];
    g.pairOf[j] = pairLane[g.pairOf[j]];
  }
}

// The signal places of vector v's lanes of `chains`, spares repeating the last.
template <typename Field>
std::array<std::size_t, lanes> placesOf(std::span<const Chain> chains, std::size_t v, Field field) {
  std::array<std::size_t, lanes> at{};
  for (std::size_t k = 0; k < lanes; ++k)
    at[k] = chains[std::min(lanes * v + k, chains.size() - 1)].*field;
  return at;
}

// A group's chains with O and P vectors: with two sources a vector where they do, else four.
template <std::size_t O, std::size_t P>
void addGroup(std::span<Running> sums, const Group& group, std::size_t length) {
  const std::span<const Chain> own(group.own.data(), group.ownCount);
  const std::span<const Chain> pairs(group.pairs.data(), group.pairCount);
  const auto run = [&]<std::size_t S>(std::integral_constant<std::size_t, S>) {
    std::array<Sources<S>, O> ownX;
    std::array<Sources<S>, P> pairX;
    std::array<Sources<S>, P> pairY;
    bool fits = true;
    for (std::size_t v = 0; v < O; ++v)
      fits = fits && sourcesOf(group.signals, placesOf(own, v, &Chain::reference), ownX[v]);
    for (std::size_t v = 0; v < P; ++v) {
      fits = fits && sourcesOf(group.signals, placesOf(pairs, v, &Chain::reference), pairX[v]);
      fits = fits && sourcesOf(group.signals, placesOf(pairs, v, &Chain::rebuilt), pairY[v]);
    }
    if (!fits) return false;
    // Pairs laid out by reference often read their first vectors as the references do.
    bool shared = P >= O;
    for (std::size_t v = 0; shared && v < std::min(O, P); ++v) {
      shared = ownX[v].from == pairX[v].from;
      for (std::size_t k = 0; shared && k + 1 < S; ++k)
        for (std::size_t l = 0; l < lanes; ++l)
          shared = shared && ownX[v].pick[k][l] == pairX[v].pick[k][l];
    }
    if (shared)
      addChains<O, P, S, true>(sums, group, length, ownX, pairX, pairY);
    else
      addChains<O, P, S, false>(sums, group, length, ownX, pairX, pairY);
    return true;
  };
  if (!run(std::integral_constant<std::size_t, 2>{})) run(std::integral_constant<std::size_t, 4>{});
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
  // Additions in order, a group while their signals and chains fit side by side.
  for (std::size_t j = 0; j < additions.size();) {
    Group group;
    while (j + group.additions < additions.size() && group.take(additions[j + group.additions])) {
    }
    layOut(group);
    const auto of = sums.subspan(j, group.additions);
    const bool twoOwn = group.ownCount > lanes;
    if (group.pairCount > 2 * lanes)
      twoOwn ? addGroup<2, 3>(of, group, length) : addGroup<1, 3>(of, group, length);
    else if (group.pairCount > lanes)
      twoOwn ? addGroup<2, 2>(of, group, length) : addGroup<1, 2>(of, group, length);
    else  // no more references than pairs
      addGroup<1, 1>(of, group, length);
    j += group.additions;
  }
}

}  // namespace figures
