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

// Sums side by side, one a lane; a lane's every operation is compareSummed's on its
// samples, in its order; a stretch of samples outside a lane's set leaves its sums as they
// were, as adding +0.0 (to sums that start at +0.0) and 0 to its largest error would.
using Lanes = double __attribute__((vector_size(32)));
using Bits = int64_t __attribute__((vector_size(32)));
constexpr std::size_t lanes = 4;

[[gnu::always_inline]] inline Lanes only(Lanes v, Bits in) {
  return reinterpret_cast<Lanes>(reinterpret_cast<Bits>(v) & in);
}

// `yes` in the lanes of m, `no` in the others.
[[gnu::always_inline]] inline Lanes choose(Bits m, Lanes yes, Lanes no) {
#if defined(__GNUC__) && !defined(__clang__)
  return m != 0 ? yes : no;  // a blend, where the bitwise choice takes three operations
#else
  return reinterpret_cast<Lanes>((reinterpret_cast<Bits>(yes) & m) |
                                 (reinterpret_cast<Bits>(no) & ~m));
#endif
}

// A lane's sums, one add each a sample. A NaN difference makes the error sum NaN (it sums
// squares, never -inf), so that sum tells of one.
struct LaneSums {
  Lanes energy{};
  Lanes centred{};
  Lanes error{};
  Lanes largest{};

  // The reference's sums of sample x.
  [[gnu::always_inline]] void takeOwn(Lanes x, Lanes mean) {
    const Lanes c = x - mean;
    energy += x * x;
    centred += c * c;
  }
  // The error sums of a difference d.
  [[gnu::always_inline]] void takeError(Lanes d) {
    constexpr int64_t magnitude = 0x7FFFFFFFFFFFFFFF;  // fabs: the sign bit cleared
    error += d * d;
    const Lanes size = only(d, Bits{} + magnitude);
    largest = largest < size ? size : largest;  // std::max: a NaN keeps the largest
  }
  // The sums of the lanes `in`, those of `before` in the others.
  [[gnu::always_inline]] void keepOnly(Bits in, const LaneSums& before) {
    energy = choose(in, energy, before.energy);
    centred = choose(in, centred, before.centred);
    error = choose(in, error, before.error);
    largest = choose(in, largest, before.largest);
  }
};

// The figures of a part's sums.
Error finished(Error e) {
  if (e.samples == 0) {
    Error none;
    none.prd = none.prdn = none.snrDb = none.largest = nan;
    return none;
  }
  e.prd = 100.0 * std::sqrt(e.errorSum / e.energy);
  e.prdn = 100.0 * std::sqrt(e.errorSum / e.centred);
  e.snrDb = 10.0 * std::log10(e.centred / e.errorSum);
  return e;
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

// An addition's sums over its samples and its reference's plain total.
struct Part {
  Error error;
  double total = 0;
};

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
  std::array<Bits, S - 1> pick{};
  std::array<const double*, S> from{};
  bool one = false;  // every lane reads from[0]
};

// x in every lane, as integers: GCC loads these with one broadcast, some doubles' with a
// load and a shuffle.
[[gnu::always_inline]] inline Lanes broadcast(double x) {
  return reinterpret_cast<Lanes>(Bits{} + std::bit_cast<int64_t>(x));
}

