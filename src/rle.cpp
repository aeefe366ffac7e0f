// Run-length encoder: (value, length) pairs of the wavelet coefficients.
#include "rle.h"

#include "stages.h"

namespace {
// Writes one pair unless the storage is full (only reachable with inputs longer than a
// work array); returns the new write position.
int emitRun(const RunList& runs, int written, float32_t value, int length) {
  if (written + 2 > runListCapacity) return written;
  runs.put(written, value);
  runs.put(written + 1, static_cast<float32_t>(length));
  return written + 2;
}
}  // namespace

int stage::runLengths(std::span<const float32_t> coefficients, const RunList& runs) {
  const int count = static_cast<int>(coefficients.size());
  if (count <= 0) return -1;

  float32_t current = coefficients[0];
  int length = 1;
  int index = 0;
  int written = 0;

  while (index + 1 < count) {
    index = index + 1;
    const float32_t next = coefficients[index];
    // Float equality on purpose: +0.0 joins -0.0, and a NaN ends every run.
    if (current == next) {
      length = length + 1;
    } else {
      written = emitRun(runs, written, current, length);
      current = next;
      length = 1;
    }
  }
  return emitRun(runs, written, current, length);
}

int RLE(float32_t* vstupniPole, int delkaPole) {
  if (delkaPole <= 0) return -1;
  return stage::runLengths({vstupniPole, static_cast<std::size_t>(delkaPole)},
                           nodeWorkspace.runs());
}

float32_t runListAt(int i) {
  return RunListView(nodeWorkspace.runs()).at(i);
}
