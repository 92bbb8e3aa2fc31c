/*
 * Eight feedback combs feed four all-pass sections per channel. Combs 0 to 3 take the left input
 * and sum into the left output, combs 4 to 7 the right. Each comb reads its line kTunings[j]
 * seconds back, lowpasses the value and feeds it back, scaled by room size, after a further wait
 * in a ring. setDampening tunes its filters at the current sampleRate, so it should follow any
 * configure that changes the rate.
 */
#include "quillorn/dsp.h"

#include "dsp/sample_rate.h"

namespace quillorn::dsp {

void FreeverbFx::configure(double mix, double rate) {
    sampleRate = usableRate(rate, sampleRate);
    const MixGains g = equalPowerMix(mix);
    wet = g.wet;
    dry = g.dry;
    // All-pass with Q 1: alpha = sin(w0) / 2; pass-through at 0 Hz and from Nyquist up.
    for (std::size_t k = 0; k < kAllpassFrequencies.size(); ++k) {
        allpassLeft[k].set(Biquad::Allpass, kAllpassFrequencies[k], 1.0, 0.0, sampleRate);
        allpassRight[k].set(Biquad::Allpass, kAllpassFrequencies[k], 1.0, 0.0, sampleRate);
    }
}

void FreeverbFx::setDampening(double dampening) {
    // Cutoff rises from 100 Hz with the square root of dampening: 0.25 gives 0.5 × 7900 + 100 =
    // 4050 Hz and 1 gives 8000 Hz. Zero, negative or NaN input gives 100 Hz.
    const double cutoff = dmath::pow(dampening > 0.0 ? dampening : 0.0, 0.5) * 7900.0 + 100.0; // Hz
    for (Biquad& b : damping) b.set(Biquad::Lowpass, cutoff, 0.0, 0.0, sampleRate); // 0 dB resonance
}

void FreeverbFx::process(float* L, float* R, int n) {
    if (n <= 0) return;
    // If any line has no buffer, the block returns untouched and L and R keep their input.
    for (const DelayLine& line : lines)
        if (!line.bound()) return;

    constexpr int kCombs = 8;
    double dd[kCombs];
    uint32_t at[kCombs];
    uint32_t ri[kCombs];
    for (int j = 0; j < kCombs; ++j) {
        dd[j] = lines[j].clampDelay(kTunings[j] * sampleRate);
        at[j] = lines[j].position;
        // The ring index is masked so a stored index outside the ring still lands inside it.
        ri[j] = rings[j].ringIndex & kFeedbackRingMask;
    }
    std::array<Biquad, 8> damp = damping;
    std::array<Biquad, 4> apL = allpassLeft;
    std::array<Biquad, 4> apR = allpassRight;
    // Negative feedback rings as long at the same magnitude.
    const double room = roomSize < kMaxStableFeedback ? (roomSize > -kMaxStableFeedback ? roomSize : -kMaxStableFeedback)
                                                      : kMaxStableFeedback;
    const double w = wet, dr = dry;

    for (int i = 0; i < n; ++i) {
        const float inL = L[i];
        const float inR = R[i];
        float sumL = 0.0f;
        float sumR = 0.0f;
        for (int j = 0; j < kCombs; ++j) {
            const DelayLine& line = lines[j];
            const double y = damp[j].step(line.readBehind(at[j], dd[j]));
            const auto yf = static_cast<float>(y);
            // The value fed back is not y but the one the ring stored a full ring length earlier.
            // It is read before y replaces it.
            float& slot = rings[j].ring[ri[j]];
            const float old = slot;
            slot = yf;
            ri[j] = (ri[j] + 1) & kFeedbackRingMask;
            const float in = j < 4 ? inL : inR;
            // The write goes to the position the read measured back from, after that read, so the
            // comb hears its own write only a full delay later.
            line.data[at[j] & line.mask] = flushTiny(static_cast<float>(old * room) + in);
            ++at[j];
            if (j < 4) {
                sumL += yf;
            } else {
                sumR += yf;
            }
        }
        float yL = sumL;
        float yR = sumR;
        for (int k = 0; k < 4; ++k) {
            yL = static_cast<float>(apL[k].step(yL));
            yR = static_cast<float>(apR[k].step(yR));
        }
        L[i] = static_cast<float>(w * yL + dr * inL);
        R[i] = static_cast<float>(w * yR + dr * inR);
    }

    // Positions, ring indices and filter state are stored back once, after the whole block.
    for (int j = 0; j < kCombs; ++j) {
        lines[j].position = at[j];
        rings[j].ringIndex = ri[j];
    }
    damping = damp;
    allpassLeft = apL;
    allpassRight = apR;
}

} // namespace quillorn::dsp
