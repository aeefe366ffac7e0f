// Whether a block's reply decoded straight from the chain (model::decodedReply, with the
// stored samples from wire::storedSample) is the text path's: checkReply of the bytes
// model::run writes for the block's request. Shared by the unit test and the fuzzer.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "chain.h"
#include "decoded_reply.h"
#include "model.h"
#include "wire.h"

namespace decoded_check {

inline bool sameDouble(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

/// Empty when both paths agree on every sample's stored value and exactness and on the
/// reply (or both refuse it); otherwise what differs first.
inline std::string difference(std::span<const double> samples) {
  // As evaluate takes them: all of the block's at once.
  std::vector<float> stored(samples.size());
  std::vector<std::size_t> inexact;
  wire::storedSamples(samples, stored, inexact);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const bool exact = std::find(inexact.begin(), inexact.end(), i) == inexact.end();
    const wire::SampleField field = wire::formatSample(samples[i]);
    if (std::bit_cast<uint32_t>(stored[i]) != std::bit_cast<uint32_t>(field.stored) ||
        exact != field.exact) {
      return fmt::format("sample {} ({}): stored {} exact {}, the field's {} exact {}", i,
                         samples[i], stored[i], exact, field.stored, field.exact);
    }
  }
  const model::Result text = model::run(wire::buildRequest(samples));
  const wire::ReplyCheck checked = wire::checkReply(text.replies);
  wire::Reply direct;
  const bool decoded = model::decodedReply(chain::run(stored).runList, direct);
  if (decoded != checked.ok) {
    return fmt::format("decoded: {}, the text's reply check: {} ({})", decoded, checked.ok,
                       checked.fault.message);
  }
  if (!decoded) return "";
  const wire::Reply& reply = checked.reply;
  if (direct.values != reply.values || direct.bytes != reply.bytes ||
      direct.runs.size() != reply.runs.size() ||
      direct.coefficients.size() != reply.coefficients.size()) {
    return fmt::format("{} values and {} bytes decoded, the text's {} and {}", direct.values,
                       direct.bytes, reply.values, reply.bytes);
  }
  for (std::size_t r = 0; r < reply.runs.size(); ++r) {
    if (!sameDouble(direct.runs[r].value, reply.runs[r].value) ||
        direct.runs[r].length != reply.runs[r].length) {
      return fmt::format("run {}: ({}, {}) decoded, ({}, {}) in the text", r, direct.runs[r].value,
                         direct.runs[r].length, reply.runs[r].value, reply.runs[r].length);
    }
  }
  for (std::size_t c = 0; c < reply.coefficients.size(); ++c) {
    if (!sameDouble(direct.coefficients[c], reply.coefficients[c]))
      return fmt::format("coefficient {} differs", c);
  }
  return "";
}

}  // namespace decoded_check
