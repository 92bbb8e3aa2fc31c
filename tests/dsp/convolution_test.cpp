#include "quillorn/dsp.h"

#include "dsp/twiddles.h"
#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <vector>

using quillorn::Pcg32;
using quillorn::dsp::ConvolutionKernel;
using quillorn::dsp::Convolver;

namespace dsp = quillorn::dsp;
namespace dmath = quillorn::dmath;

namespace {

constexpr double kRate = 48000.0;

// Convolution error bound relative to the largest possible output (sum of |taps|
// times a full-scale input): a few float roundings of the output. A missing,
// doubled or misplaced partition is orders of magnitude above it.
constexpr double kTolerance = 5e-7;

std::vector<float> noise(std::size_t n, uint64_t seed, float amplitude = 1.0f) {
    Pcg32 rng;
    rng.seed(seed, 7);
    std::vector<float> v(n);
    for (float& x : v) x = (rng.nextFloat() * 2.0f - 1.0f) * amplitude;
    return v;
}

// Noise with an exponential decay, shaped like a room response.
std::vector<float> decayingNoise(std::size_t n, uint64_t seed) {
    auto v = noise(n, seed);
    for (std::size_t i = 0; i < n; ++i) v[i] *= static_cast<float>(std::exp(-3.0 * i / std::max<std::size_t>(n, 1)));
    return v;
}

// The level gain build applies: RMS over the given channels to -58 dB, times 44100 / dstRate.
double levelGain(std::initializer_list<const std::vector<float>*> channels, double dstRate) {
    double s = 0.0;
    std::size_t count = 0;
    for (const auto* c : channels) {
        for (float v : *c) s += static_cast<double>(v) * v;
        count += c->size();
    }
    const double rms = std::sqrt(s / static_cast<double>(count));
    return (44100.0 / dstRate) * (1.289139621677226 * 0x1p-10 * (1.0 / std::max(rms, 1.25e-4)));
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A kernel reserved for `capacity` frames and built at one rate.
ConvolutionKernel kernelOf(const std::vector<float>& left, const std::vector<float>* right, int capacity) {
    ConvolutionKernel k;
    k.reserve(capacity);
    k.build(left.data(), right ? right->data() : nullptr, static_cast<unsigned>(left.size()), kRate, kRate);
    return k;
}

Convolver convolverFor(const ConvolutionKernel& k) {
    Convolver c;
    c.reserve(k.tailCapacity);
    return c;
}

struct Stereo {
    std::vector<float> L, R;
};

// Runs the whole signal through in calls of the given sizes, cycling.
Stereo run(Convolver& cv, const ConvolutionKernel& k, Stereo x, const std::vector<int>& sizes, double dry,
           double wet) {
    std::size_t at = 0;
    for (std::size_t i = 0; at < x.L.size(); ++i) {
        const int n = static_cast<int>(std::min<std::size_t>(sizes[i % sizes.size()], x.L.size() - at));
        cv.process(k, x.L.data() + at, x.R.data() + at, n, dry, wet);
        at += n;
    }
    return x;
}

// Direct convolution in double over output frames [from, to): wet * sum over m of
// impulse[m] * in[t - m] + dry * in[t], for taps m < maxTaps. Input beyond the
// first `support` frames is taken to be silent (and skipped).
std::vector<double> direct(const std::vector<float>& impulse, int maxTaps, const std::vector<float>& in, std::size_t from,
                           std::size_t to, double dry, double wet, std::size_t support = SIZE_MAX) {
    std::vector<double> out;
    out.reserve(to - from);
    const std::size_t taps = std::min<std::size_t>(impulse.size(), maxTaps);
    support = std::min(support, in.size());
    for (std::size_t t = from; t < to; ++t) {
        double acc = 0.0;
        const std::size_t top = std::min(taps - 1, t);
        const std::size_t bottom = t >= support ? t - support + 1 : 0;
        for (std::size_t m = bottom; m <= top; ++m) acc += static_cast<double>(impulse[m]) * in[t - m];
        out.push_back(acc * wet + dry * in[t]);
    }
    return out;
}

// Largest |got - want|, want starting at frame `from` of got.
double worstError(const std::vector<float>& got, const std::vector<double>& want, std::size_t from) {
    double worst = 0.0;
    for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::fabs(got[from + i] - want[i]));
    return worst;
}

// The largest output a full-scale input could give: the sum of |taps|.
double l1(const std::vector<float>& v, int taps) {
    double s = 0.0;
    for (int i = 0; i < std::min<int>(taps, v.size()); ++i) s += std::fabs(v[i]);
    return s;
}

} // namespace

