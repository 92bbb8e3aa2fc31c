/*
 * Checks the Biquad section and the BiquadChainFx chain against independent references.
 * Coefficients from set are compared two ways: by impulse response, against a double-precision
 * direct-form-I filter built from textbook formulas, and by frequency response, evaluated from the
 * transfer function at chosen points. Limit cases pin exact coefficients. Further tests cover
 * types and stages out of range, retuning that keeps filter state, tiny outputs flushing to zero,
 * float rounding between chain stages, and identical output however the signal is split into
 * calls. Time-domain tests of one section go through a one-stage chain via run.
 */
#include "fx_support.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

using quillorn::dsp::Biquad;
using quillorn::dsp::BiquadChainFx;

namespace {

// Every coefficient here is computed for 48 kHz, so Nyquist is 24000 Hz; cookbook and response
// assume the same rate.
constexpr double kRate = 48000.0;

// A unit impulse of n samples; n must be at least 1 because v[0] is written.
std::vector<float> impulse(int n) {
    std::vector<float> v(n, 0.0f);
    v[0] = 1.0f;
    return v;
}

// Runs a single section over a mono signal through a one-stage chain.
std::vector<float> run(const Biquad& b, std::vector<float> x) {
    BiquadChainFx<1> chain;
    chain.left[0] = b;
    std::vector<float> r(x.size(), 0.0f);
    // x is the left channel and is processed in place, while r is a silent right channel, so
    // returning x gives the left output.
    chain.process(x.data(), r.data(), static_cast<int>(x.size()));
    return x;
}

// Builds a section at kRate from a type, a frequency in Hz, q and a gain in dB; how q is read
// depends on the type, as cookbook shows.
Biquad make(int type, double freq, double q, double gain) {
    Biquad b;
    b.set(type, freq, q, gain, kRate);
    return b;
}

std::complex<double> response(const Biquad& b, double freq) {
    // At freq = kRate / 2 the phase is -π, so z = -1 and H = (b0 - b1 + b2) / (1 - a1 + a2); at 0
    // Hz z = 1 and H = (b0 + b1 + b2) / (1 + a1 + a2).
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * freq / kRate); // z^-1
    // The leading 1 means the section's coefficients are taken as already divided by a0.
    return (b.b0 + b.b1 * z + b.b2 * z * z) / (1.0 + b.a1 * z + b.a2 * z * z);
}

// A notch's exact zero makes this -inf, which is why the notch check below tests the raw magnitude
// instead.
double magnitudeDb(const Biquad& b, double freq) { return 20.0 * std::log10(std::abs(response(b, freq))); }

// Textbook cookbook coefficients with the platform's maths, as a reference.
struct Ref {
    // Unnormalised coefficients; a0 is kept and divided out in referenceImpulse.
    double b0, b1, b2, a0, a1, a2;
};

Ref cookbook(int type, double freq, double q, double gain) {
    // w0 = 2π·freq / kRate, written as π times the fraction of Nyquist; for 1000 Hz it is about
    // 0.1309 rad.
    const double w0 = M_PI * freq / (kRate / 2);
    const double s = std::sin(w0), c = std::cos(w0);
    // A is the square root of the linear gain, and only the shelves and peaking use it.
    const double A = std::pow(10.0, gain / 40.0);
    switch (type) {
    case Biquad::Lowpass: {
        // Low-pass and high-pass read q as a resonance in dB: q = 6 gives a linear Q of about
        // 1.995, q = 0 gives 1, and q = -6 gives about 0.501.
        const double alpha = s / (2 * std::pow(10.0, q / 20.0));
        return {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha};
    }
    case Biquad::Highpass: {
        const double alpha = s / (2 * std::pow(10.0, q / 20.0));
        return {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha};
    }
    case Biquad::Bandpass: {
        const double alpha = s / (2 * q);
        return {alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha};
    }
    case Biquad::Lowshelf: {
        // Shelves ignore q. Evaluated left to right this is √2·√A·s, that is 2√A·alpha with alpha
        // = s/2·√2, the fixed shelf slope of 1.
        const double k = 2 * std::sqrt(A) * s / 2 * std::sqrt(2.0);
        return {A * ((A + 1) - (A - 1) * c + k), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - k),
                (A + 1) + (A - 1) * c + k, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - k};
    }
    case Biquad::Highshelf: {
        const double k = 2 * std::sqrt(A) * s / 2 * std::sqrt(2.0);
        return {A * ((A + 1) + (A - 1) * c + k), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - k),
                (A + 1) - (A - 1) * c + k, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - k};
    }
    case Biquad::Peaking: {
        const double alpha = s / (2 * q);
        return {1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A};
    }
    case Biquad::Notch: {
        const double alpha = s / (2 * q);
        return {1, -2 * c, 1, 1 + alpha, -2 * c, 1 - alpha};
    }
    default: {
        // Any other type gets the all-pass form, whose numerator is the denominator reversed;
        // Allpass is the case in kTypeCases that reaches it.
        const double alpha = s / (2 * q);
        return {1 - alpha, -2 * c, 1 + alpha, 1 + alpha, -2 * c, 1 - alpha};
    }
    }
}

