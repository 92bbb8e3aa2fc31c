/*
 * Two readers, A and B, each have a left and a right delay line. Both readers are fed the same
 * input. Sawtooth LFOs half a cycle apart sweep the readers' delays across a 0.1 s window,
 * changing pitch. A triangle LFO crossfades between the readers with equal-power gains. rateFor
 * gives the sweep frequency for a shift. configure with reset sets the waveforms and phases, and
 * process advances the lines and LFOs together.
 */
#include "quillorn/dsp.h"

#include "dsp/sample_rate.h"

#include <cmath>

namespace quillorn::dsp {

namespace {

// The readers sweep a window of 0.1 s; 11.999999999999998 is 1.2 / 0.1 in double
// precision (Hz per unit of shift factor).
constexpr double kWindow = 0.1; // s
constexpr double kRatePerFactor = 11.999999999999998;

// Equal-power gain for a crossfade position x of 0..1 toward this reader's side.
inline double fadeGain(double x) {
    // Gains below 0.001 in magnitude become silence. x = 0.5 gives sin(π/4) ≈ 0.707, and x at or
    // above 1 gives 1.
    if (std::fabs(x) < 0.001) return 0.0;
    const double angle = x < 0.0 ? 0.0 : ((x < 1.0 ? x : 1.0) * dmath::kPi) * 0.5;
    return dmath::sin(angle);
}

} // namespace

double PitchShiftFx::rateFor(double semitones) {
    // Upward shift: 12 semitones gives (2 − 1) × 12 ≈ 12 Hz, and 0 semitones gives 0 Hz, a still
    // sweep.
    if (semitones >= 0.0) return (dmath::exp2(semitones / 12.0) - 1.0) * kRatePerFactor;
    // Downward shift: -12 semitones gives (2^(-13/12) + 1) × 12 ≈ 1.472 × 12 ≈ 17.7 Hz.
    return (dmath::exp2((semitones - 1.0) / 12.0) + 1.0) * kRatePerFactor;
}

void PitchShiftFx::configure(double semitones, double mix, double sr, bool reset) {
    sampleRate = usableRate(sr, sampleRate);
    const MixGains g = equalPowerMix(mix);
    wet = g.wet;
    dry = g.dry;
    const double rate = rateFor(semitones);
    lfoA.frequency = rate;
    lfoB.frequency = rate;
    lfoFade.frequency = rate;
    // Shifting up, the delay falls across the window (the reader catches up);
    // shifting down, it grows.
    const bool up = semitones >= 0.0;
    for (Lfo* lfo : {&lfoA, &lfoB}) {
        // The range is given high-to-low when shifting up, so the sawtooth's rise moves the delay
        // from the window toward zero.
        lfo->min = up ? kWindow : 0.0;
        lfo->max = up ? 0.0 : kWindow;
    }
    // Waveforms, phases, the fade range and the LFOs' sample rate are set only here. A later
    // configure without reset changes only frequency and sweep range.
    if (reset) {
        lfoA.waveform = Waveform::Sawtooth;
        lfoB.waveform = Waveform::Sawtooth;
        lfoA.phaseOffset = 0.0;
        // B runs half a cycle behind A, so one reader is mid-window while the other wraps.
        lfoB.phaseOffset = 0.5;
        lfoFade.waveform = Waveform::Triangle;
        lfoFade.phaseOffset = 0.25;
        lfoFade.min = 0.0;
        lfoFade.max = 1.0;
        lfoA.sampleRate = sampleRate;
        lfoB.sampleRate = sampleRate;
        lfoFade.sampleRate = sampleRate;
    }
}

void PitchShiftFx::process(float* L, float* R, int n, const WavetableBank& bank) {
    if (n <= 0) return;
    for (const DelayLine& line : lines)
        if (!line.bound()) return;

    const DelayLine lA = lines[0], rA = lines[1], lB = lines[2], rB = lines[3];
    uint32_t atLA = lA.position, atRA = rA.position, atLB = lB.position, atRB = rB.position;
    Lfo sweepA = lfoA, sweepB = lfoB, fade = lfoFade;
    const double w = wet, dr = dry, rate = sampleRate;

    for (int i = 0; i < n; ++i) {
        // Delay in samples, one more than the swept time: 0.1 s at 48000 Hz gives 4801 samples,
        // before clampDelay limits it.
        const double dA = sweepA.next(bank) * rate + 1.0; // samples
        const double dB = sweepB.next(bank) * rate + 1.0;
        const double c = fade.next(bank);
        // The gains move oppositely: at c = 0, A has gain 1 and B is silent; at c = 1 the reverse.
        const double gA = fadeGain(1.0 - c);
        const double gB = fadeGain(c);

        const float xL = L[i];
        const float xR = R[i];
        // Both readers' lines of a channel get the same flushed input.
        const float wL = flushTiny(xL);
        const float wR = flushTiny(xR);
        lA.data[atLA++ & lA.mask] = wL;
        rA.data[atRA++ & rA.mask] = wR;
        lB.data[atLB++ & lB.mask] = wL;
        rB.data[atRB++ & rB.mask] = wR;

        // A delay of 1 reads the sample just written.
        const float vAL = lA.readBehind(atLA, lA.clampDelay(dA));
        const float vAR = rA.readBehind(atRA, rA.clampDelay(dA));
        const float vBL = lB.readBehind(atLB, lB.clampDelay(dB));
        const float vBR = rB.readBehind(atRB, rB.clampDelay(dB));

        const double yL = gB * vBL + gA * vAL;
        const double yR = gB * vBR + gA * vAR;
        L[i] = static_cast<float>(yL * w + xL * dr);
        R[i] = static_cast<float>(yR * w + xR * dr);
    }

    // Positions and LFO state are stored back only after the block.
    lines[0].position = atLA;
    lines[1].position = atRA;
    lines[2].position = atLB;
    lines[3].position = atRB;
    lfoA = sweepA;
    lfoB = sweepB;
    lfoFade = fade;
}

} // namespace quillorn::dsp