// ---------------------------------------------------------------------------
// Single-precision FFT

TEST(ConvolutionFft, TwiddlesAreRoundedDmathValuesBuiltOnce) {
    const auto& t = dsp::convolutionTwiddles();
    for (int i = 0; i < 1024; ++i) {
        const double a = i * 6.283185307179586 * 0.00048828125;
        ASSERT_EQ(t[i], static_cast<float>(dmath::cos(a))) << i;
        ASSERT_EQ(t[1024 + i], static_cast<float>(dmath::sin(a))) << i;
    }
    EXPECT_EQ(t[0], 1.0f);
    EXPECT_EQ(t[1024], 0.0f);
    EXPECT_EQ(t[512], static_cast<float>(dmath::cos(dmath::kHalfPi)));
    EXPECT_EQ(t[1024 + 512], 1.0f);

    const std::array<float, 2048>* seen[4] = {};
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&s] { s = &dsp::convolutionTwiddles(); });
    for (auto& th : threads) th.join();
    for (auto* s : seen) EXPECT_EQ(s, &t);
}

TEST(ConvolutionFft, MatchesDirectTransformBothWays) {
    for (int size : {2, 8, 256, 2048}) {
        SCOPED_TRACE(size);
        const auto re0 = noise(size, 3 + size);
        const auto im0 = noise(size, 4 + size);
        for (int sign : {-1, +1}) {
            std::vector<float> re = re0, im = im0;
            if (sign < 0) {
                dsp::forwardFftFloat(re.data(), im.data(), size);
            } else {
                dsp::inverseFftFloat(re.data(), im.data(), size);
            }
            std::vector<std::complex<long double>> w(size);
            for (int i = 0; i < size; ++i) {
                const long double a = sign * 2.0L * M_PIl * i / size;
                w[i] = {std::cos(a), std::sin(a)};
            }
            double worst = 0.0;
            for (int k = 0; k < size; ++k) {
                std::complex<long double> acc = 0;
                for (int t = 0; t < size; ++t)
                    acc += std::complex<long double>(re0[t], im0[t]) * w[(1LL * k * t) % size];
                worst = std::max(worst, static_cast<double>(std::abs(acc - std::complex<long double>(re[k], im[k]))));
            }
            // Single-precision rounding grows with log2(size); the values are O(sqrt(size)).
            EXPECT_LT(worst, 2e-7 * std::sqrt(size) * std::log2(size) * 4) << "sign " << sign;
        }
    }
}

TEST(ConvolutionFft, InverseOfForwardIsSizeTimesInput) {
    const auto re0 = noise(2048, 11);
    const auto im0 = noise(2048, 12);
    std::vector<float> re = re0, im = im0;
    dsp::forwardFftFloat(re.data(), im.data(), 2048);
    dsp::inverseFftFloat(re.data(), im.data(), 2048);
    for (int i = 0; i < 2048; ++i) {
        ASSERT_NEAR(re[i] / 2048.0, re0[i], 2e-6);
        ASSERT_NEAR(im[i] / 2048.0, im0[i], 2e-6);
    }
}

// ---------------------------------------------------------------------------
// ConvolutionKernel

