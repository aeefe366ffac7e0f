// Run-length encoder: (value, length) pairs of the wavelet coefficients.
#include "rle.h"

#include "stages.h"

namespace {
// Writes one pair unless the storage is full (only reachable with inputs longer than a
// work array); returns the new write position.
template <class Runs>
int emitRun(const Runs& runs, int written, float32_t value, int length) {
  if (written + 2 > runListCapacity) return written;
  runs.put(written, value);
  runs.put(written + 1, static_cast<float32_t>(length));
  return written + 2;
}

// The node's run list, at the constant addresses of its workspace.
struct NodeRuns {
  void put(int i, float32_t value) const {
    if (i < workArrayLength) {
      nodeWorkspace.filtered[i] = value;
    } else {
      nodeWorkspace.approximations[i - workArrayLength] = value;
    }
  }
};

// The coder's body, inlined into both callers: RLE keeps the node's run list at constant
// addresses, as a call through the stage would not.
template <class Runs>
[[gnu::always_inline]] inline int runLengthsInto(const float32_t* coefficients, int count,
                                                 const Runs& runs) {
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
}  // namespace

int stage::runLengths(std::span<const float32_t> coefficients, const RunList& runs) {
  return runLengthsInto(coefficients.data(), static_cast<int>(coefficients.size()), runs);
}

int RLE(float32_t* vstupniPole, int delkaPole) {
  return runLengthsInto(vstupniPole, delkaPole, NodeRuns{});
}

float32_t runListAt(int i) {
  return RunListView(nodeWorkspace.runs()).at(i);
}
