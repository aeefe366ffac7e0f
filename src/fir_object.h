// A FIR filter object in the filter slot around the FIR kernel. The two FIR stages and
// the two wavelet filters are this one object at two sizes; filter.h and qmf.h publish it
// under their own names.
#pragma once

#include <cstring>
#include <new>

#include "dsp.h"
#include "filter_slot.h"

template <int NumTaps, int BlockSize>
struct FirObject {
  static constexpr int numTaps = NumTaps;
  static constexpr int blockSize = BlockSize;

  arm_fir_instance_f32 instance;
  float32_t state[NumTaps + BlockSize];
  float32_t output;
};

namespace firObject {

template <class Object>
void reset(Object* pThis) {
  std::memset(pThis->state, 0, sizeof(pThis->state));
  pThis->output = 0.0F;
}

template <class Object>
void init(Object* pThis, const float32_t* coefficients) {
  arm_fir_init_f32(&pThis->instance, Object::numTaps, coefficients, pThis->state,
                   Object::blockSize);
  // What reset would add: the kernel's set-up zeroes all of the state but its last value.
  pThis->state[Object::numTaps + Object::blockSize - 1] = 0.0F;
  pThis->output = 0.0F;
}

/// Takes the filter slot and initialises an object with `coefficients` in it; nullptr
/// while the slot is taken.
template <class Object>
Object* create(const float32_t* coefficients) {
  void* storage = filterSlot::take();
  if (storage == nullptr) return nullptr;
  auto* pThis = new (storage) Object;
  init(pThis, coefficients);
  return pThis;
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

/// Gives the filter slot back.
template <class Object>
void destroy(Object* pObject) {
  filterSlot::give(pObject);
}

}  // namespace firObject
