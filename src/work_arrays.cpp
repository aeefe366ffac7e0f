#include "work_arrays.h"

// Static storage: zero before the cycle first runs.
float32_t InputData[workArrayLength];
float32_t Pomocna[workArrayLength];
float32_t Prenos[workArrayLength];
float32_t After[workArrayLength];
float32_t VystupWT[workArrayLength];
