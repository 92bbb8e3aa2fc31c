/*
 * Checks dsp::makeDefaultImpulse against a long-double rebuild of its definition. make fills two
 * float channels from the function under test. filteredNoise regenerates the two low-passed noises
 * from a Pcg32 seeded as the test requires, and envelope supplies the gain each frame must carry;
 * MatchesItsDefinition multiplies these and compares them frame by frame. The other tests pin the
 * onset, fade and decay as numbers, check channel decorrelation and the prefix property, and build
 * a ConvolutionKernel from the full 2.5 s response.
 */
#include "quillorn/dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using quillorn::Pcg32;

namespace dsp = quillorn::dsp;

namespace {

struct Impulse {
    std::vector<float> L, R;
};

Impulse make(int frames, double rate) {
    Impulse x{std::vector<float>(frames), std::vector<float>(frames)};
    dsp::makeDefaultImpulse(x.L.data(), x.R.data(), frames, rate);
    return x;
}

// The same response from the platform's maths in long double, without the
// envelope: the two low-passed noises.
struct Filtered {
    std::vector<long double> L, R;
};

Filtered filteredNoise(int frames, double rate) {
    Pcg32 rng;
    // The frame-by-frame match holds only if the implementation draws from this seed and stream,
    // in this order.
    rng.seed(0x7e2a914d, 4661);
    Filtered f{std::vector<long double>(frames), std::vector<long double>(frames)};
    long double yL = 0, yR = 0;
    for (int i = 0; i < frames; ++i) {
        const long double t = i / static_cast<long double>(rate);
        // The cutoff glides from 10500 Hz at t = 0 toward 1500 Hz; at t = 1 s it is 9000·e^-0.9 +
        // 1500 ≈ 5159 Hz.
        const long double fc = 9000.0L * std::exp(-0.9L * t) + 1500.0L;
        // One-pole coefficient: at 48 kHz and 10500 Hz, a = e^(-2π·10500/48000) ≈ 0.253.
        const long double a = std::exp(-2.0L * M_PIl * fc / rate);
        // Left is drawn before right on every frame, so swapping these two lines would give each
        // channel the other's noise.
        const long double wL = rng.nextFloat() * 2.0L - 1.0L;
        const long double wR = rng.nextFloat() * 2.0L - 1.0L;
        // Weighting the input by 1 - a keeps unity gain at DC, whatever the cutoff.
        yL = yL * a + wL * (1 - a);
        yR = yR * a + wR * (1 - a);
        f.L[i] = yL;
        f.R[i] = yR;
    }
    return f;
}

// The envelope the response should carry: 12 ms silent, a 4 ms linear fade-in,
// 60 dB of decay by 2.4 s counted from the start.
long double envelope(int i, double rate) {
    // Truncation makes the onset 576 frames at 48 kHz and 529 at 44.1 kHz (from 529.2).
    const long double onset = std::trunc(0.012L * rate);
    if (i < onset) return 0;
    // The ramp is 0 at the onset frame itself and reaches 1 after 0.004·rate frames (192 at 48
    // kHz). The exponential reaches 1/1000, that is -60 dB, at t = 2.4 s.
    return std::min<long double>(1, (i - onset) / (0.004L * rate)) * std::exp(-std::log(1000.0L) * i / rate / 2.4L);
}

} // namespace

TEST(DefaultImpulse, MatchesItsDefinition) {
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        // 120000 frames at 48 kHz and 110250 at 44.1 kHz.
        const int frames = static_cast<int>(2.5 * rate);
        const Impulse x = make(frames, rate);
        const Filtered f = filteredNoise(frames, rate);
        for (int i = 0; i < frames; ++i) {
            const long double v = envelope(i, rate);
            // An absolute tolerance of 2e-7 allows for float rounding in the implementation.
            ASSERT_NEAR(x.L[i], f.L[i] * v, 2e-7) << i;
            ASSERT_NEAR(x.R[i], f.R[i] * v, 2e-7) << i;
        }
    }
}

