// Every lane width of the FFTs (scalar, 128-bit, 256-bit where the processor has
// it) gives the scalar transform's bits, on inputs chosen to catch a changed
// operation: signed zeros, subnormals, huge and non-finite values.
#include "dsp/fft_paths.h"

#include "dsp/simd.h"
#include "dsp/twiddles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using quillorn::Pcg32;
using quillorn::dsp::Complex;
using quillorn::simd::Width;

namespace dsp = quillorn::dsp;
namespace fft = quillorn::dsp::fft;
namespace simd = quillorn::simd;

namespace {

// The vector widths this machine runs (the scalar one is the reference).
std::vector<Width> vectorWidths() {
    std::vector<Width> w;
    if (simd::available() >= Width::Bits128) w.push_back(Width::Bits128);
    if (simd::available() >= Width::Bits256) w.push_back(Width::Bits256);
    return w;
}

const char* name(Width w) { return w == Width::Bits256 ? "256-bit" : w == Width::Bits128 ? "128-bit" : "scalar"; }

// Kinds of input: plain noise; noise with exact zeros of both signs and
// subnormals; mostly zeros; zeros alone, of both signs (every output is a zero
// whose sign shows each operation's operand order); non-finite and huge values.
enum class Kind { Noise, Zeros, Sparse, SignedZeros, NonFinite };
constexpr Kind kKinds[] = {Kind::Noise, Kind::Zeros, Kind::Sparse, Kind::SignedZeros, Kind::NonFinite};

template <typename T>
T sample(Pcg32& g, Kind kind) {
    const T x = static_cast<T>(g.nextDouble() * 2 - 1);
    const uint32_t pick = g.nextU32() % 16;
    switch (kind) {
    case Kind::Noise: return x;
    case Kind::Zeros:
        if (pick == 0) return T(0);
        if (pick == 1) return -T(0);
        if (pick == 2) return std::numeric_limits<T>::denorm_min() * 3;
        if (pick == 3) return -std::numeric_limits<T>::min() / 4;
        return x;
    case Kind::Sparse: return pick < 11 ? T(0) : pick < 14 ? -T(0) : x;
    case Kind::SignedZeros: return pick < 8 ? T(0) : -T(0);
    default:
        if (pick == 0) return std::numeric_limits<T>::infinity();
        if (pick == 1) return -std::numeric_limits<T>::infinity();
        if (pick == 2) return std::numeric_limits<T>::quiet_NaN();
        if (pick == 3) return std::numeric_limits<T>::max() / 2;
        return x;
    }
}

template <typename T>
std::vector<T> values(std::size_t n, uint64_t seed, Kind kind) {
    Pcg32 g;
    g.seed(seed, 17);
    std::vector<T> v(n);
    for (T& x : v) x = sample<T>(g, kind);
    return v;
}

std::vector<Complex> complexValues(std::size_t n, uint64_t seed, Kind kind) {
    const auto parts = values<double>(2 * n, seed, kind);
    std::vector<Complex> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = {parts[2 * i], parts[2 * i + 1]};
    return v;
}

// Same bits, except that any NaN matches any NaN: the platform chooses a NaN
// result's sign and payload, as the hashes of the determinism check allow.
template <typename T>
bool sameBits(const T* a, const T* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0) return false;
    }
    return true;
}

bool sameBits(const std::vector<Complex>& a, const std::vector<Complex>& b) {
    return a.size() == b.size() &&
           sameBits(reinterpret_cast<const double*>(a.data()), reinterpret_cast<const double*>(b.data()), 2 * a.size());
}

} // namespace

TEST(FftPaths, FloatTransformsMatchScalarAtEveryWidth) {
    for (Width w : vectorWidths()) {
        for (int n = 2; n <= 2048; n *= 2) {
            for (Kind kind : kKinds) {
                for (bool inverse : {false, true}) {
                    SCOPED_TRACE(testing::Message() << name(w) << " n " << n << " kind " << static_cast<int>(kind)
                                                    << (inverse ? " inverse" : " forward"));
                    const auto re = values<float>(n, n + 10 * static_cast<int>(kind), kind);
                    const auto im = values<float>(n, n + 10 * static_cast<int>(kind) + 5, kind);
                    auto wantRe = re, wantIm = im, gotRe = re, gotIm = im;
                    fft::transformFloat(Width::Scalar, inverse, wantRe.data(), wantIm.data(), n);
                    fft::transformFloat(w, inverse, gotRe.data(), gotIm.data(), n);
                    ASSERT_TRUE(sameBits(wantRe.data(), gotRe.data(), n));
                    ASSERT_TRUE(sameBits(wantIm.data(), gotIm.data(), n));
                }
            }
        }
    }
}

