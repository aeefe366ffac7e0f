#include "beats_feed.h"

#include <stdexcept>

namespace evaluate {

BeatsFeed::BeatsFeed(double rateHz, int delay, std::optional<std::vector<std::int64_t>> reference) {
  if (rateHz > 0) stream_.emplace(rateHz, delay, std::move(reference));
}

void BeatsFeed::push(std::span<const double> input, std::span<const double> rebuild,
                     std::span<const std::uint8_t> unrecovered) {
  if (rebuild.size() != input.size() || unrecovered.size() != input.size())
    throw std::invalid_argument("BeatsFeed: input, rebuild and marks differ in length");
  if (stream_) stream_->push(input, rebuild, unrecovered);
}

std::optional<beats::Assessment> BeatsFeed::finish() {
  if (!stream_) return std::nullopt;
  return stream_->finish();
}

}  // namespace evaluate