// At 48 kHz: 120000 frames, silent for 576, at full level from 768 (576 + 192),
// about -60 dB at frame 115200.
TEST(DefaultImpulse, OnsetFadeAndDecayAt48k) {
    const double rate = 48000.0;
    const Impulse x = make(120000, rate);
    const Filtered f = filteredNoise(120000, rate);
    for (int i = 0; i <= 576; ++i) {
        ASSERT_EQ(x.L[i], 0.0f) << i;
        ASSERT_EQ(x.R[i], 0.0f) << i;
    }
    EXPECT_NE(x.L[577], 0.0f);
    EXPECT_NE(x.R[577], 0.0f);

    // The gain the response carries, seen through the bare filtered noise.
    auto gainAt = [&](int i) { return static_cast<double>(x.L[i] / f.L[i]); };
    // 6.907755 is ln 1000, which matches envelope's decay.
    const double decay768 = std::exp(-6.907755 * (768 / rate) / 2.4);
    // Frame 672 is halfway through the fade: (672 - 576) / 192 = 0.5.
    EXPECT_NEAR(gainAt(672), 0.5 * std::exp(-6.907755 * (672 / rate) / 2.4), 1e-5);
    EXPECT_NEAR(gainAt(767), (191.0 / 192.0) * std::exp(-6.907755 * (767 / rate) / 2.4), 1e-5);
    EXPECT_NEAR(gainAt(768), decay768, 1e-5);
    EXPECT_NEAR(gainAt(5000), std::exp(-6.907755 * (5000 / rate) / 2.4), 1e-5);
    // 115200 = 2.4 · 48000, where the decay reaches -60 dB.
    EXPECT_NEAR(20 * std::log10(gainAt(115200)), -60.0, 0.01);
    EXPECT_NEAR(20 * std::log10(gainAt(119999)), -60.0 * (119999 / rate) / 2.4, 0.01);
}

TEST(DefaultImpulse, OnsetAt44k) {
    const Impulse x = make(2000, 44100.0); // onset trunc(529.2) = 529
    // The loop includes 529 because the fade factor is still zero at the onset frame.
    for (int i = 0; i <= 529; ++i) ASSERT_EQ(x.L[i], 0.0f) << i;
    EXPECT_NE(x.L[530], 0.0f);
}

TEST(DefaultImpulse, ChannelsAreDecorrelated) {
    const Impulse x = make(48000, 48000.0);
    double lr = 0, ll = 0, rr = 0;
    for (int i = 0; i < 48000; ++i) {
        lr += static_cast<double>(x.L[i]) * x.R[i];
        ll += static_cast<double>(x.L[i]) * x.L[i];
        rr += static_cast<double>(x.R[i]) * x.R[i];
    }
    // The normalised cross-correlation of the two channels over one second must stay below 0.05.
    EXPECT_LT(std::fabs(lr / std::sqrt(ll * rr)), 0.05);
}

TEST(DefaultImpulse, AShorterCallIsThePrefixOfALongerOne) {
    const Impulse full = make(5000, 48000.0);
    const Impulse part = make(1234, 48000.0);
    // Matching bytes require each frame to depend only on its index, never on the total length
    // requested.
    EXPECT_EQ(std::memcmp(full.L.data(), part.L.data(), 1234 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(full.R.data(), part.R.data(), 1234 * sizeof(float)), 0);
    // With zero frames, null buffers must be accepted without any write.
    dsp::makeDefaultImpulse(nullptr, nullptr, 0, 48000.0); // nothing to write
}

// The default kernel the engine builds from it: 2.5 s, all of it kept.
TEST(DefaultImpulse, MakesTheDefaultKernel) {
    struct Case {
        double rate;
        int frames, tailParts;
    };
    for (const Case& c : {Case{48000.0, 120000, 117}, Case{44100.0, 110250, 107}}) {
        SCOPED_TRACE(c.rate);
        const int frames = static_cast<int>(2.5 * c.rate);
        ASSERT_EQ(frames, c.frames);
        const Impulse x = make(frames, c.rate);
        dsp::ConvolutionKernel k;
        k.reserve(frames);
        k.build(x.L.data(), x.R.data(), static_cast<unsigned>(frames), c.rate, c.rate);
        EXPECT_EQ(k.length, c.frames);
        EXPECT_EQ(k.tailParts, c.tailParts);
        EXPECT_EQ(k.tailCapacity, c.tailParts);
        // The limit is computed in double, and 0.012·44100 truncates to 529. The kernel's first
        // channel must keep the impulse's silent start.
        for (int i = 0; i <= static_cast<int>(0.012 * c.rate); ++i) ASSERT_EQ(k.impulse[0][i], 0.0f);
    }
}
