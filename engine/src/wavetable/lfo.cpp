#include "quillorn/dsp.h"

#include <algorithm>
#include <cmath>

namespace quillorn::dsp {

double Lfo::next(const WavetableBank& bank) {
    double q = phase - phaseOffset;
    q = q - std::floor(q); // [0, 1], 1 only by rounding (masked below)
    if (q != q) q = 0.0;   // an infinite or NaN phase or offset has no place in the cycle

    double v;
    if (waveform == Waveform::Sine) {
        v = dmath::sin(q * 6.283185307179586);
    } else {
        // A sub-audio rate reads range 0, the fullest table.
        const std::span<const float> t = bank.lookup(waveform, std::max(frequency, 0.001)).lower;
        const double pos = q * static_cast<double>(t.size());
        const uint32_t i = dmath::truncToU32(pos);
        const double frac = pos - i;
        const std::size_t m = t.size() - 1;
        const float a = t[i & m];
        const float b = t[(i + 1u) & m];
        v = static_cast<double>(b - a) * frac + a;
    }

    double p = frequency / sampleRate + phase;
    p = p - std::floor(p);
    if (p != p) {
        // No finite step (a NaN or infinite frequency, a sample rate of 0): the wave
        // holds where it is, so the next good setting runs on from there.
        p = phase - std::floor(phase);
        if (p != p) p = 0.0;
    }
    phase = p;
    return ((v + 1.0) * (max - min)) * 0.5 + min;
}

} // namespace quillorn::dsp
