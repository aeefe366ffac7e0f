#include "figures.h"

#include <fmt/format.h>

#include <cmath>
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

}  // namespace

Error compare(std::span<const double> reference, std::span<const double> rebuilt,
              std::span<const sample_range::Range> ranges) {
  checkLengths(reference, rebuilt);
  std::size_t n = 0;
  double sum = 0;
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

void add(Running& sums, std::span<const double> reference, std::span<const double> rebuilt,
         std::span<const sample_range::Range> ranges) {
  const Error part = compare(reference, rebuilt, ranges);
  if (part.samples == 0) return;
  double total = 0;
  for (const auto& r : ranges)
    for (int i = r.first; i < r.first + r.count; ++i)
      total += reference[static_cast<std::size_t>(i)];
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

}  // namespace figures
