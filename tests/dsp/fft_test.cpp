/*
 * Tests the double-precision FFTs and their twiddle tables. noise supplies seeded complex input,
 * dft gives a direct long-double reference, maxError measures the worst absolute deviation, and
 * sameBits demands byte-identical results. The tests cover the table layout and its prefix
 * property, one shared table across threads, inverse and forward accuracy and round trip, known
 * spectra, and lengths below two.
 */
#include "quillorn/dsp.h"

#include "dsp/twiddles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <thread>
#include <vector>

using quillorn::Pcg32;
using quillorn::dsp::Complex;

namespace dsp = quillorn::dsp;

namespace {

std::vector<Complex> noise(std::size_t n, uint64_t seed) {
    Pcg32 rng;
    rng.seed(seed, 1);
    std::vector<Complex> x(n);
    for (auto& v : x) v = {rng.nextDouble() * 2 - 1, rng.nextDouble() * 2 - 1};
    return x;
}

// Direct DFT in long double; sign +1 for the inverse (unscaled), -1 for forward.
std::vector<std::complex<long double>> dft(const std::vector<Complex>& x, int sign) {
    const std::size_t n = x.size();
    std::vector<std::complex<long double>> y(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<long double> acc = 0;
        for (std::size_t t = 0; t < n; ++t) {
            // Reducing k·t modulo n keeps every angle within one turn, so long-double cos and sin
            // stay accurate. For example, with n = 8 and k = t = 3, the index is 9 % 8 = 1.
            const long double a = sign * 2.0L * M_PIl * static_cast<long double>((k * t) % n) / n;
            acc += std::complex<long double>(x[t].real(), x[t].imag()) * std::complex<long double>(std::cos(a), std::sin(a));
        }
        y[k] = acc;
    }
    return y;
}

double maxError(const std::vector<Complex>& got, const std::vector<std::complex<long double>>& want) {
    double worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        worst = std::max(worst, static_cast<double>(std::abs(std::complex<long double>(got[i].real(), got[i].imag()) - want[i])));
    }
    return worst;
}

bool sameBits(const std::vector<Complex>& a, const std::vector<Complex>& b) {
    // A byte comparison is stricter than ==: -0.0 and 0.0 differ, and so would differing NaN
    // payloads.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Complex)) == 0;
}

} // namespace

TEST(FftTwiddles, OneTableServesEveryStage) {
    const auto t = dsp::fftTwiddles(64);
    // Stage s contributes s/2 entries starting at index s/2 - 1. For 64 this gives 1+2+4+8+16+32 =
    // 63 entries.
    ASSERT_EQ(t.size(), 63u);
    for (std::size_t s = 2; s <= 64; s *= 2) {
        for (std::size_t j = 0; j < s / 2; ++j) {
            const double a = (j * quillorn::dmath::kTwoPi) / s;
            // For example, s = 8 and j = 3 read index 6, whose angle is 3·2π/8.
            const Complex w = t[s / 2 - 1 + j];
            EXPECT_EQ(w.real(), quillorn::dmath::cos(a));
            EXPECT_EQ(w.imag(), quillorn::dmath::sin(a));
        }
    }
    // A smaller table is the start of a larger one.
    const auto small = dsp::fftTwiddles(16);
    // The prefix property follows from the layout, since smaller stages come first.
    EXPECT_TRUE(std::equal(small.begin(), small.end(), t.begin()));
    // Lengths 1 and 0 have no stage, so they get no entries.
    EXPECT_TRUE(dsp::fftTwiddles(1).empty());
    EXPECT_TRUE(dsp::fftTwiddles(0).empty());
}

TEST(FftTwiddles, SharedTableIsBuiltOnceForEveryThread) {
    const std::vector<Complex>* seen[4] = {};
    std::vector<std::thread> threads;
    // Each thread records the address it receives; equal addresses show that a single table was
    // built.
    for (auto& s : seen) threads.emplace_back([&s] { s = &dsp::sharedFftTwiddles(); });
    for (auto& th : threads) th.join();
    for (auto* s : seen) EXPECT_EQ(s, seen[0]);
    // 4095 entries is the layout for length 4096.
    EXPECT_EQ(seen[0]->size(), 4095u);
    EXPECT_TRUE(sameBits(*seen[0], dsp::fftTwiddles(4096)));
}

TEST(Fft, InverseMatchesDirectTransform) {
    const auto table = dsp::fftTwiddles(4096);
    for (std::size_t n : {2u, 4u, 8u, 32u, 256u, 1024u}) {
        SCOPED_TRACE(n);
        const auto x = noise(n, n);
        const auto want = dft(x, +1);
        auto withTable = x;
        dsp::inverseFft(withTable, table);
        // The allowed error grows linearly with n.
        EXPECT_LT(maxError(withTable, want), 1e-13 * n);
        // Twiddles computed on the spot give the same bits.
        auto onTheSpot = x;
        dsp::inverseFft(onTheSpot);
        EXPECT_TRUE(sameBits(onTheSpot, withTable));
    }
}

TEST(Fft, ForwardMatchesDirectTransformAndRoundTrips) {
    for (std::size_t n : {2u, 16u, 512u, 4096u}) {
        SCOPED_TRACE(n);
        const auto x = noise(n, 100 + n);
        auto y = x;
        dsp::forwardFft(y);
        // The direct DFT costs O(n²), so it is used as a reference only up to 512.
        if (n <= 512) EXPECT_LT(maxError(y, dft(x, -1)), 1e-13 * n);
        // The inverse is unscaled, so the round trip comes back multiplied by n.
        dsp::inverseFft(y, dsp::sharedFftTwiddles());
        for (std::size_t i = 0; i < n; ++i) {
            // The tolerance grows with log2 n, the number of butterfly stages.
            ASSERT_NEAR(y[i].real() / n, x[i].real(), 1e-14 * std::log2(n)) << i;
            ASSERT_NEAR(y[i].imag() / n, x[i].imag(), 1e-14 * std::log2(n)) << i;
        }
    }
}

TEST(Fft, KnownSpectra) {
    // A single bin k turns into e^(i 2 pi k t / n) under the inverse transform.
    std::vector<Complex> x(64, Complex{});
    x[5] = 1.0;
    dsp::inverseFft(x, dsp::sharedFftTwiddles());
    for (std::size_t t = 0; t < 64; ++t) {
        EXPECT_NEAR(x[t].real(), std::cos(2 * M_PI * 5 * t / 64), 1e-14);
        EXPECT_NEAR(x[t].imag(), std::sin(2 * M_PI * 5 * t / 64), 1e-14);
    }
    // A constant has everything in bin 0.
    std::vector<Complex> c(128, Complex{0.25, 0});
    dsp::forwardFft(c);
    // 128 · 0.25 = 32 exactly, so plain equality can be used here.
    EXPECT_EQ(c[0], Complex(32.0, 0.0));
    for (std::size_t k = 1; k < 128; ++k) EXPECT_LT(std::abs(c[k]), 1e-14);
}

TEST(Fft, ShortVectorsAreLeftAlone) {
    std::vector<Complex> one = {Complex{3, -4}};
    // A single point is its own transform, and both overloads must leave it unchanged.
    dsp::inverseFft(one);
    dsp::inverseFft(one, dsp::sharedFftTwiddles());
    EXPECT_EQ(one[0], Complex(3, -4));
    std::vector<Complex> none;
    dsp::inverseFft(none);
    dsp::forwardFft(none);
    EXPECT_TRUE(none.empty());
}
