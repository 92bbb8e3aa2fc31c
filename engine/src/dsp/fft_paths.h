// The FFTs at a chosen lane width, and the convolver's own transforms.
//
// The public transforms run at simd::widest(); tests run every width the machine
// has and require the same bits from each. A width that does not fit the size (or
// is missing in this build) falls back to the next narrower one.
#pragma once

#include "quillorn/dsp.h"

#include "dsp/simd.h"

#include <span>

namespace quillorn::dsp::fft {

// forwardFftFloat (inverse false) or inverseFftFloat.
void transformFloat(simd::Width width, bool inverse, float* re, float* im, int size);

// Bins 0 .. size/2 of forwardFftFloat over `size` real values: src[0 .. count - 1]
// and zeros after them, imaginary parts +0. workRe and workIm hold size floats.
void realForwardFloat(simd::Width width, const float* src, int count, int size, float* binsRe, float* binsIm,
                      float* workRe, float* workIm);

// Points size/2 .. size - 1 of the real part of inverseFftFloat over the spectrum
// whose bins 0 .. size/2 are given, completed by Hermitian symmetry (point size - k
// is the conjugate of bin k), each times scale, into out[0 .. size/2 - 1].
void hermitianInverseFloat(simd::Width width, const float* binsRe, const float* binsIm, int size, float scale,
                           float* out, float* workRe, float* workIm);

// inverseFft(x, twiddles), inverseFft(x) and forwardFft(x). The vector kernel
// serves the shared table (and, without a table, lengths up to 16384); a table of
// the caller's own takes the scalar path.
void inverseDouble(simd::Width width, std::span<Complex> x, std::span<const Complex> twiddles);
void inverseDouble(simd::Width width, std::span<Complex> x);
void forwardDouble(simd::Width width, std::span<Complex> x);

} // namespace quillorn::dsp::fft
