/*
 * Three delay lines make the echo: lines[0] is the left echo, lines[1] the right, and lines[2]
 * delays the right input. The left line takes the left input plus the right echo times feedback.
 * The right line takes the delayed right input plus an earlier left echo, held in a ring, times
 * feedback. The delay time glides toward its target every sample.
 */
#include "quillorn/dsp.h"

#include "dsp/held.h"
#include "dsp/sample_rate.h"

namespace quillorn::dsp {

void PingPongFx::configure(double delaySeconds, double feedbackGain, double mix, double rate, bool reset) {
    sampleRate = usableRate(rate, sampleRate);
    feedback = feedbackGain;
    targetDelay = delaySeconds;
    const MixGains g = equalPowerMix(mix);
    wet = g.wet;
    dry = g.dry;
    // With reset the delay jumps to its target; otherwise process glides there.
    if (reset) delay = delaySeconds;
    // One-pole glide with a 50 ms time constant: 1 - e^(-1 / (0.05 s * rate)).
    smoothing = 1.0 - dmath::exp2((-1.0 / (sampleRate * 0.05)) * dmath::kInvLn2);
}

void PingPongFx::process(float* L, float* R, int n) {
    if (n <= 0) return;
    if (!lines[0].bound() || !lines[1].bound() || !lines[2].bound()) return;

    const DelayLine left = lines[0];
    const DelayLine right = lines[1];
    const DelayLine pre = lines[2];
    // A NaN feedback reads as -kMaxFeedback.
    const double fb = held(feedback, -kMaxFeedback, kMaxFeedback), w = wet, dr = dry, target = targetDelay,
                 glide = smoothing;
    const double rate = sampleRate;
    double del = delay;
    uint32_t ri = ringIndex & kFeedbackRingMask;

    for (int i = 0; i < n; ++i) {
        del = (target - del) * glide + del;
        const double d = del * rate; // samples
        // Each line is addressed at position + i, and the positions are advanced by n only after
        // the loop.
        const auto frame = static_cast<uint32_t>(i);
        const uint32_t atL = left.position + frame;
        const uint32_t atR = right.position + frame;
        const uint32_t atP = pre.position + frame;

        const float vR = right.readBehind(atR, right.clampDelay(d));
        const float vP = pre.readBehind(atP, pre.clampDelay(d));
        // The ring slot is read before vL overwrites it, so the right line gets the left echo from
        // a ring length earlier.
        const float old = ring[ri];
        const float vL = left.readBehind(atL, left.clampDelay(d));
        ring[ri] = vL;

        const float inL = L[i];
        const float inR = R[i];
        left.data[atL & left.mask] = flushTiny(static_cast<float>(fb * vR) + inL);
        pre.data[atP & pre.mask] = flushTiny(inR);
        right.data[atR & right.mask] = flushTiny(static_cast<float>(old * fb) + vP);

        L[i] = static_cast<float>(w * vL + dr * inL);
        R[i] = static_cast<float>(w * vR + dr * inR);
        ri = (ri + 1) & kFeedbackRingMask;
    }

    const auto advance = static_cast<uint32_t>(n);
    lines[0].position += advance;
    lines[1].position += advance;
    lines[2].position += advance;
    delay = del;
    ringIndex = ri;
}

} // namespace quillorn::dsp
