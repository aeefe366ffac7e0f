#include "beats_feed.h"

#include <stdexcept>

namespace evaluate {

BeatsFeed::BeatsFeed(double rateHz, int delay, std::optional<std::vector<std::int64_t>> reference)
    : rateHz_(rateHz), delay_(delay), reference_(std::move(reference)) {}

void BeatsFeed::push(std::span<const double> input, std::span<const double> rebuild,
                     std::span<const std::uint8_t> unrecovered) {
  if (rebuild.size() != input.size() || unrecovered.size() != input.size())
    throw std::invalid_argument("BeatsFeed: input, rebuild and marks differ in length");
  if (!(rateHz_ > 0)) return;
  input_.insert(input_.end(), input.begin(), input.end());
  rebuild_.insert(rebuild_.end(), rebuild.begin(), rebuild.end());
  for (std::uint8_t u : unrecovered) unrecovered_.push_back(u != 0);
}

std::optional<beats::Assessment> BeatsFeed::finish() {
  if (!(rateHz_ > 0)) return std::nullopt;
  beats::AssessmentInput in;
  in.rateHz = rateHz_;
  in.input = input_;
  in.rebuild = rebuild_;
  in.delay = delay_;
  if (reference_) in.reference = std::span<const std::int64_t>(*reference_);
  in.unrecovered = std::move(unrecovered_);
  beats::Assessment out = beats::assessRebuild(in);
  input_ = {};
  rebuild_ = {};
  return out;
}

}  // namespace evaluate