// Impulse response of the reference by direct form I in double precision.
std::vector<double> referenceImpulse(const Ref& r, int n) {
    std::vector<double> y(n);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int i = 0; i < n; ++i) {
        const double x = i == 0 ? 1.0 : 0.0;
        // Dividing by a0 on every sample rounds differently from a normalised float section, hence
        // the relative tolerance in ImpulseResponsesFollowTheFormulas.
        const double v = (r.b0 * x + r.b1 * x1 + r.b2 * x2 - r.a1 * y1 - r.a2 * y2) / r.a0;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = v;
        y[i] = v;
    }
    return y;
}

struct TypeCase {
    const char* name;
    int type;
    double freq, q, gain;
};

// Each type appears once, plus a negative-q low-pass; the shelves' q of 1 has no effect on the
// reference.
const TypeCase kTypeCases[] = {
    {"lowpass", Biquad::Lowpass, 1000, 3, 0},      {"lowpass-negative-q", Biquad::Lowpass, 5000, -6, 0},
    {"highpass", Biquad::Highpass, 200, 0, 0},     {"bandpass", Biquad::Bandpass, 2500, 4, 0},
    {"lowshelf", Biquad::Lowshelf, 300, 1, 9},     {"highshelf", Biquad::Highshelf, 6000, 1, -7},
    {"peaking", Biquad::Peaking, 1200, 2.5, 6},    {"notch", Biquad::Notch, 60, 10, 0},
    {"allpass", Biquad::Allpass, 8000, 0.7, 0},
};

} // namespace

// A default-constructed section must act as an exact identity, and one with every byte zero as
// exact silence.
TEST(Biquad, DefaultsPassAndZerosSilence) {
    const std::vector<float> x = {0.5f, -1.0f, 0.25f, 3.0f, 0.0f, -0.125f};
    EXPECT_EQ(run(Biquad{}, x), x);
    Biquad cleared;
    std::memset(&cleared, 0, sizeof cleared);
    EXPECT_EQ(run(cleared, x), std::vector<float>(x.size(), 0.0f));
}

TEST(Biquad, ImpulseResponsesFollowTheFormulas) {
    for (const TypeCase& c : kTypeCases) {
        SCOPED_TRACE(c.name);
        const auto y = run(make(c.type, c.freq, c.q, c.gain), impulse(512));
        const auto ref = referenceImpulse(cookbook(c.type, c.freq, c.q, c.gain), 512);
        // The tolerance is 2e-6 absolute for samples below magnitude 1 and relative above it,
        // leaving room for float output against the double reference.
        for (int i = 0; i < 512; ++i) ASSERT_NEAR(y[i], ref[i], 2e-6 * std::max(1.0, std::fabs(ref[i]))) << i;
    }
}