TEST(ConvolutionKernel, ReserveSizesAndEmpties) {
    struct Case {
        int frames, capacity, tailCapacity, impulseSize;
    };
    const Case cases[] = {
        {0, 1024, 0, 1024},        {-5, 1024, 0, 1024},      {1024, 1024, 0, 1024},
        {1025, 1025, 1, 2048},     {120000, 120000, 117, 118 * 1024},
        {110250, 110250, 107, 108 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        ConvolutionKernel k;
        k.reserve(c.frames);
        EXPECT_EQ(k.capacity, c.capacity);
        EXPECT_EQ(k.tailCapacity, c.tailCapacity);
        EXPECT_EQ(k.length, 0);
        EXPECT_EQ(k.tailParts, 0);
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(k.impulse[ch].size(), static_cast<std::size_t>(c.impulseSize));
            EXPECT_EQ(k.head[ch].size(), 128u);
            EXPECT_EQ(k.midRe[ch].size(), 7u * 129u);
            EXPECT_EQ(k.midIm[ch].size(), 7u * 129u);
            EXPECT_EQ(k.tailRe[ch].size(), static_cast<std::size_t>(c.tailCapacity) * 1025u);
            EXPECT_EQ(k.tailIm[ch].size(), static_cast<std::size_t>(c.tailCapacity) * 1025u);
        }
        EXPECT_EQ(k.fftRe.size(), 2048u);
        EXPECT_EQ(k.fftIm.size(), 2048u);
    }
}

TEST(ConvolutionKernel, LengthAndTailPartitions) {
    struct Case {
        unsigned frames;
        int capacity, length, tailParts;
    };
    const Case cases[] = {
        {1, 120000, 1, 0},          {100, 120000, 100, 0},    {1024, 120000, 1024, 0},
        {1025, 120000, 1025, 1},    {2048, 120000, 2048, 1},  {2049, 120000, 2049, 2},
        {120000, 120000, 120000, 117},
        {200000, 120000, 120000, 117}, // cut at capacity
        {5000, 3000, 3000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        const auto x = noise(c.frames, c.frames);
        ConvolutionKernel k = kernelOf(x, nullptr, c.capacity);
        EXPECT_EQ(k.length, c.length);
        EXPECT_EQ(k.tailParts, c.tailParts);
        // Zero beyond the length, head = the first 128 taps.
        for (std::size_t i = c.length; i < k.impulse[0].size(); ++i) ASSERT_EQ(k.impulse[0][i], 0.0f) << i;
        for (int m = 0; m < 128; ++m) EXPECT_EQ(k.head[0][m], m < c.length ? k.impulse[0][m] : 0.0f);
    }
}

TEST(ConvolutionKernel, NothingToBuildLeavesItEmpty) {
    const auto x = noise(500, 1);
    ConvolutionKernel k;
    k.build(x.data(), nullptr, 500, kRate, kRate); // never reserved
    EXPECT_EQ(k.length, 0);

    k.reserve(4096);
    k.build(x.data(), nullptr, 500, kRate, kRate);
    ASSERT_EQ(k.length, 500);
    k.build(nullptr, x.data(), 500, kRate, kRate);
    EXPECT_EQ(k.length, 0);
    k.build(x.data(), nullptr, 500, kRate, kRate);
    k.build(x.data(), nullptr, 0, kRate, kRate);
    EXPECT_EQ(k.length, 0);
    // One frame at 96 kHz resamples to half a frame at 48 kHz: nothing.
    k.build(x.data(), nullptr, 1, 96000, kRate);
    EXPECT_EQ(k.length, 0);
    // Rates that make no sense give no kernel rather than undefined conversions.
    k.build(x.data(), nullptr, 500, std::nan(""), kRate);
    EXPECT_EQ(k.length, 0);
    k.build(x.data(), nullptr, 500, -44100, kRate);
    EXPECT_EQ(k.length, 0);
    k.build(x.data(), nullptr, 500, kRate, 0.0);
    EXPECT_EQ(k.length, 0);
    EXPECT_EQ(k.tailParts, 0);
}

TEST(ConvolutionKernel, LevelIsNormalisedAndScaledWithTheRate) {
    const double target = 1.289139621677226 * 0x1p-10; // 10^(-58/20)
    EXPECT_NEAR(target, std::pow(10.0, -58.0 / 20.0), 1e-15);
    const auto left = noise(3000, 5, 0.3f);
    const auto right = noise(3000, 6, 0.9f);
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        ConvolutionKernel k;
        k.reserve(4096);
        k.build(left.data(), right.data(), 3000, rate, rate);
        // With equal rates the taps are the input times one gain; the RMS over both
        // channels is the target times 44100 / rate.
        double s = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 3000; ++i) s += static_cast<double>(k.impulse[c][i]) * k.impulse[c][i];
        EXPECT_NEAR(std::sqrt(s / 6000), target * 44100.0 / rate, 1e-6 * target);
        const double g = levelGain({&left, &right}, rate);
        for (int i = 0; i < 3000; ++i) {
            ASSERT_EQ(k.impulse[0][i], static_cast<float>(left[i] * g)) << i;
            ASSERT_EQ(k.impulse[1][i], static_cast<float>(right[i] * g)) << i;
        }
    }
}