// The convolver's transforms against what they stand for: a complete transform of
// the zero-padded real input, and a complete inverse of the Hermitian-completed
// spectrum of which the second half of the real part is read.
TEST(FftPaths, ConvolverTransformsMatchTheCompleteTransform) {
    std::vector<Width> widths = vectorWidths();
    widths.insert(widths.begin(), Width::Scalar);
    for (Width w : widths) {
        for (int n = 2; n <= 2048; n *= 2) {
            for (Kind kind : kKinds) {
                SCOPED_TRACE(testing::Message() << name(w) << " n " << n << " kind " << static_cast<int>(kind));
                const int half = n / 2;
                std::vector<float> workRe(n), workIm(n);

                // Counts: all, the first half (a kernel partition), and one that
                // ends inside a lane.
                for (int count : {n, half, half - 1}) {
                    if (count < 0) continue;
                    const auto src = values<float>(n, 3 * n + count, kind);
                    std::vector<float> re(n, 0.0f), im(n, 0.0f);
                    std::copy_n(src.begin(), count, re.begin());
                    fft::transformFloat(Width::Scalar, false, re.data(), im.data(), n);
                    std::vector<float> binsRe(half + 1), binsIm(half + 1);
                    fft::realForwardFloat(w, src.data(), count, n, binsRe.data(), binsIm.data(), workRe.data(),
                                          workIm.data());
                    ASSERT_TRUE(sameBits(re.data(), binsRe.data(), half + 1)) << "count " << count;
                    ASSERT_TRUE(sameBits(im.data(), binsIm.data(), half + 1)) << "count " << count;
                }

                const auto binsRe = values<float>(half + 1, 7 * n, kind);
                const auto binsIm = values<float>(half + 1, 7 * n + 1, kind);
                std::vector<float> re(n), im(n);
                for (int k = 0; k <= half; ++k) {
                    re[k] = binsRe[k];
                    im[k] = binsIm[k];
                }
                for (int k = 1; k < half; ++k) {
                    re[n - k] = binsRe[k];
                    im[n - k] = -binsIm[k];
                }
                fft::transformFloat(Width::Scalar, true, re.data(), im.data(), n);
                const float scale = 1.0f / static_cast<float>(n);
                std::vector<float> want(half), got(half);
                for (int j = 0; j < half; ++j) want[j] = re[half + j] * scale;
                fft::hermitianInverseFloat(w, binsRe.data(), binsIm.data(), n, scale, got.data(), workRe.data(),
                                           workIm.data());
                ASSERT_TRUE(sameBits(want.data(), got.data(), half));
            }
        }
    }
}

TEST(FftPaths, DoubleTransformsMatchScalarAtEveryWidth) {
    const auto& shared = dsp::sharedFftTwiddles();
    for (Width w : vectorWidths()) {
        for (std::size_t n = 2; n <= 4096; n *= 2) {
            for (Kind kind : kKinds) {
                SCOPED_TRACE(testing::Message() << name(w) << " n " << n << " kind " << static_cast<int>(kind));
                const auto x = complexValues(n, n + 10 * static_cast<int>(kind), kind);
                auto want = x, got = x;
                fft::inverseDouble(Width::Scalar, want, shared);
                fft::inverseDouble(w, got, shared);
                ASSERT_TRUE(sameBits(want, got)) << "inverse with the shared table";

                want = x, got = x;
                fft::inverseDouble(Width::Scalar, want);
                fft::inverseDouble(w, got);
                ASSERT_TRUE(sameBits(want, got)) << "inverse without a table";

                want = x, got = x;
                fft::forwardDouble(Width::Scalar, want);
                fft::forwardDouble(w, got);
                ASSERT_TRUE(sameBits(want, got)) << "forward";
            }
        }
        // Without a table the vector kernel serves lengths up to 16384 from a table
        // of its own, and the scalar code the rest.
        for (std::size_t n : {8192u, 16384u, 32768u}) {
            SCOPED_TRACE(testing::Message() << name(w) << " n " << n);
            const auto x = complexValues(n, n, Kind::Zeros);
            auto want = x, got = x;
            fft::inverseDouble(Width::Scalar, want);
            fft::inverseDouble(w, got);
            ASSERT_TRUE(sameBits(want, got));
        }
    }
}

// Where a product could come out NaN in both parts, the scalar complex product
// recovers infinities and the plain formula would not: such input takes the
// scalar path whole, so even the NaNs' bits agree. A table of the caller's own
// does too.
TEST(FftPaths, DoubleInputThatCouldOverflowTakesTheScalarPath) {
    const auto& shared = dsp::sharedFftTwiddles();
    const double huge = std::numeric_limits<double>::max() / 4;
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<Complex>> cases = {
        {{inf, 0}, {1, 2}, {3, 4}, {inf, -inf}, {0, 1}, {1, 0}, {2, 2}, {-1, 1}},
        {{huge, huge}, {huge, -huge}, {-huge, huge}, {huge, 0}, {1, 1}, {2, 3}, {4, 5}, {6, 7}},
        {{std::nan(""), 1}, {1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}, {13, 14}},
    };
    for (Width w : vectorWidths()) {
        for (const auto& base : cases) {
            // Repeated to 64 points, so every width's kernel would take it.
            std::vector<Complex> x;
            while (x.size() < 64) x.insert(x.end(), base.begin(), base.end());
            auto want = x, got = x;
            fft::inverseDouble(Width::Scalar, want, shared);
            fft::inverseDouble(w, got, shared);
            EXPECT_EQ(0, std::memcmp(want.data(), got.data(), x.size() * sizeof(Complex))) << name(w);
            want = x, got = x;
            fft::forwardDouble(Width::Scalar, want);
            fft::forwardDouble(w, got);
            EXPECT_EQ(0, std::memcmp(want.data(), got.data(), x.size() * sizeof(Complex))) << name(w);
        }
    }
    const std::vector<Complex> ownTable = dsp::fftTwiddles(4096);
    const auto x = complexValues(1024, 5, Kind::Noise);
    auto mine = x, theirs = x;
    dsp::inverseFft(mine, shared);
    dsp::inverseFft(theirs, ownTable);
    EXPECT_TRUE(sameBits(mine, theirs));
}

// The widths the transforms and the convolver run at can be lowered for the whole
// process, never raised past what the machine has.
TEST(FftPaths, WidthLimit) {
    const Width top = simd::available();
    EXPECT_EQ(simd::widest(), top);
    simd::limitWidth(Width::Scalar);
    EXPECT_EQ(simd::widest(), Width::Scalar);
    simd::limitWidth(Width::Bits256);
    EXPECT_EQ(simd::widest(), top);
#if QUILLORN_SIMD
    EXPECT_GE(top, Width::Bits128);
#endif
}
