// The pass both the FIR stages and the wavelet levels make: one fresh filter object over
// a whole array (the caller gives its slot back afterwards: fewer arguments, less stack).
#pragma once

#include "fir_object.h"
#include "halt.h"

/// Filters input[0..length-1] into output with `filter` (fresh from its create call):
/// first primeLength samples of the input's front, so the history the real pass starts
/// from is the input's own samples instead of zeros, then the whole input block by
/// block. The caller gives the filter's slot back. The pass overwrites the priming call's outputs,
/// so that call only builds the history (unless the pass is the shorter). A null filter (the slot
/// was taken) stops the node.
template <unsigned int primeLength, class Object>
void filterPass(Object* filter, const float32_t* input, float32_t* output, int length) {
  if (filter == nullptr) nodeFail(textNoMemory);
  if (length >= static_cast<int>(primeLength)) {
    firObject::primeBlock(filter, input, primeLength);
  } else {
    firObject::filterBlock(filter, input, output, primeLength);
  }
  int i = 0;
  while (i < length) {
    i += firObject::filterBlock(filter, &input[i], &output[i],
                                static_cast<unsigned int>(Object::blockSize));
  }
}

/// The same pass keeping only the even outputs, output[j] = pass output 2j: the odd ones,
/// which a decimation by two drops, are never computed. The kept outputs need no block
/// beside the history, so after the priming call the whole input goes in one call (the
/// outputs of a filter do not depend on how its input is split). output must not overlap
/// input.
template <unsigned int primeLength, class Object>
void evenOutputsPass(Object* filter, const float32_t* input, float32_t* output, int length) {
  if (filter == nullptr) nodeFail(textNoMemory);
  firObject::primeBlock(filter, input, primeLength);
  firObject::filterBlockEven(filter, input, output, static_cast<unsigned int>(length));
}
