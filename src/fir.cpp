// The FIR stage and its published driver.
#include "fir.h"

#include "filter.h"
#include "filter_pass.h"
#include "stages.h"
#include "work_arrays.h"

namespace {
// Samples of the priming call: it leaves input[28..127] as the history, so the first
// outputs of the real pass see the block's own samples instead of zeros.
constexpr unsigned int primingLength = 128;

// The stage's body, inlined into both callers: fir() keeps its one frame.
[[gnu::always_inline]] inline void firPass(const float32_t* taps, const float32_t* input,
                                           float32_t* output, FilterSlot& slot) {
  filterType* const filter = firObject::create<filterType>(slot, taps);
  filterPass<primingLength>(filter, input, output, workArrayLength);
  firObject::destroy(slot, filter);
}
}  // namespace

void stage::fir(FirTaps taps, ConstBlockSpan input, BlockSpan output, FilterSlot& slot) {
  firPass(taps.data(), input.data(), output.data(), slot);
}

void fir(int firvs) {
  Workspace& w = nodeWorkspace;
  if (firvs == 1) {
    firPass(filter_coefficients, w.samples, w.firstStage, w.filterSlot);
  } else if (firvs == 2) {
    firPass(filter2_coefficients, w.firstStage, w.filtered, w.filterSlot);
  }
}
