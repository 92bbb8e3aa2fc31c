#include "quillorn/dsp.h"

#include "dsp/held.h"
#include "dsp/sample_rate.h"
#include "dsp/stereo_lfos.h"

namespace quillorn::dsp {

namespace {

// A delay in samples raised to at least 1, then limited to what the line holds.
inline double chorusDelay(double d, const DelayLine& line) {
    const double raised = d < 1.0 ? 1.0 : d;
    const double longest = static_cast<double>(line.mask) - 1.0;
    return raised < longest ? raised : longest;
}

} // namespace

void ChorusFx::configure(double rate, double delayMs, double depth, double feedbackGain, double sr, bool reset) {
    sampleRate = usableRate(sr, sampleRate);
    feedback = feedbackGain;
    dry = 0.0;
    wet = 1.0;
    const double d = delayMs / 1000.0; // s
    const double e = depth * d;
    for (Lfo* lfo : {&lfoLeft, &lfoRight}) {
        lfo->frequency = rate;
        lfo->min = d - e > 0.0 ? d - e : 0.0;
        lfo->max = d + e;
    }
    if (reset) startStereoLfos(lfoLeft, lfoRight, sampleRate);
}

void ChorusFx::process(float* L, float* R, int n, const WavetableBank& bank) {
    if (n <= 0) return;
    if (!lines[0].bound() || !lines[1].bound()) return;

    const DelayLine left = lines[0];
    const DelayLine right = lines[1];
    uint32_t atL = left.position;
    uint32_t atR = right.position;
    uint32_t ri = ringIndex & kFeedbackRingMask;
    float out = ringOut;
    Lfo sweepL = lfoLeft, sweepR = lfoRight;
    const double fb = held(feedback, -kMaxFeedback, kMaxFeedback), wetGain = wet, dryGain = dry, rate = sampleRate;

    for (int i = 0; i < n; ++i) {
        const double delayL = chorusDelay(sweepL.next(bank) * rate, left);
        const double delayR = chorusDelay(sweepR.next(bank) * rate, right);
        const float xL = L[i];
        const float xR = R[i];

        // Right line: the right input plus the left output of 129 frames ago.
        const float inR = static_cast<float>(out * fb) + xR;
        const float vR = right.readBehind(atR, delayR);
        right.data[atR & right.mask] = flushTiny(inR);
        ++atR;
        const float outR = inR + vR;

        // Left line: the left input plus the right output.
        const float inL = static_cast<float>(fb * outR) + xL;
        const float vL = left.readBehind(atL, delayL);
        left.data[atL & left.mask] = flushTiny(inL);
        ++atL;
        const float outL = inL + vL;

        // The ring closes a loop (left output, right input, right output, left
        // input) that no line write interrupts, so it is flushed like one: without
        // this the loop decays through subnormals, which a flush-to-zero thread
        // computes differently.
        out = ring[ri];
        ring[ri] = flushTiny(outL);
        ri = (ri + 1) & kFeedbackRingMask;

        L[i] = static_cast<float>(xL * dryGain + outL * wetGain);
        R[i] = static_cast<float>(xR * dryGain + outR * wetGain);
    }

    lines[0].position = atL;
    lines[1].position = atR;
    ringIndex = ri;
    ringOut = out;
    lfoLeft = sweepL;
    lfoRight = sweepR;
}

} // namespace quillorn::dsp
