// Helpers the unit tests and the fuzz targets share: a power-on state for the firmware on
// the sim board, and a checker for a stream of replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "record_reader.h"

namespace harness {

/// Board and firmware statics (rings, tick counter, work arrays) as after a reset.
void powerOn();

struct ReplyStream {
  bool ok = true;
  std::string fault;                          ///< first broken invariant, with its offset
  std::vector<std::vector<uint8_t>> replies;  ///< the whole replies, in order
  std::size_t tailBytes = 0;                  ///< bytes of an unfinished last reply
};

/// Splits `bytes` into replies and checks each: 16-byte records without NUL, two equal
/// count records of an even M, M value records read back with strtod, run lengths that
/// are positive integers summing to 1024. An unfinished last reply is an error unless
/// `allowTail` (a run cut short by its time limit).
ReplyStream checkReplies(std::span<const uint8_t> bytes, bool allowTail = false);

}  // namespace harness
