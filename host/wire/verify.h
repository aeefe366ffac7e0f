// Whether a reply is the one the request asked for: the model's replies for the same
// requests, and which of them the node's earlier input cannot change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace verify {

/// Cuts back-to-back replies at their count records; a tail that is no whole reply
/// is returned as the last piece.
std::vector<std::vector<uint8_t>> splitReplies(std::span<const uint8_t> stream);

/// For each request of a run (its sample count), whether its right reply follows from
/// this run's requests alone: a full request overwrites all the node's input, so it
/// and every request after it in the run are known; before it the node's earlier
/// input shows through.
std::vector<bool> determined(std::span<const std::size_t> sampleCounts);

/// Where two replies first differ, with the record there and both real lengths.
std::string firstDifference(std::span<const uint8_t> node, std::span<const uint8_t> expected);

}  // namespace verify