TEST(ConvolutionKernel, MonoGivesBothChannelsTheSameKernel) {
    const auto x = decayingNoise(5000, 9);
    ConvolutionKernel k = kernelOf(x, nullptr, 8192);
    EXPECT_TRUE(sameBits(k.impulse[0], k.impulse[1]));
    EXPECT_TRUE(sameBits(k.head[0], k.head[1]));
    EXPECT_TRUE(sameBits(k.midRe[0], k.midRe[1]));
    EXPECT_TRUE(sameBits(k.midIm[0], k.midIm[1]));
    EXPECT_TRUE(sameBits(k.tailRe[0], k.tailRe[1]));
    EXPECT_TRUE(sameBits(k.tailIm[0], k.tailIm[1]));
    // The RMS is taken over the one channel: the same as a stereo pair of copies.
    ConvolutionKernel twin = kernelOf(x, &x, 8192);
    EXPECT_TRUE(sameBits(k.impulse[0], twin.impulse[0]));
    EXPECT_TRUE(sameBits(k.tailRe[1], twin.tailRe[1]));
}

TEST(ConvolutionKernel, SilenceIsScaledWithTheFloor) {
    std::vector<float> x(2000, 0.0f);
    x[10] = 1e-6f; // rms far below the floor
    ConvolutionKernel k = kernelOf(x, nullptr, 4096);
    ASSERT_EQ(k.length, 2000);
    const double g = levelGain({&x}, kRate);
    EXPECT_EQ(k.impulse[0][10], static_cast<float>(1e-6f * g));
    std::vector<float> zero(2000, 0.0f);
    k.build(zero.data(), nullptr, 2000, kRate, kRate);
    EXPECT_EQ(k.length, 2000);
    for (float v : k.impulse[0]) ASSERT_EQ(v, 0.0f);
}

TEST(ConvolutionKernel, ResamplesLinearly) {
    // 96 kHz to 48 kHz: half the frames, every second source frame.
    {
        const auto x = noise(1001, 21);
        ConvolutionKernel k;
        k.reserve(4096);
        k.build(x.data(), nullptr, 1001, 96000, 48000);
        ASSERT_EQ(k.length, 500);
        const double g = levelGain({&x}, 48000);
        for (int m = 0; m < 500; ++m) ASSERT_EQ(k.impulse[0][m], static_cast<float>(x[2 * m] * g)) << m;
    }
    // 44.1 kHz to 48 kHz: longer by 48000 / 44100, read between source frames, and
    // toward 0 past the last one.
    {
        const auto x = noise(1029, 22);
        ConvolutionKernel k;
        k.reserve(4096);
        k.build(x.data(), nullptr, 1029, 44100, 48000);
        ASSERT_EQ(k.length, 1120); // floor(1029 * 48000 / 44100)
        const double ratio = 44100.0 / 48000.0;
        const double g = levelGain({&x}, 48000);
        for (int m = 0; m < k.length; ++m) {
            const double p = m * ratio;
            const int j = static_cast<int>(p);
            const double next = j + 1 < 1029 ? x[j + 1] : 0.0;
            ASSERT_EQ(k.impulse[0][m], static_cast<float>(((next - x[j]) * (p - j) + x[j]) * g)) << m;
        }
        // The last frame lies past the last source frame: between it and 0.
        const double p = (k.length - 1) * ratio;
        ASSERT_GT(p, 1028.0);
        EXPECT_NEAR(k.impulse[0][k.length - 1], x[1028] * (1.0 - (p - 1028.0)) * g, 1e-9);
    }
}

