// The soft threshold of one value: the portable kernel's body and the lanes kernel's
// tail. Internal to platform/dsp.
#pragma once

#include <cmath>

#include "dsp.h"

namespace thresholdPlain {

// x > 0 gives x < t ? +0.0 : x - t, otherwise x > -t ? +0.0 : x + t. Every comparison
// with NaN is false: a NaN value takes both else branches and stays NaN, and a NaN
// threshold turns every value into NaN. The two zero tests together are |x| < t (for
// t > 0 they are -t < x < t; for t <= 0 or NaN neither holds), and both results are
// formed before the choice, so a loop of these compiles to predicated instructions
// instead of branches; each value still comes from the same one subtraction or
// addition, bit for bit.
inline float32_t one(float32_t x, float32_t t) {
  const float32_t lowered = x - t;
  const float32_t raised = x + t;
  const float32_t moved = x > 0.0F ? lowered : raised;
  return std::fabs(x) < t ? 0.0F : moved;
}

}  // namespace thresholdPlain
