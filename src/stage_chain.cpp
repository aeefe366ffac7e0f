// The cycle's processing on any workspace: what fir(1), fir(2), wt() and RLE do on the
// node's own, for the host's model. The node's image does not link it.
#include "stages.h"

void stage::filter(Workspace& w) {
  fir(filter_coefficients, w.samples, w.firstStage, w.filterSlot);
  fir(filter2_coefficients, w.firstStage, w.filtered, w.filterSlot);
}

int stage::compress(Workspace& w) {
  decompose(w.filtered,
            {w.approximations, std::span(w.firstStage).first<workArrayLength / 2>(), w.filterSlot},
            w.coefficients, w.thresholds);
  return runLengths(w.coefficients, w.runs());
}
