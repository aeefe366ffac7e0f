#include "verify.h"

#include <fmt/format.h>

#include <algorithm>

#include "wire.h"

namespace verify {

std::vector<std::vector<uint8_t>> splitReplies(std::span<const uint8_t> stream) {
  std::vector<std::vector<uint8_t>> replies;
  std::size_t pos = 0;
  while (pos < stream.size()) {
    std::span<const uint8_t> rest = stream.subspan(pos);
    std::size_t length = rest.size();
    if (rest.size() >= 2 * wire::recordLength) {
      wire::CountCheck counts = wire::checkCounts(rest);
      if (counts.ok) length = std::min(rest.size(), wire::replyLength(counts.values));
    }
    replies.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
    pos += length;
  }
  return replies;
}

std::vector<bool> determined(std::span<const std::size_t> sampleCounts) {
  std::vector<bool> known;
  bool full = false;
  for (std::size_t samples : sampleCounts) {
    full = full || samples >= static_cast<std::size_t>(wire::maxSamples);
    known.push_back(full);
  }
  return known;
}

std::string firstDifference(std::span<const uint8_t> node, std::span<const uint8_t> expected) {
  std::size_t i = 0;
  while (i < node.size() && i < expected.size() && node[i] == expected[i]) ++i;
  std::size_t record = i / wire::recordLength * wire::recordLength;
  auto text = [record](std::span<const uint8_t> b) {
    std::size_t end = std::min(b.size(), record + wire::recordLength);
    return record < end
               ? fmt::format("\"{}\"", std::string(b.begin() + static_cast<std::ptrdiff_t>(record),
                                                   b.begin() + static_cast<std::ptrdiff_t>(end)))
               : std::string("(none)");
  };
  return fmt::format(
      "first difference at byte {} (record {}): node {}, model {}; node {} bytes, model {} bytes",
      i, record / wire::recordLength, text(node), text(expected), node.size(), expected.size());
}

}  // namespace verify
