#include "quillorn/dsp.h"

#include <cassert>
#include <cmath>

namespace quillorn::dsp {

double Oscillator::next() {
    double s;
    if (waveform != Waveform::Sine && bank != nullptr) {
        assert(lookup.lower.size() == size && lookup.upper.size() == size);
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
    if (!(p > 0.0 && p < size)) p = p - std::floor(p / size) * size;
    phase = p;
    return s;
}

} // namespace quillorn::dsp
