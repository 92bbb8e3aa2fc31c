#include "quillorn/dsp.h"

#include <algorithm>
#include <cmath>

namespace quillorn::dsp {

double Lfo::next(const WavetableBank& bank) {
    double q = phase - phaseOffset;
    q = q - std::floor(q); // [0, 1], 1 only by rounding (masked below)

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

    phase = frequency / sampleRate + phase;
    phase = phase - std::floor(phase);
    return ((v + 1.0) * (max - min)) * 0.5 + min;
}

} // namespace quillorn::dsp