TEST(Biquad, ResponsesHaveTheirDefiningShapes) {
    // Low-pass: unity at DC, the resonance 10^(q/20) at the corner.
    auto lp = make(Biquad::Lowpass, 1000, 6, 0);
    EXPECT_NEAR(magnitudeDb(lp, 0.0), 0.0, 1e-9);
    EXPECT_NEAR(magnitudeDb(lp, 1000), 6.0, 1e-9);
    // With q = 0 the high-pass Q is 1, and the cookbook high-pass then has exactly 0 dB at its
    // corner as well as at Nyquist.
    auto hp = make(Biquad::Highpass, 1000, 0, 0);
    EXPECT_NEAR(magnitudeDb(hp, kRate / 2), 0.0, 1e-9);
    EXPECT_NEAR(magnitudeDb(hp, 1000), 0.0, 1e-9);
    // Band-pass: 0 dB peak at its centre. Notch: nothing there.
    EXPECT_NEAR(magnitudeDb(make(Biquad::Bandpass, 3000, 5, 0), 3000), 0.0, 1e-9);
    // Compares the linear magnitude because the dB value at an exact zero would be -inf.
    EXPECT_LT(std::abs(response(make(Biquad::Notch, 3000, 5, 0), 3000)), 1e-12);
    // Peaking: the gain at the centre. Shelves: the gain on their side, 0 dB on the other.
    EXPECT_NEAR(magnitudeDb(make(Biquad::Peaking, 700, 1.5, -9), 700), -9.0, 1e-9);
    // The shelves reach their full gain with q 0 because q plays no part in their formulas.
    auto ls = make(Biquad::Lowshelf, 500, 0, 12);
    EXPECT_NEAR(magnitudeDb(ls, 0), 12.0, 1e-9);
    EXPECT_NEAR(magnitudeDb(ls, kRate / 2), 0.0, 1e-9);
    auto hs = make(Biquad::Highshelf, 500, 0, -12);
    EXPECT_NEAR(magnitudeDb(hs, kRate / 2), -12.0, 1e-9);
    EXPECT_NEAR(magnitudeDb(hs, 0), 0.0, 1e-9);
    // All-pass: flat.
    auto ap = make(Biquad::Allpass, 2000, 3, 0);
    for (double f : {10.0, 500.0, 2000.0, 15000.0}) EXPECT_NEAR(magnitudeDb(ap, f), 0.0, 1e-9);
}

