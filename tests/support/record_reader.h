// How a reader takes one reply record: strtod over its 16 characters alone. Header-only,
// so a test of the record text alone (fuzz_ftoa) needs nothing of the node.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace harness {

/// The value strtod reads from one 16-byte record, and how many characters it used.
inline double readRecord(const uint8_t* record, int* used = nullptr) {
  constexpr std::size_t recordBytes = 16;
  char text[recordBytes + 1];
  std::memcpy(text, record, recordBytes);
  text[recordBytes] = '\0';
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (used != nullptr) *used = static_cast<int>(end - text);
  return v;
}

}  // namespace harness
