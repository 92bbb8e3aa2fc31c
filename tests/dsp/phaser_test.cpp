/*
 * Tests for PhaserFx. configure turns a sweep rate, an octave span, a base frequency and a mix
 * into the settings of the two channel Lfo and the wet gain. process then drives each channel's
 * chain of all-pass Biquad sections from that channel's Lfo. The tests compare those results with
 * values computed independently here: Lfo copies stepped by hand, all-pass coefficients from
 * Biquad::set, and the phase response of one section. Shared helpers check equal-power mixing and
 * that the output does not depend on how the audio is split into calls.
 */
#include "fx_support.h"
#include "support/wavetables.h"

#include <cmath>
#include <complex>

using quillorn::dsp::Biquad;
using quillorn::dsp::Lfo;
using quillorn::dsp::PhaserFx;
using quillorn::dsp::Waveform;
using quillorn::test::Stereo;
namespace dmath = quillorn::dmath;

namespace {

// The sample rate used by every unit and helper here, which also fixes the period of the generated
// sines.
constexpr double kRate = 48000.0;

// Runs the unit over the whole buffer in one call, using the same 48 kHz wavetable bank that the
// hand-stepped Lfo copies read.
void process(PhaserFx& fx, Stereo& s) {
    fx.process(s.L.data(), s.R.data(), s.frames(), quillorn::test::wavetableBank48k());
}

// Builds the coefficients a section should hold at a given centre frequency and q, to compare
// field by field against the unit's sections.
Biquad allpassAt(double frequency, double q) {
    Biquad b;
    b.set(Biquad::Allpass, frequency, q, 0.0, kRate);
    return b;
}

void expectCoefficients(const Biquad& b, const Biquad& e) {
    EXPECT_EQ(b.b0, e.b0);
    EXPECT_EQ(b.b1, e.b1);
    EXPECT_EQ(b.b2, e.b2);
    EXPECT_EQ(b.a1, e.a1);
    EXPECT_EQ(b.a2, e.a2);
}

// A sine of amplitude 0.5, identical on both channels; its RMS is 0.5/sqrt(2) ≈ 0.354.
Stereo sine(int n, double frequency) {
    Stereo s(n);
    for (int i = 0; i < n; ++i) s.L[i] = s.R[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * frequency * i / kRate));
    return s;
}

// RMS of the samples from index from to the end; callers pass the midpoint so the filters'
// start-up transient is skipped.
double rms(const std::vector<float>& x, int from) {
    double sum = 0;
    for (int i = from; i < static_cast<int>(x.size()); ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / (x.size() - from));
}

} // namespace

TEST(PhaserFx, ConfigureSetsTheSweep) {
    PhaserFx fx;
    fx.lfoLeft.phase = 0.3;
    fx.lfoLeft.waveform = Waveform::Square;
    // Arguments are rate 0.5 Hz, 3 octaves, base 200 Hz, mix 0.25, 44.1 kHz and reset; the top of
    // the sweep is 200 * 2^3 = 1600 Hz.
    fx.configure(0.5, 3, 200, 0.25, 44100, true);
    for (const Lfo* lfo : {&fx.lfoLeft, &fx.lfoRight}) {
        EXPECT_EQ(lfo->frequency, 0.5);
        EXPECT_EQ(lfo->min, 200.0);
        EXPECT_EQ(lfo->max, 1600.0);
        EXPECT_EQ(lfo->sampleRate, 44100.0);
        // A reset puts the waveform back to Sine even though the left Lfo was set to Square above.
        EXPECT_EQ(lfo->waveform, Waveform::Sine);
    }
    EXPECT_EQ(fx.lfoLeft.phaseOffset, 0.0);
    // The right channel's Lfo is offset by half a cycle, so the two channels sweep in opposite
    // directions.
    EXPECT_EQ(fx.lfoRight.phaseOffset, 0.5);
    EXPECT_EQ(fx.lfoLeft.phase, 0.3); // phases run on
    EXPECT_EQ(fx.sampleRate, 44100.0);
    EXPECT_EQ(fx.q, 1.0);
    // The wet gain is sin(pi/2 * mix); with mix 0.25 that is sin(pi/8) ≈ 0.383.
    EXPECT_EQ(fx.wet, dmath::sin((dmath::kPi * 0.25) * 0.5));

    // Without reset only the rate and range change.
    fx.lfoRight.phaseOffset = 0.1;
    // With one octave the top becomes 300 * 2 = 600 Hz, while the sample rate stays 44.1 kHz on
    // the Lfo and changes only on the unit.
    fx.configure(2, 1, 300, 0.25, 48000, false);
    EXPECT_EQ(fx.lfoRight.phaseOffset, 0.1);
    EXPECT_EQ(fx.lfoRight.sampleRate, 44100.0);
    EXPECT_EQ(fx.lfoRight.frequency, 2.0);
    EXPECT_EQ(fx.lfoRight.max, 600.0);
    EXPECT_EQ(fx.sampleRate, 48000.0);
}

