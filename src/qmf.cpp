// Symlet-4 wavelet filter objects: 8-tap FIR filters on the same kernel as the stages.
#include "qmf.h"

#include <cstring>
#include <new>

#include "filter_slot.h"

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

namespace {
qmfType* allocateQmf() {
  void* storage = filterSlot::take();
  return storage != nullptr ? new (storage) qmfType : nullptr;
}
}  // namespace

qmfType* qmfhi_create() {
  qmfType* pThis = allocateQmf();
  if (pThis != nullptr) qmfhi_init(pThis);
  return pThis;
}

qmfType* qmflo_create() {
  qmfType* pThis = allocateQmf();
  if (pThis != nullptr) qmflo_init(pThis);
  return pThis;
}

void qmfhi_init(qmfType* pThis) {
  arm_fir_init_f32(&pThis->instance, qmf_numTaps, qmfhi_coefficients, pThis->state, qmf_blockSize);
  qmf_reset(pThis);
}

void qmflo_init(qmfType* pThis) {
  arm_fir_init_f32(&pThis->instance, qmf_numTaps, qmflo_coefficients, pThis->state, qmf_blockSize);
  qmf_reset(pThis);
}

void qmf_reset(qmfType* pThis) {
  std::memset(pThis->state, 0, sizeof(pThis->state));
  pThis->output = 0.0F;
}

int qmf_filterBlock(qmfType* pThis, float* pInput, float* pOutput, unsigned int count) {
  arm_fir_f32(&pThis->instance, pInput, pOutput, count);
  return static_cast<int>(count);
}

void qmf_destroy(qmfType* pObject) {
  filterSlot::give(pObject);
}
