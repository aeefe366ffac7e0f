// The five work arrays that carry the signal from stage to stage (zero at start-up).
#pragma once

#include "dsp.h"

constexpr int workArrayLength = 1024;

extern float32_t InputData[workArrayLength];  ///< received samples
extern float32_t Pomocna[workArrayLength];    ///< stage-1 FIR output; detail scratch of wt()
extern float32_t Prenos[workArrayLength];     ///< stage-2 FIR output; approximations; run list
extern float32_t After[workArrayLength];      ///< run list overflow; level scratch of wt()
extern float32_t VystupWT[workArrayLength];   ///< thresholded details and level-4 approximation
