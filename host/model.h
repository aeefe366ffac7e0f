// The reference answer: the firmware's own code, main cycle included, on the sim board.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace model {

struct Result {
  std::vector<uint8_t> replies;  ///< every byte the node sent, replies back to back
  bool clean = false;            ///< the input ended between requests
  std::string problem;           ///< why it is not clean, for a person
};

/// Feeds `requests` to a freshly started node and collects its replies. The node's
/// work arrays carry from request to request as on the board. Call once per process:
/// the firmware's statics start at zero only once.
Result run(std::span<const uint8_t> requests);

}  // namespace model
