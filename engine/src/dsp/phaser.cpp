/*
 * Runs ten all-pass biquads per channel, cascaded, then mixes the result wet and dry. Each
 * channel's sections are retuned every sample to the frequency its own LFO gives, sweeping between
 * baseFrequency and baseFrequency × 2^octaves. process works on copies of the sections and LFOs
 * and stores them back after the block.
 */
#include "dsp/biquad_coefficients.h"

#include "dsp/sample_rate.h"
#include "dsp/stereo_lfos.h"

namespace quillorn::dsp {

namespace {

inline void setAll(std::array<Biquad, 10>& sections, const BiquadCoefficients& k) {
    for (Biquad& b : sections) setCoefficients(b, k);
}

// A sweep frequency above 0 Hz but below kMinFrequency is held there; 0 Hz and below
// stay the sections' pass-through limit case.
inline double sweepFrequency(double f) {
    return f > 0.0 && f < PhaserFx::kMinFrequency ? PhaserFx::kMinFrequency : f;
}

} // namespace

void PhaserFx::configure(double rate, double octaves, double baseFrequency, double mix, double sr, bool reset) {
    sampleRate = usableRate(sr, sampleRate);
    const MixGains g = equalPowerMix(mix);
    wet = g.wet;
    dry = g.dry;
    // Sweep top: 200 Hz over 3 octaves gives 200 × 8 = 1600 Hz.
    const double top = baseFrequency * dmath::exp2(octaves);
    for (Lfo* lfo : {&lfoLeft, &lfoRight}) {
        lfo->frequency = rate;
        lfo->min = baseFrequency;
        lfo->max = top;
    }
    // Without reset only each LFO's frequency and range change, so the sweep keeps its phase.
    if (reset) startStereoLfos(lfoLeft, lfoRight, sampleRate);
}

void PhaserFx::process(float* L, float* R, int n, const WavetableBank& bank) {
    if (n <= 0) return;

    std::array<Biquad, 10> l = left, r = right;
    Lfo sweepL = lfoLeft, sweepR = lfoRight;
    const double w = wet, dr = dry, qq = q, rate = sampleRate;

    for (int i = 0; i < n; ++i) {
        const double fL = sweepFrequency(sweepL.next(bank));
        // All ten sections of a channel share one coefficient set. It is rebuilt from the LFO
        // frequency, taken as a fraction of Nyquist, every sample before that sample is filtered.
        setAll(l, resonantCoefficients(Biquad::Allpass, nyquistFraction(fL, rate), qq, 1.0));
        const double fR = sweepFrequency(sweepR.next(bank));
        setAll(r, resonantCoefficients(Biquad::Allpass, nyquistFraction(fR, rate), qq, 1.0));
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
