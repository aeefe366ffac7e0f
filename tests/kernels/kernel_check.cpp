// Test-only image for the emulated node: the Cortex-M4F FIR and maximum kernels the
// firmware links against the portable ones (namespace portable), built for the same
// core. Both run the same call sequences (the chain's sizes and random ones) on the
// production tables, random tables full of NaNs, infinities, subnormals and zeros, and
// tables and signals where a wrong order of arithmetic shows; after every call every
// output and the history are compared by bits, and the maximum of the call's block. Prints on UART1
// the counts, the first mismatches and their number, then "done 1", and ends QEMU.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "cortex_m.h"
#include "dsp.h"
#include "dsp_portable.h"
#include "figure_text.h"
#include "filter.h"
#include "qmf.h"

namespace reference = portable;

namespace {

using figure_text::putChar;
using figure_text::putHex;
using figure_text::putNumber;
using figure_text::putText;

void printFigure(const char* name, long value) {
  figure_text::putFigure(name, value);
}

uint32_t bitsOf(float v) {
  return __builtin_bit_cast(uint32_t, v);
}
float fromBits(uint32_t b) {
  return __builtin_bit_cast(float, b);
}

// ---- values -------------------------------------------------------------------------
uint32_t rng = 0x2545F491u;
uint32_t next() {
  rng ^= rng << 13;
  rng ^= rng >> 17;
  rng ^= rng << 5;
  return rng;
}
uint32_t below(uint32_t n) {
  return next() % n;
}

// Ordinary samples: both signs, magnitudes from 2^-20 to 2^20.
float ordinary() {
  const uint32_t exponent = 127 - 20 + below(41);
  return fromBits((next() & 0x807FFFFFu) | (exponent << 23));
}

// One in two a value the arithmetic treats specially.
float special() {
  const uint32_t sign = next() & 0x80000000u;
  switch (below(12)) {
    case 0:  // NaN, quiet or signalling, any payload
      return fromBits(sign | 0x7F800000u | ((next() & 0x7FFFFFu) | 1u));
    case 1:
      return fromBits(sign | 0x7F800000u);  // infinity
    case 2:
    case 3:
      return fromBits(sign | (next() & 0x7FFFFFu));  // subnormal (or zero)
    case 4:
      return fromBits(sign);  // +-0
    case 5:                   // near the largest and the smallest normals: overflow and underflow
      return fromBits(sign | ((below(2) == 0 ? 0xFEu : 0x01u) << 23) | (next() & 0x7FFFFFu));
    default:
      return ordinary();
  }
}

enum class Fill { ordinary, special, ascending, fused, negativeZero, cancelling };

constexpr float halfUlpAtOne = 0x1p-24F;
constexpr float ulpAtOne = 0x1p-23F;

// Sample n of a signal; the order fills pair with their tables (orderTable) so that a
// descending, pairwise or double sum, a fused multiply-add or an accumulator seeded with
// the first product gives other bits.
float sample(Fill fill, uint32_t n) {
  switch (fill) {
    case Fill::ordinary:
      return ordinary();
    case Fill::special:
      return special();
    case Fill::ascending:  // 1 then half-ulps: one at a time they vanish, together they count
      return n % 9 == 0 ? 1.0F : halfUlpAtOne;
    case Fill::fused:  // with taps 1, 1 + u: (1 + u)^2 cancels against -(1 + 2u) when rounded
      return n % 2 == 0 ? -(1.0F + 2 * ulpAtOne) : 1.0F + ulpAtOne;
    case Fill::negativeZero:
      return -0.0F;
    case Fill::cancelling:  // big terms that cancel, leaving the small ones in between
      return n % 3 == 0 ? 0x1p60F : (n % 3 == 1 ? 1.5F : -0x1p60F);
  }
  return 0.0F;
}

// ---- the two sides ------------------------------------------------------------------
constexpr uint32_t maxTaps = 101;
constexpr uint32_t maxBlock = 1024;
constexpr uint32_t stateLength = maxTaps + maxBlock - 1;
constexpr uint32_t outputLength = maxBlock + 8;  // beyond the block: nothing may change there
constexpr float sentinel = 1234.5F;

float coefficients[maxTaps];
float block[maxBlock];
float stateM4f[stateLength], stateReference[stateLength];
float outM4f[outputLength], outReference[outputLength];

unsigned long calls = 0, outputsCompared = 0, historiesCompared = 0, maximaCompared = 0;
unsigned long mismatches = 0;
constexpr unsigned long mismatchesShown = 10;

enum class Call { filter, history, even };
const char* const callNames[] = {"filter", "history", "even"};

struct Run {
  const char* table;
  Fill fill;
  uint32_t taps;
  arm_fir_instance_f32 m4f, ref;
  uint32_t at;  // sample index of the signal so far
};

void mismatch(const Run& run, Call call, uint32_t size, const char* what, uint32_t index, float got,
              float want) {
  if (++mismatches > mismatchesShown) return;
  putText("mismatch table ");
  putText(run.table);
  putText(" fill ");
  putNumber(static_cast<long>(run.fill));
  putText(" taps ");
  putNumber(run.taps);
  putText(" call ");
  putText(callNames[static_cast<int>(call)]);
  putText(" size ");
  putNumber(size);
  putText(" at ");
  putNumber(run.at);
  putChar(' ');
  putText(what);
  putChar(' ');
  putNumber(index);
  putText(" m4f ");
  putHex(bitsOf(got));
  putText(" portable ");
  putHex(bitsOf(want));
  putChar('\n');
}

void start(Run& run, const char* table, Fill fill, uint32_t taps) {
  run.table = table;
  run.fill = fill;
  run.taps = taps;
  run.at = 0;
  arm_fir_init_f32(&run.m4f, static_cast<uint16_t>(taps), coefficients, stateM4f, maxBlock);
  arm_fir_init_f32(&run.ref, static_cast<uint16_t>(taps), coefficients, stateReference, maxBlock);
  // Behind the history the state is scratch: different on the two sides, so a kernel that
  // reads scratch it did not write shows.
  for (uint32_t i = taps - 1; i < stateLength; ++i) {
    stateM4f[i] = fromBits(0x7FC01234u);
    stateReference[i] = 3.0F;
  }
}

void step(Run& run, Call call, uint32_t size) {
  for (uint32_t n = 0; n < size; ++n) block[n] = sample(run.fill, run.at + n);
  for (uint32_t i = 0; i < outputLength; ++i) outM4f[i] = outReference[i] = sentinel;
  switch (call) {
    case Call::filter:
      arm_fir_f32(&run.m4f, block, outM4f, size);
      reference::arm_fir_f32(&run.ref, block, outReference, size);
      break;
    case Call::history:
      fir_history_f32(&run.m4f, block, size);
      reference::fir_history_f32(&run.ref, block, size);
      break;
    case Call::even:
      fir_even_outputs_f32(&run.m4f, block, outM4f, size);
      reference::fir_even_outputs_f32(&run.ref, block, outReference, size);
      break;
  }
  ++calls;
  // The maximum's scan over the same block (NaNs and zeros of both signs included).
  float bestM4f = 0.0F, bestReference = 0.0F;
  uint32_t indexM4f = 0, indexReference = 0;
  arm_max_f32(block, size, &bestM4f, &indexM4f);
  reference::arm_max_f32(block, size, &bestReference, &indexReference);
  ++maximaCompared;
  if (bitsOf(bestM4f) != bitsOf(bestReference)) {
    mismatch(run, call, size, "maximum", 0, bestM4f, bestReference);
  }
  if (indexM4f != indexReference) {
    mismatch(run, call, size, "maximum index", indexM4f, fromBits(indexM4f),
             fromBits(indexReference));
  }
  for (uint32_t i = 0; i < outputLength; ++i) {
    ++outputsCompared;
    if (bitsOf(outM4f[i]) != bitsOf(outReference[i])) {
      mismatch(run, call, size, "output", i, outM4f[i], outReference[i]);
    }
  }
  for (uint32_t i = 0; i + 1 < run.taps; ++i) {
    ++historiesCompared;
    if (bitsOf(stateM4f[i]) != bitsOf(stateReference[i])) {
      mismatch(run, call, size, "history", i, stateM4f[i], stateReference[i]);
    }
  }
  run.at += size;
}

// The chain's calls: a fresh object, the priming call, then the pass; and the calls
// the filter objects' own block functions make.
void chainCalls(Run& run) {
  if (run.taps == filter_numTaps) {
    step(run, Call::history, 128);
    step(run, Call::filter, filter_blockSize);
    start(run, run.table, run.fill, run.taps);
    step(run, Call::filter, 128);  // the priming call as it was, with its outputs
    step(run, Call::filter, filter_blockSize);
  } else {
    for (uint32_t length : {1024U, 512U, 256U, 128U}) {
      start(run, run.table, run.fill, run.taps);
      step(run, Call::history, qmf_blockSize);
      step(run, Call::even, length);
    }
    start(run, run.table, run.fill, run.taps);
    for (int i = 0; i < 4; ++i) step(run, Call::filter, qmf_blockSize);
  }
}

// Random calls: mostly short blocks (every remainder and the junction with the history),
// now and then a long one.
void randomCalls(Run& run, int count) {
  for (int i = 0; i < count; ++i) {
    const uint32_t size = below(8) == 0 ? 1 + below(maxBlock) : 1 + below(80);
    step(run, static_cast<Call>(below(3)), size);
  }
}

void checkTable(const char* table, uint32_t taps, int randomCount) {
  for (Fill fill : {Fill::ordinary, Fill::special}) {
    Run run{};
    start(run, table, fill, taps);
    chainCalls(run);
    start(run, table, fill, taps);
    randomCalls(run, randomCount);
  }
}

void useTable(const float* table, uint32_t taps) {
  std::memcpy(coefficients, table, taps * sizeof(float));
}

void checkRandomTables(uint32_t taps, int randomCount) {
  for (int i = 0; i < 3; ++i) {
    for (uint32_t k = 0; k < taps; ++k) coefficients[k] = special();
    checkTable("special", taps, randomCount);
    for (uint32_t k = 0; k < taps; ++k) coefficients[k] = ordinary();
    checkTable("ordinary", taps, randomCount);
  }
}

// The order-of-arithmetic signals under all-one or 1, 1 + u tables.
void checkOrder(uint32_t taps) {
  for (Fill fill : {Fill::ascending, Fill::fused, Fill::negativeZero, Fill::cancelling}) {
    for (uint32_t k = 0; k < taps; ++k) {
      coefficients[k] = (fill == Fill::fused && k % 2 == 1) ? 1.0F + ulpAtOne : 1.0F;
    }
    Run run{};
    start(run, "order", fill, taps);
    chainCalls(run);
    start(run, "order", fill, taps);
    randomCalls(run, 12);
  }
}

// A block of none, outside the contract: both scans give x[0] at index 0, and the M4F one
// must not read on past it. The element after x[0] is larger, so reading it shows.
void checkEmptyMaximum() {
  const float x[2] = {-3.5F, 7.0F};
  float bestM4f = 0.0F, bestReference = 0.0F;
  uint32_t indexM4f = 99, indexReference = 98;
  arm_max_f32(x, 0, &bestM4f, &indexM4f);
  reference::arm_max_f32(x, 0, &bestReference, &indexReference);
  ++maximaCompared;
  if (bitsOf(bestM4f) != bitsOf(bestReference) || indexM4f != indexReference) {
    Run run{};
    run.table = "empty";
    mismatch(run, Call::filter, 0, "maximum of none", indexM4f, bestM4f, bestReference);
  }
}

}  // namespace

