#include "fx_support.h"
#include "support/wavetables.h"

#include <cmath>

using quillorn::dsp::Lfo;
using quillorn::dsp::PitchShiftFx;
using quillorn::dsp::Waveform;
using quillorn::test::Stereo;
using quillorn::test::WithLines;
namespace dmath = quillorn::dmath;

namespace {

constexpr double kRate = 48000.0;
constexpr uint64_t kLength = 8192; // the pool's line length at 48 kHz
using Rig = WithLines<PitchShiftFx, 4>;

void process(PitchShiftFx& fx, Stereo& s) {
    fx.process(s.L.data(), s.R.data(), s.frames(), quillorn::test::wavetableBank48k());
}

// Amplitude of the sinusoid at `frequency` Hz in x (Goertzel).
double magnitudeAt(const std::vector<float>& x, double frequency) {
    const double w = 2 * M_PI * frequency / kRate;
    const double k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float v : x) {
        const double s0 = v + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
    return 2 * std::sqrt(re * re + im * im) / static_cast<double>(x.size());
}

} // namespace

TEST(PitchShiftFx, SweepRateForAShift) {
    // Up: the frequency ratio less 1, times 1.2 / 0.1 Hz (a 0.1 s window). Down: the
    // ratio of the semitone below, plus 1.
    struct Case {
        double semitones, rate;
    };
    const Case cases[] = {
        {0, 0.0},
        {12, 1.2 / 0.1},
        {7, (std::pow(2.0, 7.0 / 12) - 1) * 12},
        {0.5, (std::pow(2.0, 0.5 / 12) - 1) * 12},
        {-1, (std::pow(2.0, -2.0 / 12) + 1) * 12},
        {-12, (std::pow(2.0, -13.0 / 12) + 1) * 12}, // about 17.66
    };
    for (const Case& c : cases) EXPECT_NEAR(PitchShiftFx::rateFor(c.semitones), c.rate, 1e-13) << c.semitones;
    EXPECT_EQ(PitchShiftFx::rateFor(12), 1.2 / 0.1); // exactly, in double precision
}

TEST(PitchShiftFx, ConfigureSetsTheSweepsAndTheFade) {
    struct Case {
        double semitones, min, max;
    };
    const Case cases[] = {{12, 0.1, 0}, {0, 0.1, 0}, {-12, 0, 0.1}, {-0.5, 0, 0.1}};
    for (const Case& c : cases) {
        PitchShiftFx fx;
        fx.lfoA.phase = 0.7;
        fx.configure(c.semitones, 0.5, 44100, true);
        const double rate = PitchShiftFx::rateFor(c.semitones);
        for (const Lfo* lfo : {&fx.lfoA, &fx.lfoB, &fx.lfoFade}) {
            EXPECT_EQ(lfo->frequency, rate);
            EXPECT_EQ(lfo->sampleRate, 44100.0);
        }
        for (const Lfo* lfo : {&fx.lfoA, &fx.lfoB}) {
            EXPECT_EQ(lfo->min, c.min) << c.semitones;
            EXPECT_EQ(lfo->max, c.max) << c.semitones;
            EXPECT_EQ(lfo->waveform, Waveform::Sawtooth);
        }
        EXPECT_EQ(fx.lfoA.phaseOffset, 0.0);
        EXPECT_EQ(fx.lfoB.phaseOffset, 0.5);
        EXPECT_EQ(fx.lfoFade.waveform, Waveform::Triangle);
        EXPECT_EQ(fx.lfoFade.phaseOffset, 0.25);
        EXPECT_EQ(fx.lfoFade.min, 0.0);
        EXPECT_EQ(fx.lfoFade.max, 1.0);
        EXPECT_EQ(fx.lfoA.phase, 0.7); // phases run on
        EXPECT_EQ(fx.sampleRate, 44100.0);
        EXPECT_EQ(fx.wet, dmath::sin(dmath::kPi * 0.25));
    }
    // Without reset the shapes and offsets stay.
    PitchShiftFx fx;
    fx.configure(5, 1.0, kRate, true);
    fx.lfoB.phaseOffset = 0.3;
    fx.lfoFade.max = 0.5;
    fx.configure(-3, 1.0, 44100, false);
    EXPECT_EQ(fx.lfoB.phaseOffset, 0.3);
    EXPECT_EQ(fx.lfoFade.max, 0.5);
    EXPECT_EQ(fx.lfoB.sampleRate, kRate);
    EXPECT_EQ(fx.lfoB.max, 0.1);
}

TEST(PitchShiftFx, NoShiftFromAFreshStartIsReaderAAtHalfTheWindow) {
    // At 0 semitones the Lfo stand still. From phase 0 reader A sits at the middle
    // of the sawtooth (0.05 s, plus the 1 sample that reads what was just written)
    // and the fade is all on A.
    Rig rig(kLength);
    rig.fx.configure(0, 1.0, kRate, true);
    Stereo s(5000);
    s.L[0] = 1.0f;
    s.R[100] = -1.0f;
    process(rig.fx, s);
    for (int i = 0; i < s.frames(); ++i) {
        ASSERT_NEAR(s.L[i], i == 2400 ? 1.0 : 0.0, 1e-6) << i;
        ASSERT_NEAR(s.R[i], i == 2500 ? -1.0 : 0.0, 1e-6) << i;
    }
}

