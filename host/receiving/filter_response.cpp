#include "filter_response.h"

#include <fmt/format.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <stdexcept>

#include "filter.h"

namespace filter_response {
namespace {

double magnitude(std::span<const float32_t> taps, double cyclesPerSample) {
  std::complex<double> sum = 0;
  for (std::size_t k = 0; k < taps.size(); ++k) {
    const double w = -2 * std::numbers::pi * cyclesPerSample * static_cast<double>(k);
    sum += static_cast<double>(taps[k]) * std::complex<double>(std::cos(w), std::sin(w));
  }
  return std::abs(sum);
}

Stage stageOf(const char* name, std::span<const float32_t> taps) {
  Stage s{name, static_cast<int>(taps.size()), static_cast<int>(taps.size() - 1) / 2, 0};
  for (float32_t t : taps) s.dcGain += static_cast<double>(t);
  return s;
}

double decibels(double gain) {
  return 20 * std::log10(gain);
}

}  // namespace

Response compute(double rateHz, int points) {
  if (!(rateHz > 0) || !std::isfinite(rateHz) || points < 2)
    throw std::invalid_argument("filter_response: a rate above 0 and at least 2 points");
  const std::span<const float32_t> one(filter_coefficients, filter_numTaps);
  const std::span<const float32_t> two(filter2_coefficients, filter_numTaps);
  Response r;
  r.rateHz = rateHz;
  r.stages = {stageOf("stage 1 (band-stop)", one), stageOf("stage 2 (low-frequency cut)", two)};
  r.delay = r.stages[0].delay + r.stages[1].delay;
  r.dcGain = r.stages[0].dcGain * r.stages[1].dcGain;
  for (int i = 0; i < points; ++i) {
    const double f = 0.5 * static_cast<double>(i) / static_cast<double>(points - 1);
    Point p{f * rateHz, magnitude(one, f), magnitude(two, f), 0};
    p.both = p.stage1 * p.stage2;
    if (i == 0 || p.both < r.deepest.both) r.deepest = p;
    r.points.push_back(p);
  }
  return r;
}

std::string text(const Response& r) {
  std::string out =
      fmt::format("The node's filters at {:g} Hz, from the firmware's taps:\n", r.rateHz);
  for (const Stage& s : r.stages) {
    out += fmt::format(
        "  {}: {} taps, linear phase, delay {} samples ({:.4g} s), gain at 0 Hz "
        "{:.4f}\n",
        s.name, s.taps, s.delay, s.delay / r.rateHz, s.dcGain);
  }
  out += fmt::format(
      "  both: delay {} samples ({:.4g} s), gain at 0 Hz {:.4f} ({:.2f} dB), "
      "least {:.3g} ({:.1f} dB) at {:.4g} Hz ({:.3f} of the rate)\n",
      r.delay, r.delay / r.rateHz, r.dcGain, decibels(r.dcGain), r.deepest.both,
      decibels(r.deepest.both), r.deepest.hz, r.deepest.hz / r.rateHz);
  out += fmt::format("{:>10} {:>8} {:>10} {:>10} {:>10} {:>9}\n", "Hz", "f/rate", "stage 1",
                     "stage 2", "both", "both dB");
  // Finer where the low-frequency cut turns and round the band-stop.
  std::vector<double> fractions;
  for (int i = 0; i <= 12; ++i) fractions.push_back(0.0025 * i);
  for (int i = 0; i <= 8; ++i) fractions.push_back(0.08 + 0.005 * i);
  for (int i = 3; i <= 10; ++i) fractions.push_back(0.05 * i);
  const std::span<const float32_t> one(filter_coefficients, filter_numTaps);
  const std::span<const float32_t> two(filter2_coefficients, filter_numTaps);
  for (double f : fractions) {
    Point p{f * r.rateHz, magnitude(one, f), magnitude(two, f), 0};
    p.both = p.stage1 * p.stage2;
    out += fmt::format("{:>10.3f} {:>8.4f} {:>10.4f} {:>10.4f} {:>10.4f} {:>9.2f}\n", p.hz,
                       p.hz / r.rateHz, p.stage1, p.stage2, p.both, decibels(p.both));
  }
  return out;
}

nlohmann::json toJson(const Response& r) {
  nlohmann::json stages = nlohmann::json::array();
  for (const Stage& s : r.stages)
    stages.push_back(
        {{"name", s.name}, {"taps", s.taps}, {"delay", s.delay}, {"dc_gain", s.dcGain}});
  nlohmann::json points = nlohmann::json::array();
  for (const Point& p : r.points)
    points.push_back({{"hz", p.hz}, {"stage1", p.stage1}, {"stage2", p.stage2}, {"both", p.both}});
  return {{"rate_hz", r.rateHz}, {"stages", stages},           {"delay", r.delay},
          {"dc_gain", r.dcGain}, {"deepest_hz", r.deepest.hz}, {"deepest", r.deepest.both},
          {"points", points}};
}

}  // namespace filter_response