TEST(PhaserFx, EverySectionFollowsItsChannelsLfo) {
    PhaserFx fx;
    // The sweep runs from 100 to 100 * 2^4 = 1600 Hz at 1 Hz, so a quarter cycle takes 12000
    // frames.
    fx.configure(1.0, 4, 100, 1.0, kRate, true);
    fx.q = 2.5;
    Lfo left = fx.lfoLeft, right = fx.lfoRight;
    const auto& bank = quillorn::test::wavetableBank48k();
    Stereo s = quillorn::test::noise(12001);
    process(fx, s);
    // Frame 12000 is a quarter cycle in: left at the top, right at the bottom.
    double fl = 0, fr = 0;
    // The copies are stepped 12001 times, once for each processed frame, so that fl and fr end as
    // the values used for the last frame.
    for (int i = 0; i <= 12000; ++i) {
        fl = left.next(bank);
        fr = right.next(bank);
    }
    EXPECT_NEAR(fl, 1600.0, 1e-6);
    EXPECT_NEAR(fr, 100.0, 1e-6);
    for (const Biquad& b : fx.left) expectCoefficients(b, allpassAt(fl, 2.5));
    for (const Biquad& b : fx.right) expectCoefficients(b, allpassAt(fr, 2.5));
    // Every section gets the same coefficients, but they filter different signals, so their states
    // must differ.
    EXPECT_NE(fx.left[0].y1, fx.left[9].y1); // separate states
}

TEST(PhaserFx, SectionLimitCases) {
    struct Case {
        const char* name;
        double base, q, b0;
    };
    const Case cases[] = {
        {"above Nyquist passes", 30000, 1, 1},
        {"at 0 Hz passes", 0, 1, 1},
        {"q 0 inverts", 1000, 0, -1},
        {"negative q inverts", 1000, -2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhaserFx fx;
        // A rate of 0 and a span of 0 octaves hold the sweep at the base frequency, which lets
        // each limit case be set directly.
        fx.configure(0, 0, c.base, 1.0, kRate, true);
        fx.q = c.q;
        const Stereo in = quillorn::test::noise(100);
        Stereo s = in;
        process(fx, s);
        for (const Biquad& b : fx.left) {
            EXPECT_EQ(b.b0, c.b0);
            EXPECT_EQ(b.b1, 0.0);
            EXPECT_EQ(b.b2, 0.0);
            EXPECT_EQ(b.a1, 0.0);
            EXPECT_EQ(b.a2, 0.0);
        }
        // Ten inversions cancel: the wet path is the input either way.
        EXPECT_EQ(s.L, in.L);
        EXPECT_EQ(s.R, in.R);
    }
}

TEST(PhaserFx, WetPathKeepsTheLevelAndTheMixCutsNotches) {
    // A held sweep at 1000 Hz: ten all-passes keep a sine's level; mixed half and
    // half, the sine cancels where the ten sections turn it by 180 degrees.
    const Biquad one = allpassAt(1000, 1);
    auto phase = [&](double f) {
        // The frequency response of one section, evaluated at z = e^(-jw) for f.
        const std::complex<double> z = std::polar(1.0, -2 * M_PI * f / kRate);
        const auto h = (one.b0 + one.b1 * z + one.b2 * z * z) / (1.0 + one.a1 * z + one.a2 * z * z);
        double p = std::arg(h); // falls from 0 through -pi at 1000 Hz
        if (p > 0) p -= 2 * M_PI;
        return p;
    };
    // Bisection for the frequency where one section turns the phase by -pi/10, so that the ten
    // sections together reach -180 degrees.
    double lo = 1, hi = 1000; // one section turns it by -18 degrees
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (phase(mid) > -M_PI / 10 ? lo : hi) = mid;
    }
    const double notch = lo;

    for (double f : {notch, 300.0, 1820.0}) { // the last two come out reinforced
        PhaserFx wet, half;
        wet.configure(0, 0, 1000, 1.0, kRate, true);
        half.configure(0, 0, 1000, 0.5, kRate, true);
        Stereo a = sine(48000, f), b = a;
        process(wet, a);
        process(half, b);
        // With only the wet path, the all-passes keep the sine's RMS at 0.5/sqrt(2).
        EXPECT_NEAR(rms(a.L, 24000), 0.5 / std::sqrt(2.0), 1e-3) << f;
        // At mix 0.5 the dry and wet parts cancel where the chain is at -180 degrees, leaving
        // almost nothing.
        if (f == notch) EXPECT_LT(rms(b.L, 24000), 1e-3);
        else EXPECT_GT(rms(b.L, 24000), 0.05) << f;
    }
}

TEST(PhaserFx, EqualPowerMix) {
    const Stereo in = quillorn::test::noise(3000);
    quillorn::test::expectEqualPowerMix(
        [&](double mix) {
            PhaserFx fx;
            fx.configure(3, 3, 300, mix, kRate, true);
            Stereo s = in;
            process(fx, s);
            return s;
        },
        in);
}

TEST(PhaserFx, SameOutputWhateverTheCallSizes) {
    PhaserFx a;
    a.configure(2.5, 4, 150, 0.6, kRate, true);
    // The copy starts from the same state, so any difference can only come from the call sizes.
    PhaserFx b = a;
    const auto& bank = quillorn::test::wavetableBank48k();
    quillorn::test::expectSameOutputWhateverTheCallSizes(
        a, b, [&](PhaserFx& fx, float* L, float* R, int n) { fx.process(L, R, n, bank); },
        quillorn::test::noise(10000));
}