TEST(PitchShiftFx, NoShiftIsAFixedEqualPowerMixOfTwoDelays) {
    Rig rig(kLength);
    rig.fx.configure(0, 1.0, kRate, true);
    rig.fx.lfoA.phase = rig.fx.lfoB.phase = rig.fx.lfoFade.phase = 0.3;
    // The two fixed delays and gains, from the same Lfo.
    const auto& bank = quillorn::test::wavetableBank48k();
    Lfo a = rig.fx.lfoA, b = rig.fx.lfoB, fade = rig.fx.lfoFade;
    const double dA = a.next(bank) * kRate, dB = b.next(bank) * kRate, c = fade.next(bank);
    const double gA = std::sin((1 - c) * M_PI / 2), gB = std::sin(c * M_PI / 2);
    ASSERT_GT(std::fabs(dA - dB), 100.0);

    Stereo s(6000);
    s.L[0] = 1.0f;
    process(rig.fx, s);
    // Each reader spreads the impulse over the two samples around its delay.
    auto around = [&](double d) {
        const int i = static_cast<int>(std::floor(d));
        return double(s.L[i]) + s.L[i + 1];
    };
    EXPECT_NEAR(around(dA), gA, 1e-6);
    EXPECT_NEAR(around(dB), gB, 1e-6);
    EXPECT_NEAR(gA * gA + gB * gB, 1.0, 1e-12);
    double total = 0;
    for (float v : s.L) total += v;
    EXPECT_NEAR(total, gA + gB, 1e-6);
}

TEST(PitchShiftFx, OctaveShiftsLandNearTheOctave) {
    // The sawtooth's ramp spans about 0.85 of the 0.1 s window (the band-limited
    // table is scaled by its peak, overshoot included), so the reader's delay
    // moves by about 1.02 samples per sample at +12 semitones: a sine comes out
    // near the octave above. At -12 the window grows faster than real time and the
    // grains run backwards at about half speed: about a semitone above the octave
    // below.
    struct Case {
        double semitones, input, octave, within; // semitones off the octave
    };
    const Case cases[] = {{12, 440, 880, 0.5},  {12, 300, 600, 0.5}, {-12, 440, 220, 1.25},
                          {-12, 300, 150, 1.25}, {0, 440, 440, 0.05}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.semitones << " semitones, " << c.input << " Hz");
        Rig rig(kLength);
        rig.fx.configure(c.semitones, 1.0, kRate, true);
        Stereo s(96000);
        for (int i = 0; i < s.frames(); ++i) s.L[i] = s.R[i] = static_cast<float>(std::sin(2 * M_PI * c.input * i / kRate));
        process(rig.fx, s);
        EXPECT_EQ(s.L, s.R);

        const std::vector<float> late(s.L.begin() + 48000, s.L.end());
        double peak = 0, peakAt = 0;
        for (double f = 0.8 * c.octave; f <= 1.25 * c.octave; f += 1.0) {
            const double m = magnitudeAt(late, f);
            if (m > peak) {
                peak = m;
                peakAt = f;
            }
        }
        EXPECT_LT(std::fabs(12 * std::log2(peakAt / c.octave)), c.within) << peakAt << " Hz";
        EXPECT_GT(peak, 0.25);
        if (c.semitones != 0) EXPECT_LT(magnitudeAt(late, c.input), 0.1 * peak);
    }
}

TEST(PitchShiftFx, WithoutEveryLineTheAudioPassesUntouched) {
    quillorn::test::expectUntouchedWithoutEveryLine<PitchShiftFx>(
        4, [](PitchShiftFx& fx) { fx.configure(5, 0.5, kRate, true); },
        [](PitchShiftFx& fx, float* L, float* R, int n) { fx.process(L, R, n, quillorn::test::wavetableBank48k()); });
}

TEST(PitchShiftFx, EqualPowerMix) {
    const Stereo in = quillorn::test::noise(6000);
    quillorn::test::expectEqualPowerMix(
        [&](double mix) {
            Rig rig(kLength);
            rig.fx.configure(5, mix, kRate, true);
            Stereo s = in;
            process(rig.fx, s);
            return s;
        },
        in);
}

TEST(PitchShiftFx, SameOutputWhateverTheCallSizes) {
    Rig a(kLength), b(kLength);
    a.fx.configure(-7, 0.8, kRate, true);
    b.fx.configure(-7, 0.8, kRate, true);
    const auto& bank = quillorn::test::wavetableBank48k();
    quillorn::test::expectSameOutputWhateverTheCallSizes(
        a.fx, b.fx, [&](PitchShiftFx& fx, float* L, float* R, int n) { fx.process(L, R, n, bank); },
        quillorn::test::noise(20000));
}
