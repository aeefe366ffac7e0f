// The FIR stage driver.
#include "fir.h"

#include "filter.h"
#include "node.h"
#include "work_arrays.h"

namespace {
// Samples of the priming call: it leaves input[28..127] as the history, so the first
// outputs of the real pass see the block's own samples instead of zeros.
constexpr unsigned int primingLength = 128;

void runStage(filterType* filter, float32_t* input, float32_t* output) {
  if (filter == nullptr) nodeFail(textNoMemory);
  filter_filterBlock(filter, input, output, primingLength);
  int i = 0;
  while (i < workArrayLength) {
    i += filter_filterBlock(filter, &input[i], &output[i], filter_blockSize);
  }
  filter_destroy(filter);
}
}  // namespace

void fir(int firvs) {
  if (firvs == 1) {
    runStage(filter_create(), InputData, Pomocna);
  } else if (firvs == 2) {
    runStage(filter2_create(), Pomocna, Prenos);
  }
}
