// A FIR filter object around the FIR kernel. The two FIR stages and the two wavelet
// filters are this one object at two sizes; filter.h and qmf.h publish it under their own
// names, and filter_slot.h holds the one that lives at a time.
#pragma once

#include <cstring>

#include "dsp.h"

template <int NumTaps, int BlockSize>
struct FirObject {
  static constexpr int numTaps = NumTaps;
  static constexpr int blockSize = BlockSize;

  arm_fir_instance_f32 instance;
  float32_t state[NumTaps + BlockSize];
};

namespace firObject {

template <class Object>
void reset(Object* pThis) {
  std::memset(pThis->state, 0, sizeof(pThis->state));
}

template <class Object>
void init(Object* pThis, const float32_t* coefficients) {
  arm_fir_init_f32(&pThis->instance, Object::numTaps, coefficients, pThis->state,
                   Object::blockSize);
  // What reset would add: the kernel's set-up zeroes all of the state but its last value.
  pThis->state[Object::numTaps + Object::blockSize - 1] = 0.0F;
}

/// Filters count (<= Object::blockSize) samples; returns count.
template <class Object>
int filterBlock(Object* pThis, const float32_t* pInput, float32_t* pOutput, unsigned int count) {
  arm_fir_f32(&pThis->instance, pInput, pOutput, count);
  return static_cast<int>(count);
}

/// Takes count samples into the history as filterBlock would, without their outputs;
/// returns count.
template <class Object>
int primeBlock(Object* pThis, const float32_t* pInput, unsigned int count) {
  fir_history_f32(&pThis->instance, pInput, count);
  return static_cast<int>(count);
}

/// Filters count samples and keeps only the even outputs, in pOutput[0..(count+1)/2-1]
/// (not overlapping pInput). Only the history lives in the object, so count may exceed
/// Object::blockSize. Returns count.
template <class Object>
int filterBlockEven(Object* pThis, const float32_t* pInput, float32_t* pOutput,
                    unsigned int count) {
  fir_even_outputs_f32(&pThis->instance, pInput, pOutput, count);
  return static_cast<int>(count);
}

}  // namespace firObject