TEST(ConvolutionKernel, BuildAllocatesNothing) {
    ConvolutionKernel k;
    k.reserve(static_cast<int>(2.5 * kRate));
    const auto x = decayingNoise(150000, 2);
    const auto y = decayingNoise(150000, 3);
    EXPECT_EQ(quillorn::test::countAllocations([&] { k.build(x.data(), y.data(), 150000, 44100, kRate); }), 0);
    EXPECT_EQ(k.length, 120000);
    EXPECT_EQ(quillorn::test::countAllocations([&] { k.build(x.data(), nullptr, 3000, kRate, kRate); }), 0);
}

// ---------------------------------------------------------------------------
// Convolver

TEST(Convolver, ReserveAndReset) {
    Convolver c;
    EXPECT_EQ(c.capacity, 0);
    c.reserve(0);
    EXPECT_EQ(c.capacity, 1);
    c.reserve(117);
    EXPECT_EQ(c.capacity, 117);
    for (const auto& ch : c.channel) {
        EXPECT_EQ(ch.tailRe.size(), 117u * 1025u);
        EXPECT_EQ(ch.tailIn.size(), 2048u);
        EXPECT_EQ(ch.midIn.size(), 256u);
    }

    // After reset the convolver answers exactly as a fresh one.
    ConvolutionKernel k = kernelOf(decayingNoise(5000, 4), nullptr, 8192);
    Convolver fresh = convolverFor(k);
    Convolver used = convolverFor(k);
    Stereo x{noise(3000, 1), noise(3000, 2)};
    run(used, k, x, {333}, 0.3, 0.7);
    used.reset();
    EXPECT_EQ(used.blockPos, 0);
    EXPECT_EQ(used.tailPos, 0);
    EXPECT_EQ(used.midRing, 0);
    EXPECT_EQ(used.tailRing, 0);
    const Stereo a = run(fresh, k, x, {3000}, 0.3, 0.7);
    const Stereo b = run(used, k, x, {3000}, 0.3, 0.7);
    EXPECT_TRUE(sameBits(a.L, b.L));
    EXPECT_TRUE(sameBits(a.R, b.R));
}

