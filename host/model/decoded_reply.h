// The model's reply as a reply reader decodes it, straight from the chain's run list:
// what wire::checkReply makes of the records model::run writes for the same block, each
// value as its record reads back, without writing or parsing the text.
#pragma once

#include <span>

#include "wire.h"

namespace model {

/// The decoded reply to a block whose chain gave `runList` (chain::Block::runList).
/// False, with `reply` not to be used, when the records would not pass the reply check:
/// only the text path can then say why.
bool decodedReply(std::span<const float> runList, wire::Reply& reply);

}  // namespace model