// Sample i for a vector's lanes; `one` (known when inlined) when they all read from[0].
template <std::size_t S>
[[gnu::always_inline]] inline Lanes sampleOf(const Sources<S>& s, std::size_t i, bool one) {
  Lanes v = broadcast(s.from[0][i]);
  if (one) return v;
  for (std::size_t k = 1; k < S; ++k) v = choose(s.pick[k - 1], broadcast(s.from[k][i]), v);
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
  out.one = count == 1;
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
template <std::size_t O, std::size_t P, std::size_t S, bool Shared, unsigned One>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void addChains(std::span<Part> parts, const Group& group, std::size_t length,
               const std::array<Sources<S>, O>& ownX, const std::array<Sources<S>, P>& pairX,
               const std::array<Sources<S>, P>& pairY) {
  constexpr std::size_t ownWidth = O * lanes;
  constexpr std::size_t pairWidth = P * lanes;
  // Vectors known to read one signal each skip their blends.
  const auto oneOwn = [](std::size_t v) { return (One >> v & 1U) != 0; };
  const auto onePairX = [](std::size_t v) { return (One >> (O + v) & 1U) != 0; };
  const auto onePairY = [](std::size_t v) { return (One >> (O + P + v) & 1U) != 0; };
  const std::span<const Chain> own(group.own.data(), group.ownCount);
  const std::span<const Chain> pairs(group.pairs.data(), group.pairCount);
  // Stretches over which every lane's membership stays the same: the ranges' ends cut (a
  // pair's ranges are its reference chain's).
  // Kept from call to call: a block's comparisons would allocate them each time.
  thread_local std::vector<std::size_t> cuts;
  cuts.assign({0, length});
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
  thread_local std::vector<Stretch> stretches;
  stretches.clear();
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
  // Every stretch runs every lane; the lanes a stretch leaves out get their sums back after
  // it, as though they had added +0.0 (which changes no bit of sums that start at +0.0).
  for (const Stretch& s : stretches) {
    const std::array<Lanes, O> totalBefore = total;
    const std::array<LaneSums, P> foundBefore = found;
    for (std::size_t i = s.begin; i < s.end; ++i) {
      std::array<Lanes, O> xs;
#pragma GCC unroll 4
      for (std::size_t v = 0; v < O; ++v) {
        xs[v] = sampleOf(ownX[v], i, oneOwn(v));
        total[v] += xs[v];
      }
#pragma GCC unroll 4
      for (std::size_t v = 0; v < P; ++v) {
        const Lanes x =
            Shared && v < O ? xs[std::min(v, O - 1)] : sampleOf(pairX[v], i, onePairX(v));
        found[v].takeError(x - sampleOf(pairY[v], i, onePairY(v)));
      }
    }
    if (!s.full) {
      const auto inOwn = masks<O>(s.own);
      const auto inPair = masks<P>(s.pair);
      for (std::size_t v = 0; v < O; ++v) total[v] = choose(inOwn[v], total[v], totalBefore[v]);
      for (std::size_t v = 0; v < P; ++v) found[v].keepOnly(inPair[v], foundBefore[v]);
    }
    for (std::size_t j = 0; j < ownWidth; ++j) n[j] += s.own[j] != 0 ? s.end - s.begin : 0;
  }
  std::array<Lanes, O> mean{};
  for (std::size_t j = 0; j < ownWidth; ++j) {
    const double t = total[j / lanes][j % lanes];
    mean[j / lanes][j % lanes] = n[j] == 0 ? 0.0 : t / static_cast<double>(n[j]);
  }
  std::array<LaneSums, O> centred;
  for (const Stretch& s : stretches) {
    const std::array<LaneSums, O> before = centred;
    for (std::size_t i = s.begin; i < s.end; ++i) {
#pragma GCC unroll 4
      for (std::size_t v = 0; v < O; ++v)
        centred[v].takeOwn(sampleOf(ownX[v], i, oneOwn(v)), mean[v]);
    }
    if (!s.fullOwn) {
      const auto inOwn = masks<O>(s.own);
      for (std::size_t v = 0; v < O; ++v) centred[v].keepOnly(inOwn[v], before[v]);
    }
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
    parts[j] = {e, total[o / lanes][o % lanes]};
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

// The vectors that read one signal (addChains' One) in the layouts evaluate takes most:
// a block's four comparisons, span and whole (its references' second vector, the pairs'
// second reference vector and their first rebuilt one), and a record window's nine
// additions (the pairs' third reference vector and their first and third rebuilt ones).
// Another order runs the general path: the same sums, more slowly.
constexpr unsigned blockPairs = 0x1a;
constexpr unsigned recordWindow = 0xb0;

// A group's chains with O and P vectors: with two sources a vector where they do, else four.
template <std::size_t O, std::size_t P>
void addGroup(std::span<Part> parts, const Group& group, std::size_t length) {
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
    unsigned one = 0;  // as addChains' One
    for (std::size_t v = 0; v < O; ++v) one |= ownX[v].one ? 1U << v : 0U;
    for (std::size_t v = 0; v < P; ++v) one |= pairX[v].one ? 1U << (O + v) : 0U;
    for (std::size_t v = 0; v < P; ++v) one |= pairY[v].one ? 1U << (O + P + v) : 0U;
    // The layouts of a record window's additions and of a block's comparisons, the rest
    // blending every vector.
    if constexpr (S == 2 && O == 2 && P == 3) {
      if (shared && one == recordWindow)
        return addChains<O, P, S, true, recordWindow>(parts, group, length, ownX, pairX, pairY),
               true;
    }
    if constexpr (S == 2 && O == 2 && P == 2) {
      if (shared && one == blockPairs)
        return addChains<O, P, S, true, blockPairs>(parts, group, length, ownX, pairX, pairY), true;
    }
    if (shared)
      addChains<O, P, S, true, 0>(parts, group, length, ownX, pairX, pairY);
    else
      addChains<O, P, S, false, 0>(parts, group, length, ownX, pairX, pairY);
    return true;
  };
  if (!run(std::integral_constant<std::size_t, 2>{})) run(std::integral_constant<std::size_t, 4>{});
}

// The parts of checked additions of `length` samples, a group while their signals and chains
// fit side by side.
void sumEach(std::span<const Addition> additions, std::span<Part> parts, std::size_t length) {
  for (std::size_t j = 0; j < additions.size();) {
    Group group;
    while (j + group.additions < additions.size() && group.take(additions[j + group.additions])) {
    }
    layOut(group);
    const auto of = parts.subspan(j, group.additions);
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
  // Each pair's span and whole block from its first sample on, as two additions.
  thread_local std::vector<sample_range::Range> clipped;
  thread_local std::vector<Addition> additions;
  thread_local std::vector<Part> parts;
  clipped.clear();
  clipped.reserve(pairs.size() * (span.size() + 1));  // the additions point into it
  additions.clear();
  for (const Pair& p : pairs) {
    const auto first = static_cast<int>(std::min(static_cast<std::size_t>(p.first), length));
    const std::size_t from = clipped.size();
    for (const auto& r : span) {
      const int begin = std::max(r.first, first);
      if (begin < r.first + r.count) clipped.push_back({begin, r.first + r.count - begin});
    }
    const std::size_t spanEnd = clipped.size();
    if (first < static_cast<int>(length))
      clipped.push_back({first, static_cast<int>(length) - first});
    const std::span<const sample_range::Range> all(clipped);
    additions.push_back({p.reference, p.rebuilt, all.subspan(from, spanEnd - from)});
    additions.push_back({p.reference, p.rebuilt, all.subspan(spanEnd, clipped.size() - spanEnd)});
  }
  parts.resize(additions.size());
  sumEach(additions, parts, length);
  for (std::size_t j = 0; j < pairs.size(); ++j)
    out[j] = {finished(parts[2 * j].error), finished(parts[2 * j + 1].error)};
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

std::array<Addition, recordSums> recordAdditions(const RecordSignals& s, const RecordRanges& r) {
  return {{{s.filtered, s.rebuilt, r.span},
           {s.filtered, s.rebuilt, r.all},
           {s.input, s.rebuilt, r.span},
           {s.input, s.rebuilt, r.all},
           {s.earlier, s.rebuilt, r.spanEarlier},
           {s.earlier, s.rebuilt, r.allEarlier},
           {s.earlier, s.filtered, r.spanEarlier},
           {s.earlier, s.filtered, r.allEarlier},
           {s.filtered, s.rebuilt, r.spanEarlier}}};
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
  thread_local std::vector<Part> parts;
  parts.resize(additions.size());
  sumEach(additions, parts, length);
  for (std::size_t j = 0; j < additions.size(); ++j) merge(sums[j], parts[j].error, parts[j].total);
}

}  // namespace figures