TEST(Biquad, LimitCases) {
    const double gain6 = 1.9952623149688795; // 10^(6/20)
    struct Case {
        const char* name;
        int type;
        double freq, q, gain;
        double b0, b1, b2, a1, a2;
    };
    // At or past 0 Hz and Nyquist, or with q at or below 0, each type collapses to a plain gain
    // b0, possibly 0, with the other four coefficients exactly 0.
    const Case cases[] = {
        {"lowpass at Nyquist passes", Biquad::Lowpass, 24000, 0, 0, 1, 0, 0, 0, 0},
        {"lowpass above Nyquist passes", Biquad::Lowpass, 30000, 0, 0, 1, 0, 0, 0, 0},
        {"highpass at Nyquist is silent", Biquad::Highpass, 24000, 0, 0, 0, 0, 0, 0, 0},
        {"lowpass at 0 Hz is silent", Biquad::Lowpass, 0, 0, 0, 0, 0, 0, 0, 0},
        {"highpass at 0 Hz passes", Biquad::Highpass, 0, 0, 0, 1, 0, 0, 0, 0},
        {"highpass below 0 Hz passes", Biquad::Highpass, -5, 0, 0, 1, 0, 0, 0, 0},
        {"peaking with q 0 is a gain", Biquad::Peaking, 1000, 0, 6, gain6, 0, 0, 0, 0},
        {"notch with q 0 is silent", Biquad::Notch, 1000, 0, 0, 0, 0, 0, 0, 0},
        {"allpass with q 0 inverts", Biquad::Allpass, 1000, 0, 0, -1, 0, 0, 0, 0},
        {"bandpass with q 0 passes", Biquad::Bandpass, 1000, 0, 0, 1, 0, 0, 0, 0},
        {"negative q acts as 0", Biquad::Notch, 1000, -4, 0, 0, 0, 0, 0, 0},
        {"bandpass above Nyquist is silent", Biquad::Bandpass, 30000, 1, 0, 0, 0, 0, 0, 0},
        {"bandpass at 0 Hz is silent", Biquad::Bandpass, 0, 1, 0, 0, 0, 0, 0, 0},
        {"peaking above Nyquist passes", Biquad::Peaking, 30000, 1, 6, 1, 0, 0, 0, 0},
        {"notch above Nyquist passes", Biquad::Notch, 30000, 1, 0, 1, 0, 0, 0, 0},
        {"allpass at 0 Hz passes", Biquad::Allpass, 0, 1, 0, 1, 0, 0, 0, 0},
        {"lowshelf at Nyquist is its gain", Biquad::Lowshelf, 24000, 0, 6, gain6, 0, 0, 0, 0},
        {"lowshelf at 0 Hz passes", Biquad::Lowshelf, 0, 0, 6, 1, 0, 0, 0, 0},
        {"highshelf at 0 Hz is its gain", Biquad::Highshelf, 0, 0, 6, gain6, 0, 0, 0, 0},
        {"highshelf at Nyquist passes", Biquad::Highshelf, 24000, 0, 6, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Biquad b;
        b.b0 = 7; // make sure every coefficient is written
        b.b1 = b.b2 = b.a1 = b.a2 = 7;
        b.set(c.type, c.freq, c.q, c.gain, kRate);
        // Only b0 can be irrational (10^(6/20) for the gain cases), so it alone gets a tolerance;
        // the rest must be exact.
        EXPECT_NEAR(b.b0, c.b0, 1e-15);
        EXPECT_EQ(b.b1, c.b1);
        EXPECT_EQ(b.b2, c.b2);
        EXPECT_EQ(b.a1, c.a1);
        EXPECT_EQ(b.a2, c.a2);
    }
}

TEST(Biquad, UnknownTypeAndRetuningLeaveTheRestAlone) {
    Biquad b = make(Biquad::Peaking, 1000, 1, 3);
    b.x1 = 0.1;
    b.x2 = 0.2;
    b.y1 = 0.3;
    b.y2 = 0.4;
    const Biquad before = b;
    // Types that match no known filter must leave the section unchanged byte for byte, state
    // included.
    for (int type : {8, 9, -1, 1000}) {
        b.set(type, 500, 2, 1, kRate);
        EXPECT_EQ(std::memcmp(&b, &before, sizeof b), 0) << type;
    }
    // A valid retune changes the coefficients but keeps the x1, x2, y1 and y2 history, so retuning
    // mid-stream does not restart the filter.
    b.set(Biquad::Lowpass, 500, 2, 0, kRate);
    EXPECT_NE(b.b0, before.b0);
    EXPECT_EQ(b.x1, 0.1);
    EXPECT_EQ(b.x2, 0.2);
    EXPECT_EQ(b.y1, 0.3);
    EXPECT_EQ(b.y2, 0.4);
}

TEST(Biquad, TinyOutputsSettleAtExactZero) {
    Biquad pass;
    // The pass-through section zeroes 1e-31 and -5e-31 but keeps 2e-30, so the flush threshold
    // lies between those magnitudes.
    const auto y = run(pass, {1e-31f, -5e-31f, 2e-30f});
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_EQ(y[1], 0.0f);
    EXPECT_EQ(y[2], 2e-30f);

    // A resonant low-pass rings down; with silence after, it reaches exact zero and stays.
    Biquad lp = make(Biquad::Lowpass, 100, 12, 0);
    // 200000 samples give the 100 Hz resonance at q 12 time to decay below that threshold.
    auto x = impulse(200000);
    const auto out = run(lp, x);
    EXPECT_EQ(out.back(), 0.0f);
    // The search starts at 1000 to skip the onset and needs two zeros in a row, so that one sample
    // landing on 0 mid-ring is not taken as settling.
    int firstZeroRun = -1;
    for (int i = 1000; i < 200000; ++i)
        if (out[i] == 0.0f && out[i - 1] == 0.0f) {
            firstZeroRun = i;
            break;
        }
    ASSERT_GT(firstZeroRun, 0);
    // Once settled, the output must stay at zero, so the filter state has also stopped producing
    // anything.
    for (int i = firstZeroRun; i < 200000; ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

// chain.set writes a stage on both channels; right[2] is then retuned alone to a notch, so the
// channels differ only at that stage.
TEST(BiquadChainFx, StagesRoundToFloatBetweenThemAndChannelsAreSeparate) {
    BiquadChainFx<4> chain;
    chain.set(0, Biquad::Lowshelf, 120, 0, 4, kRate);
    chain.set(1, Biquad::Peaking, 900, 1.2, -5, kRate);
    chain.set(2, Biquad::Peaking, 3500, 0.8, 3, kRate);
    chain.set(3, Biquad::Highshelf, 9000, 0, -2, kRate);
    chain.right[2].set(Biquad::Notch, 50, 2, 0, kRate);

    std::vector<float> L(1000), R(1000);
    for (int i = 0; i < 1000; ++i) {
        L[i] = static_cast<float>(std::sin(i * 0.05) + 0.3 * std::sin(i * 0.9));
        R[i] = static_cast<float>(std::cos(i * 0.011));
    }
    // Reference: each stage over the whole signal, stored as float in between.
    std::vector<float> refL = L, refR = R;
    // Running stage by stage over the whole signal matches the chain's sample-by-sample order only
    // if the chain also rounds to float between stages, which the exact comparisons require.
    for (int k = 0; k < 4; ++k) {
        // Copies, so the chain's own stage states stay at their start for process below.
        Biquad l = chain.left[k], r = chain.right[k];
        for (float& v : refL) v = static_cast<float>(l.step(v));
        for (float& v : refR) v = static_cast<float>(r.step(v));
    }
    chain.process(L.data(), R.data(), 1000);
    EXPECT_EQ(L, refL);
    EXPECT_EQ(R, refR);
}

TEST(BiquadChainFx, SameOutputWhateverTheCallSizes) {
    auto fresh = [] {
        BiquadChainFx<4> c;
        c.set(0, Biquad::Highpass, 40, 0, 0, kRate);
        c.set(1, Biquad::Peaking, 1000, 2, 6, kRate);
        c.set(2, Biquad::Bandpass, 2000, 0.5, 0, kRate);
        c.set(3, Biquad::Lowpass, 8000, 3, 0, kRate);
        return c;
    };
    // fresh gives two separate chains with identical settings and untouched state, one for each
    // side of the comparison.
    BiquadChainFx<4> whole = fresh(), pieces = fresh();
    quillorn::test::expectSameOutputWhateverTheCallSizes(
        whole, pieces, [](BiquadChainFx<4>& fx, float* L, float* R, int n) { fx.process(L, R, n); },
        quillorn::test::noise(4096));
}

TEST(BiquadChainFx, StagesOutsideTheChainChangeNothing) {
    BiquadChainFx<4> chain;
    for (int k = 0; k < 4; ++k) chain.set(k, Biquad::Peaking, 500.0 * (k + 1), 1, 3, kRate);
    const BiquadChainFx<4> before = chain;
    // Indices below 0 or at 4 and above must change no byte of the chain.
    for (int stage : {-1, 4, 5, 1000, -1000}) {
        chain.set(stage, Biquad::Lowpass, 100, 0, 0, kRate);
        EXPECT_EQ(std::memcmp(&chain, &before, sizeof chain), 0) << stage;
    }
    // A valid index changes left[3] and writes right[3] identically.
    chain.set(3, Biquad::Lowpass, 100, 0, 0, kRate);
    EXPECT_NE(std::memcmp(&chain.left[3], &before.left[3], sizeof(Biquad)), 0);
    EXPECT_EQ(std::memcmp(&chain.right[3], &chain.left[3], sizeof(Biquad)), 0);
}