TEST(Convolver, LeavesTheSignalAloneWhenThereIsNothingToDo) {
    const auto x = noise(300, 8);
    ConvolutionKernel k = kernelOf(decayingNoise(2000, 1), nullptr, 4096);
    ConvolutionKernel empty;
    empty.reserve(4096);
    Convolver reserved = convolverFor(k);
    Convolver unreserved;

    struct Case {
        const char* name;
        Convolver* cv;
        const ConvolutionKernel* kernel;
        int n;
    };
    const Case cases[] = {
        {"empty kernel", &reserved, &empty, 300},
        {"never reserved", &unreserved, &k, 300},
        {"n = 0", &reserved, &k, 0},
        {"n < 0", &reserved, &k, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> L = x, R = x;
        c.cv->process(*c.kernel, L.data(), R.data(), c.n, 0.0, 1.0);
        EXPECT_TRUE(sameBits(L, x));
        EXPECT_TRUE(sameBits(R, x));
    }
    EXPECT_EQ(reserved.blockPos, 0);
}

// A single tap at a given delay moves the input by exactly that many frames, at
// once for tap 0: no latency anywhere in the partitioning.
TEST(Convolver, SingleTapDelaysExactly) {
    for (int delay : {0, 1, 127, 128, 129, 1023, 1024, 1025, 5000}) {
        SCOPED_TRACE(delay);
        std::vector<float> imp(delay + 1, 0.0f);
        imp[delay] = 1.0f;
        ConvolutionKernel k = kernelOf(imp, nullptr, 8192);
        const float tap = k.impulse[0][delay];
        ASSERT_GT(tap, 0.0f);
        Convolver cv = convolverFor(k);
        Stereo x{noise(9000, 31), noise(9000, 32)};
        const Stereo y = run(cv, k, x, {9000}, 0.0, 1.0);
        for (int t = 0; t < 9000; ++t) {
            const double wantL = t >= delay ? static_cast<double>(tap) * x.L[t - delay] : 0.0;
            const double wantR = t >= delay ? static_cast<double>(tap) * x.R[t - delay] : 0.0;
            ASSERT_NEAR(y.L[t], wantL, 1e-6 * tap) << t;
            ASSERT_NEAR(y.R[t], wantR, 1e-6 * tap) << t;
        }
    }
}

// DaisySP-style: many impulse lengths against a direct convolution. Lengths cross
// every boundary of the partitioning (head, mid, each tail partition).
TEST(Convolver, EqualsDirectConvolution) {
    struct Case {
        int taps;
        double dry, wet;
    };
    const Case cases[] = {
        {1, 0.0, 1.0},     {2, 0.5, 0.5},      {100, 0.0, 1.0},  {127, 0.0, 1.0},   {128, 0.0, 1.0},
        {129, 0.2, 0.9},   {255, 0.0, 1.0},    {256, 0.0, 1.0},  {1000, 0.0, 1.0},  {1023, 0.0, 1.0},
        {1024, 0.7, 0.7},  {1025, 0.0, 1.0},   {2047, 0.0, 1.0}, {2048, 0.0, 1.0},  {2049, 0.0, 1.0},
        {3000, 0.0, 1.0},  {9216, 0.0, 1.0},   {9217, 1.0, 0.0}, {17000, 0.3, 0.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taps);
        const auto imp = decayingNoise(c.taps, 100 + c.taps);
        const auto impR = decayingNoise(c.taps, 200 + c.taps);
        ConvolutionKernel k = kernelOf(imp, &impR, 20000);
        Convolver cv = convolverFor(k);
        const std::size_t frames = c.taps + 3000;
        Stereo x{noise(frames, 1), noise(frames, 2)};
        const Stereo y = run(cv, k, x, {static_cast<int>(frames > 4000 ? 1000 : 77)}, c.dry, c.wet);
        // Over every frame while the taps fill and some after; the bound is
        // relative to the largest output a full-scale input could give.
        const std::size_t to = std::min<std::size_t>(frames, 5000);
        const std::size_t from = frames - to;
        const auto wantL = direct(k.impulse[0], k.length, x.L, from, frames, c.dry, c.wet);
        const auto wantR = direct(k.impulse[1], k.length, x.R, from, frames, c.dry, c.wet);
        const double scaleL = l1(k.impulse[0], k.length) * c.wet + c.dry;
        const double scaleR = l1(k.impulse[1], k.length) * c.wet + c.dry;
        EXPECT_LT(worstError(y.L, wantL, from), kTolerance * scaleL);
        EXPECT_LT(worstError(y.R, wantR, from), kTolerance * scaleR);
        if (frames <= 5000) continue;
        // The start, while the taps fill.
        const auto headL = direct(k.impulse[0], k.length, x.L, 0, 3000, c.dry, c.wet);
        EXPECT_LT(worstError(y.L, headL, 0), kTolerance * scaleL);
    }
}

// The full 2.5 s at 48 kHz: a short burst of input, then the response rings out
// through all 117 tail partitions. Checked at the start, across the middle and at
// the very end of the impulse.
TEST(Convolver, EqualsDirectConvolutionForTheFullLength) {
    const int frames = static_cast<int>(2.5 * kRate);
    std::vector<float> L(frames), R(frames);
    dsp::makeDefaultImpulse(L.data(), R.data(), frames, kRate);
    ConvolutionKernel k;
    k.reserve(frames);
    k.build(L.data(), R.data(), frames, kRate, kRate);
    ASSERT_EQ(k.tailParts, 117);
    Convolver cv = convolverFor(k);

    const std::size_t total = frames + 2000;
    Stereo x{std::vector<float>(total, 0.0f), std::vector<float>(total, 0.0f)};
    const auto burstL = noise(1500, 41);
    const auto burstR = noise(1500, 42);
    std::copy(burstL.begin(), burstL.end(), x.L.begin());
    std::copy(burstR.begin(), burstR.end(), x.R.begin());
    const Stereo y = run(cv, k, x, {1024, 100, 21, 300}, 0.0, 1.0);

    const double scale = l1(k.impulse[0], k.length);
    for (std::size_t from : {std::size_t{0}, std::size_t{60000}, std::size_t{frames - 1024}}) {
        SCOPED_TRACE(from);
        const std::size_t to = std::min(total, from + 3000);
        const auto wantL = direct(k.impulse[0], k.length, x.L, from, to, 0.0, 1.0, burstL.size());
        const auto wantR = direct(k.impulse[1], k.length, x.R, from, to, 0.0, 1.0, burstR.size());
        EXPECT_LT(worstError(y.L, wantL, from), kTolerance * scale);
        EXPECT_LT(worstError(y.R, wantR, from), kTolerance * scale);
    }
    // Past the last tap plus the burst, silence up to the rounding of the transforms.
    for (std::size_t t = frames + 1500; t < total; ++t) ASSERT_LT(std::fabs(y.L[t]), 1e-9 * scale) << t;
}

// The same signal in one call and in odd call sizes gives the same bits.
TEST(Convolver, CallSizesDoNotChangeTheResult) {
    const std::vector<std::vector<int>> sizes = {{1}, {21}, {100}, {128}, {300}, {1024}, {1, 1000}, {7, 129, 2000, 3}};
    for (int taps : {1, 100, 1025, 5000, 20000}) {
        SCOPED_TRACE(taps);
        const auto imp = decayingNoise(taps, taps);
        ConvolutionKernel k = kernelOf(imp, nullptr, 20000);
        const std::size_t frames = 7000;
        Stereo x{noise(frames, 5), noise(frames, 6)};
        Convolver whole = convolverFor(k);
        const Stereo ref = run(whole, k, x, {static_cast<int>(frames)}, 0.25, 0.8);
        for (const auto& s : sizes) {
            SCOPED_TRACE(s.front());
            Convolver cv = convolverFor(k);
            const Stereo y = run(cv, k, x, s, 0.25, 0.8);
            ASSERT_TRUE(sameBits(y.L, ref.L));
            ASSERT_TRUE(sameBits(y.R, ref.R));
        }
    }
}

// A convolver with fewer tail partitions than the kernel uses only the first ones.
TEST(Convolver, CapacityCutsTheTail) {
    const auto imp = decayingNoise(6000, 77);
    ConvolutionKernel k = kernelOf(imp, nullptr, 8192);
    ASSERT_EQ(k.tailParts, 5);
    Convolver cv;
    cv.reserve(2);
    const std::size_t frames = 9000;
    Stereo x{noise(frames, 1), noise(frames, 2)};
    const Stereo y = run(cv, k, x, {256}, 0.0, 1.0);
    const auto want = direct(k.impulse[0], 1024 + 2 * 1024, x.L, 0, frames, 0.0, 1.0);
    EXPECT_LT(worstError(y.L, want, 0), kTolerance * l1(k.impulse[0], 3072));
}

// Switching from a kernel with tail partitions to one without: the old tail output
// must not keep sounding.
TEST(Convolver, DroppingTheTailSilencesIt) {
    ConvolutionKernel longK = kernelOf(decayingNoise(5000, 1), nullptr, 8192);
    ConvolutionKernel shortK = kernelOf(decayingNoise(100, 2), nullptr, 8192);
    ASSERT_GT(longK.tailParts, 0);
    ASSERT_EQ(shortK.tailParts, 0);
    Convolver cv = convolverFor(longK);
    Stereo x{noise(4000, 3), noise(4000, 4)};
    run(cv, longK, x, {500}, 0.0, 1.0);

    // Short kernel, silent input: once the last 128-frame block has passed the
    // mid partitions (empty in the short kernel), nothing may sound.
    Stereo quiet{std::vector<float>(8192, 0.0f), std::vector<float>(8192, 0.0f)};
    const Stereo y = run(cv, shortK, quiet, {512}, 0.0, 1.0);
    for (std::size_t t = 256; t < y.L.size(); ++t) {
        ASSERT_EQ(y.L[t], 0.0f) << t;
        ASSERT_EQ(y.R[t], 0.0f) << t;
    }
}

TEST(Convolver, ProcessAllocatesNothing) {
    ConvolutionKernel k = kernelOf(decayingNoise(20000, 5), nullptr, 20000);
    Convolver cv = convolverFor(k);
    auto L = noise(5000, 1), R = noise(5000, 2);
    EXPECT_EQ(quillorn::test::countAllocations([&] {
                  cv.process(k, L.data(), R.data(), 5000, 0.5, 0.5);
                  cv.process(k, L.data(), R.data(), 1, 0.5, 0.5);
                  cv.reset();
              }),
              0);
}
