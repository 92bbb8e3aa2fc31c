#include "quillorn/dsp.h"

namespace quillorn::dsp {

namespace {

struct Coefficients {
    double b0, b1, b2, a1, a2;
};

// The all-pass of Biquad::set, without the gain term it does not use.
Coefficients allpass(double frequency, double q, double sampleRate) {
    double f = frequency / (sampleRate * 0.5);
    f = f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f);
    if (f > 0.0 && f < 1.0) {
        if (q > 0.0) {
            const double w0 = f * dmath::kPi;
            const double alpha = dmath::sin(w0) / (q * 2.0);
            const double c = dmath::cos(w0);
            const double inv = 1.0 / (1.0 + alpha);
            const double b0 = (1.0 - alpha) * inv;
            const double b1 = (c * -2.0) * inv;
            return {b0, b1, inv * (1.0 + alpha), b1, b0};
        }
        if (q <= 0.0) return {-1.0, 0.0, 0.0, 0.0, 0.0};
    }
    return {1.0, 0.0, 0.0, 0.0, 0.0};
}

inline void assign(std::array<Biquad, 10>& sections, const Coefficients& k) {
    for (Biquad& b : sections) {
        b.b0 = k.b0;
        b.b1 = k.b1;
        b.b2 = k.b2;
        b.a1 = k.a1;
        b.a2 = k.a2;
    }
}

} // namespace

void PhaserFx::configure(double rate, double octaves, double baseFrequency, double mix, double sr, bool reset) {
    sampleRate = sr;
    const MixGains g = equalPowerMix(mix);
    wet = g.wet;
    dry = g.dry;
    const double top = baseFrequency * dmath::exp2(octaves);
    for (Lfo* lfo : {&lfoLeft, &lfoRight}) {
        lfo->frequency = rate;
        lfo->min = baseFrequency;
        lfo->max = top;
    }
    if (reset) {
        lfoLeft.waveform = Waveform::Sine;
        lfoRight.waveform = Waveform::Sine;
        lfoLeft.phaseOffset = 0.0;
        lfoRight.phaseOffset = 0.5;
        lfoLeft.sampleRate = sr;
        lfoRight.sampleRate = sr;
    }
}

void PhaserFx::process(float* L, float* R, int n, const WavetableBank& bank) {
    if (n <= 0) return;

    std::array<Biquad, 10> l = left, r = right;
    Lfo sweepL = lfoLeft, sweepR = lfoRight;
    const double w = wet, dr = dry, qq = q, rate = sampleRate;

    for (int i = 0; i < n; ++i) {
        assign(l, allpass(sweepL.next(bank), qq, rate));
        assign(r, allpass(sweepR.next(bank), qq, rate));
        const float xL = L[i];
        const float xR = R[i];
        float yL = xL;
        float yR = xR;
        for (int k = 0; k < 10; ++k) {
            yL = static_cast<float>(l[k].step(yL));
            yR = static_cast<float>(r[k].step(yR));
        }
        L[i] = static_cast<float>(w * yL + dr * xL);
        R[i] = static_cast<float>(w * yR + dr * xR);
    }

    left = l;
    right = r;
    lfoLeft = sweepL;
    lfoRight = sweepR;
}

} // namespace quillorn::dsp
