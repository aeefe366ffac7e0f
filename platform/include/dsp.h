// The FIR and maximum kernels the signal chain relies on.
//
// Kernel contract (arm_fir_f32): with N taps c[0..N-1], history h[0..N-2] (oldest first)
// and block x[0..L-1], s = h ++ x and y[n] = sum over k ascending of c[k]*s[n+k].
// Every product is rounded to single precision, the accumulator is single precision,
// starts at +0.0 and every addition is rounded: no fused multiply-add, no wider sum.
// Afterwards the history is the last N-1 values of s. The portable kernels
// (dsp_portable.cpp) are the reference; the board names the backend that implements this
// header (SIGCOMP_DSP_BACKEND: Cortex-M4F kernels in dsp_m4f.cpp for the ARM boards, SIMD
// lanes in dsp_x86_64.cpp for the sim board), and every output and every history is the
// reference's bit for bit.
#pragma once

#include <cstdint>

using float32_t = float;

struct arm_fir_instance_f32 {
  uint16_t numTaps;
  float32_t* pState;  ///< numTaps + blockSize - 1 values; the first numTaps - 1 are the history
  const float32_t* pCoeffs;  ///< numTaps values, not copied
};

/// Sets up `S` and zeroes the first numTaps + blockSize - 1 values of pState.
void arm_fir_init_f32(arm_fir_instance_f32* S, uint16_t numTaps, const float32_t* pCoeffs,
                      float32_t* pState, uint32_t blockSize);

/// Filters blockSize samples from pSrc into pDst under the kernel contract; pSrc and pDst
/// must not overlap.
/// blockSize must not exceed the block size given to arm_fir_init_f32.
void arm_fir_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                 uint32_t blockSize);

/// The history arm_fir_f32 would leave after filtering these blockSize samples, without
/// computing its outputs: for a priming call whose outputs the next call overwrites.
void fir_history_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, uint32_t blockSize);

/// arm_fir_f32's even outputs only: y[0], y[2], ... (each under the kernel contract) into
/// pDst[0], pDst[1], ..., (blockSize + 1) / 2 values, and the same history afterwards.
/// pDst must not overlap pSrc.
///
/// These two keep nothing but the history in pState, so for them blockSize is not limited
/// by the block size given to arm_fir_init_f32: a whole array can go in one call.
void fir_even_outputs_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst,
                          uint32_t blockSize);

/// Soft threshold of pSrc[0..blockSize-1] into pDst (not overlapping): x - t where x > 0
/// and not x < t, x + t where x <= 0 and not x > -t, +0.0 in between; every comparison
/// with NaN is false, so a NaN value gives x + t and a NaN threshold NaN everywhere.
void soft_threshold_f32(const float32_t* pSrc, float32_t threshold, float32_t* pDst,
                        uint32_t blockSize);

/// Largest of pSrc[0..blockSize-1] by a scan in index order that replaces the current
/// maximum only by a strictly greater element (so the first of equal maxima wins, and a
/// NaN is taken only as pSrc[0]). blockSize must be at least 1.
void arm_max_f32(const float32_t* pSrc, uint32_t blockSize, float32_t* pResult, uint32_t* pIndex);
