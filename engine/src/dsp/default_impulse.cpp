// The synthetic room response used by convolvers that have no sample of their own.
#include "quillorn/dsp.h"

#include "dsp/sample_rate.h"

#include <algorithm>

namespace quillorn::dsp {

void makeDefaultImpulse(float* L, float* R, int frames, double sampleRate) {
    if (frames <= 0) return;
    if (!isUsableRate(sampleRate)) {
        // No time scale to build a room on; the onset would not be a frame either.
        std::fill_n(L, frames, 0.0f);
        std::fill_n(R, frames, 0.0f);
        return;
    }
    const double sr = sampleRate;
    Pcg32 rng;
    rng.seed(0x7e2a914d, 4661);
    const int32_t onset = dmath::truncToI32(0.012 * sr); // 12 ms of silence
    const double fadeFrames = 0.004 * sr;                // 4 ms linear fade-in
    double yL = 0.0;
    double yR = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double t = i / sr;
        // One-pole low-pass whose cut-off falls from 10500 Hz toward 1500 Hz.
        const double fc = 9000.0 * dmath::exp2((-0.9 * t) * dmath::kInvLn2) + 1500.0;
        const double a = dmath::exp2(((-6.283185307179586 * fc) / sr) * dmath::kInvLn2);
        // Alternate outputs of the one generator decorrelate the channels.
        const double wL = rng.nextFloat() * 2.0f - 1.0f;
        const double wR = rng.nextFloat() * 2.0f - 1.0f;
        yL = yL * a + wL * (1.0 - a);
        yR = yR * a + (1.0 - a) * wR;
        // The filters run through the silent onset. The decay (60 dB by 2.4 s;
        // 6.907755 = ln 1000) counts from the start, not from the onset.
        double v = 0.0;
        if (i >= onset) {
            v = std::min(1.0, (i - onset) / fadeFrames) * dmath::exp2(((-6.907755 * t) / 2.4) * dmath::kInvLn2);
        }
        L[i] = static_cast<float>(yL * v);
        R[i] = static_cast<float>(yR * v);
    }
}

} // namespace quillorn::dsp
