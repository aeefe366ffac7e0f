#include "node_harness.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sim_board.h"
#include "timebase.h"
#include "uart.h"
#include "work_arrays.h"

namespace harness {

namespace {
void clearRing(volatile circularBuffer& ring) {
  for (auto& b : ring.data) b = 0;
  ring.rdI = 0;
  ring.wrI = 0;
  ring.pendingBytes = 0;
  ring.overflow = false;
}

constexpr std::size_t recordBytes = 16;
constexpr int coefficients = 1024;
constexpr int maxValues = 2 * coefficients;
}  // namespace

void powerOn() {
  sim::reset();
  clearRing(rxBuf);
  clearRing(txBuf);
  msTicks = 0;
  for (float32_t* a : {InputData, Pomocna, Prenos, After, VystupWT}) {
    std::memset(a, 0, sizeof(float32_t) * workArrayLength);
  }
}

double readRecord(const uint8_t* record, int* used) {
  char text[recordBytes + 1];
  std::memcpy(text, record, recordBytes);
  text[recordBytes] = '\0';
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (used != nullptr) *used = static_cast<int>(end - text);
  return v;
}

ReplyStream checkReplies(std::span<const uint8_t> bytes, bool allowTail) {
  ReplyStream out;
  auto fail = [&](std::size_t at, const std::string& what) {
    out.ok = false;
    out.fault = "at byte " + std::to_string(at) + ": " + what;
    return out;
  };
  for (std::size_t i = 0; i < bytes.size(); i++) {
    if (bytes[i] == 0) return fail(i, "NUL byte");
  }

  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t left = bytes.size() - pos;
    if (left < 2 * recordBytes) {
      if (allowTail) break;
      return fail(pos, "count records cut short");
    }
    const uint8_t* r = bytes.data() + pos;
    if (std::memcmp(r, r + recordBytes, recordBytes) != 0) return fail(pos, "count records differ");
    int used = 0;
    const double m = readRecord(r, &used);
    if (used == 0 || m != std::floor(m) || m < 2 || m > maxValues || std::fmod(m, 2.0) != 0) {
      return fail(pos, "bad count record '" + std::string(r, r + recordBytes) + "'");
    }
    const auto values = static_cast<std::size_t>(m);
    const std::size_t length = (values + 2) * recordBytes;
    if (left < length) {
      if (allowTail) break;
      return fail(pos, "reply cut short");
    }
    double runSum = 0;
    for (std::size_t k = 0; k < values; k++) {
      const uint8_t* v = r + (k + 2) * recordBytes;
      const double x = readRecord(v, &used);
      const std::string text(v, v + recordBytes);
      if (used == 0) return fail(pos + (k + 2) * recordBytes, "unreadable record '" + text + "'");
      if (k % 2 == 1) {
        if (x < 1 || x != std::floor(x)) {
          return fail(pos + (k + 2) * recordBytes, "run length '" + text + "'");
        }
        runSum += x;
      }
    }
    if (runSum != coefficients) {
      return fail(pos, "run lengths sum to " + std::to_string(runSum));
    }
    out.replies.emplace_back(r, r + length);
    pos += length;
  }
  out.tailBytes = bytes.size() - pos;
  return out;
}

}  // namespace harness
