// The FIR stage driver.
#include "fir.h"

#include "filter.h"
#include "filter_pass.h"
#include "work_arrays.h"

namespace {
// Samples of the priming call: it leaves input[28..127] as the history, so the first
// outputs of the real pass see the block's own samples instead of zeros.
constexpr unsigned int primingLength = 128;
}  // namespace

void fir(int firvs) {
  if (firvs == 1) {
    filterPass(filter_create(), InputData, Pomocna, primingLength, workArrayLength);
  } else if (firvs == 2) {
    filterPass(filter2_create(), Pomocna, Prenos, primingLength, workArrayLength);
  }
}
