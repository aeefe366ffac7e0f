// Symlet-4 wavelet filter objects: 8-tap FIR filters on the same kernel as the stages.
#include "qmf.h"

#include "workspace.h"

// Decomposition filters in their usual published order. The kernel correlates with
// the table as listed, so these are used as they stand, not reversed.
// The pair is a quadrature mirror: hi[k] == (-1)^(k+1) * lo[7-k], bit for bit.
const float32_t qmfhi_coefficients[qmf_numTaps] = {
    -0.0322231017F, -0.0126039675F, 0.0992195457F, 0.297857791F,
    -0.803738773F,  0.497618675F,   0.0296355281F, -0.075765714F,
};

const float32_t qmflo_coefficients[qmf_numTaps] = {
    -0.075765714F, -0.0296355281F, 0.497618675F,   0.803738773F,
    0.297857791F,  -0.0992195457F, -0.0126039675F, 0.0322231017F,
};

qmfType* qmfhi_create() {
  return firObject::create<qmfType>(nodeWorkspace.filterSlot, qmfhi_coefficients);
}

qmfType* qmflo_create() {
  return firObject::create<qmfType>(nodeWorkspace.filterSlot, qmflo_coefficients);
}

void qmfhi_init(qmfType* pThis) {
  firObject::init(pThis, qmfhi_coefficients);
}

void qmflo_init(qmfType* pThis) {
  firObject::init(pThis, qmflo_coefficients);
}

void qmf_reset(qmfType* pThis) {
  firObject::reset(pThis);
}

int qmf_filterBlock(qmfType* pThis, float* pInput, float* pOutput, unsigned int count) {
  return firObject::filterBlock(pThis, pInput, pOutput, count);
}

void qmf_destroy(qmfType* pObject) {
  firObject::destroy(nodeWorkspace.filterSlot, pObject);
}
