// The FIR stage driver: one filter object per pass over a whole work array.
#pragma once

/// firvs 1: InputData -> Pomocna (stage 1); 2: Pomocna -> Prenos (stage 2); else nothing.
void fir(int firvs);
