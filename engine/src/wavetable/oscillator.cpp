#include "quillorn/dsp.h"

#include <cmath>

namespace quillorn::dsp {

namespace {

// phase - floor(phase / size) * size, the wrap of the phase into its period; NaN
// (from an infinite or NaN phase) reads as 0.
inline double wrapped(double phase, uint32_t size) {
    const double p = phase - std::floor(phase / size) * size;
    return p == p ? p : 0.0;
}

} // namespace

double Oscillator::next() {
    if (size == 0) return 0.0; // no period to play
    // The phase stays in [0, size] (size itself only by rounding) unless an owner
    // wrote it from outside.
    if (!(phase >= 0.0 && phase <= size)) phase = wrapped(phase, size);

    double s;
    // Only tables of `size` samples are read: the index mask comes from size.
    const bool tables = lookup.lower.size() == size && lookup.upper.size() == size;
    if (waveform != Waveform::Sine && bank != nullptr && tables) {
        const uint32_t i = dmath::truncToU32(phase);
        const double frac = phase - i;
        const uint32_t m = size - 1;
        const uint32_t i0 = i & m;
        const uint32_t i1 = (i + 1u) & m;
        const float* lo = lookup.lower.data();
        const float* hi = lookup.upper.data();
        const double vLo = static_cast<double>(lo[i1] - lo[i0]) * frac + lo[i0];
        const double vHi = static_cast<double>(hi[i1] - hi[i0]) * frac + hi[i0];
        s = vLo + (vHi - vLo) * lookup.fraction;
    } else {
        s = dmath::sin((phase / size) * 6.283185307179586);
    }

    // Wrap into [0, size): phase - floor(phase / size) * size. Strictly inside the
    // period that is the phase itself (size is a power of two, so phase / size < 1
    // exactly); the common case skips the division and gives the same bits.
    double p = phase + increment;
    if (!(p > 0.0 && p < size)) {
        p = p - std::floor(p / size) * size;
        if (p != p) p = phase; // a NaN or infinite increment: the phase holds
    }
    phase = p;
    return s;
}

} // namespace quillorn::dsp