int main() {
  useTable(filter_coefficients, filter_numTaps);
  checkTable("stage1", filter_numTaps, 12);
  useTable(filter2_coefficients, filter_numTaps);
  checkTable("stage2", filter_numTaps, 12);
  useTable(qmfhi_coefficients, qmf_numTaps);
  checkTable("qmfhi", qmf_numTaps, 40);
  useTable(qmflo_coefficients, qmf_numTaps);
  checkTable("qmflo", qmf_numTaps, 40);
  checkRandomTables(filter_numTaps, 6);
  checkRandomTables(qmf_numTaps, 30);
  checkOrder(filter_numTaps);
  checkOrder(qmf_numTaps);
  // Tap counts without an inner kernel take the plain loop on both sides.
  for (uint32_t taps : {1U, 2U, 7U, 9U, 100U}) checkRandomTables(taps, 4);
  checkEmptyMaximum();

  printFigure("calls", calls);
  printFigure("outputs.compared", outputsCompared);
  printFigure("histories.compared", historiesCompared);
  printFigure("maxima.compared", maximaCompared);
  printFigure("mismatches", mismatches);
  putText(mismatches == 0 ? "verdict identical\n" : "verdict DIFFERENT\n");
  printFigure("done", 1);
  cortexm::requestReset();
}
