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
}  // namespace

void stage::fir(FirTaps taps, ConstBlockSpan input, BlockSpan output, FilterSlot& slot) {
  filterPass(slot, firObject::create<filterType>(slot, taps.data()), input.data(), output.data(),
             primingLength, workArrayLength);
}

void fir(int firvs) {
  Workspace& w = nodeWorkspace;
  if (firvs == 1) {
    stage::fir(filter_coefficients, w.samples, w.firstStage, w.filterSlot);
  } else if (firvs == 2) {
    stage::fir(filter2_coefficients, w.firstStage, w.filtered, w.filterSlot);
  }
}
