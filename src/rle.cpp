// Run-length encoder: (value, length) pairs of the wavelet coefficients.
#include "rle.h"

namespace {
// The run list is Prenos followed by After: up to 1024 runs from 1024 elements, twice
// what Prenos alone holds. After is free work space once wt() has finished.
void putRunListValue(int i, float32_t value) {
  if (i < workArrayLength) {
    Prenos[i] = value;
  } else {
    After[i - workArrayLength] = value;
  }
}

// Writes one pair unless the storage is full (only reachable with inputs longer than a
// work array); returns the new write position.
int emitRun(int pocitadloVystup, float32_t aktualni, int pocitadloVyskytu) {
  if (pocitadloVystup + 2 > runListCapacity) return pocitadloVystup;
  putRunListValue(pocitadloVystup, aktualni);
  putRunListValue(pocitadloVystup + 1, static_cast<float32_t>(pocitadloVyskytu));
  return pocitadloVystup + 2;
}
}  // namespace

int RLE(float32_t* vstupniPole, int delkaPole) {
  if (delkaPole <= 0) return -1;

  float32_t aktualni = vstupniPole[0];
  int pocitadloVyskytu = 1;
  int pocitadloIndex = 0;
  int pocitadloVystup = 0;

  while (pocitadloIndex + 1 < delkaPole) {
    pocitadloIndex = pocitadloIndex + 1;
    const float32_t nasledujici = vstupniPole[pocitadloIndex];
    // Float equality on purpose: +0.0 joins -0.0, and a NaN ends every run.
    if (aktualni == nasledujici) {
      pocitadloVyskytu = pocitadloVyskytu + 1;
    } else {
      pocitadloVystup = emitRun(pocitadloVystup, aktualni, pocitadloVyskytu);
      aktualni = nasledujici;
      pocitadloVyskytu = 1;
    }
  }
  return emitRun(pocitadloVystup, aktualni, pocitadloVyskytu);
}

float32_t runListAt(int i) {
  return i < workArrayLength ? Prenos[i] : After[i - workArrayLength];
}
