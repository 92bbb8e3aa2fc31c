// Double-precision complex radix-2 FFT.
//
// The scalar transform (bit reversal, then the butterflies stage by stage) and the
// vector kernel of radix2.h on 2 or 4 lanes compute the same products and sums and
// give the same bits. The one place they could part is a product whose two parts
// both come out NaN, where the platform's complex multiplication recovers
// infinities: the vector kernel only runs on values for which that cannot happen.
#include "dsp/fft_paths.h"
#include "dsp/radix2.h"
#include "dsp/twiddles.h"

#include <utility>

namespace quillorn::dsp {

namespace {

// inverseFft without a table runs on vectors up to this length, from a table of
// its own built on first use.
constexpr std::size_t kLargeTwiddleSize = 16384;

Complex twiddle(std::size_t j, std::size_t stage) {
    const double a = (static_cast<double>(j) * dmath::kTwoPi) / static_cast<double>(stage);
    return {dmath::cos(a), dmath::sin(a)};
}

bool isPowerOfTwo(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

// ---------------------------------------------------------------------------
// Scalar

void bitReverse(std::span<Complex> x) {
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
}

// Radix-2 butterflies; twiddleAt(stage, j) gives e^(i 2 pi j / stage). Within a
// stage the butterflies touch disjoint pairs, so their order does not change the
// result.
template <typename TwiddleAt>
void butterflies(std::span<Complex> x, TwiddleAt twiddleAt) {
    const std::size_t n = x.size();
    for (std::size_t s = 2; s <= n; s <<= 1) {
        const std::size_t half = s >> 1;
        for (std::size_t j = 0; j < half; ++j) {
            const Complex w = twiddleAt(s, j);
            for (std::size_t b = 0; b < n; b += s) {
                const Complex u = x[b + j];
                const Complex v = x[b + j + half] * w;
                x[b + j] = u + v;
                x[b + j + half] = u - v;
            }
        }
    }
}

void scalarInverse(std::span<Complex> x, std::span<const Complex> twiddles) {
    bitReverse(x);
    butterflies(x, [twiddles](std::size_t s, std::size_t j) { return twiddles[s / 2 - 1 + j]; });
}

// ---------------------------------------------------------------------------
// W lanes

// A table made by fftTwiddles, split into real and imaginary parts.
struct SplitTwiddles {
    std::vector<double> re, im;

    explicit SplitTwiddles(const std::vector<Complex>& t) : re(t.size()), im(t.size()) {
        for (std::size_t k = 0; k < t.size(); ++k) {
            re[k] = t[k].real();
            im[k] = t[k].imag();
        }
    }
    radix2::Twiddles<double> view() const { return {re.data(), im.data(), -1}; }
};

const SplitTwiddles& sharedSplitTwiddles() {
    static const SplitTwiddles table(sharedFftTwiddles());
    return table;
}

const SplitTwiddles& largeSplitTwiddles() {
    static const SplitTwiddles table(fftTwiddles(kLargeTwiddleSize));
    return table;
}

#if QUILLORN_SIMD

template <int W>
constexpr bool fits(std::size_t n) {
    return n >= W * W && n >= 4 * W;
}

// True when every part is finite and the sum of their magnitudes is below 2^960.
// A stage at most triples the largest part (twiddle parts are at most 1), so the
// transform cannot overflow: every product is finite and the plain formula is what
// the scalar complex product gives.
template <int W>
QUILLORN_INLINE bool tame(const double* d, int count) {
    using L = simd::Lanes<double, W>;
    using Bits = typename simd::Lanes<long long, W>::V;
    constexpr long long kMagnitude = 0x7fffffffffffffffLL;
    auto magnitude = [d](int i) { return (typename L::V)((Bits)L::load(d + i) & kMagnitude); };
    // Four sums side by side; count is a multiple of 4 W (n >= 4 W points).
    typename L::V s0 = L::splat(0.0), s1 = s0, s2 = s0, s3 = s0;
    for (int i = 0; i < count; i += 4 * W) {
        s0 += magnitude(i);
        s1 += magnitude(i + W);
        s2 += magnitude(i + 2 * W);
        s3 += magnitude(i + 3 * W);
    }
    const typename L::V sum = (s0 + s1) + (s2 + s3);
    bool ok = true;
    for (int l = 0; l < W; ++l) ok = ok && sum[l] < 0x1p960;
    return ok;
}

// Stage n, then every point back as (real, imaginary), conjugated when asked.
template <int W, bool Conjugate>
struct InterleavedStore {
    using K = radix2::Kernel<double, W, false>;
    using L = simd::Lanes<double, W>;
    using V = typename L::V;
    double* d;
    int n;
    QUILLORN_INLINE void one(int p, V r, V i) const {
        if constexpr (Conjugate) i = -i;
        L::store(d + 2 * p, L::zipLow(r, i));
        L::store(d + 2 * p + W, L::zipHigh(r, i));
    }
    QUILLORN_INLINE void operator()(typename K::Quad& v, int j, radix2::Twiddles<double> tw) const {
        const int q = n / 4;
        K::upperStage(tw, v, n / 2, j);
        one(j, v.aR, v.aI);
        one(j + q, v.bR, v.bI);
        one(j + 2 * q, v.cR, v.cI);
        one(j + 3 * q, v.dR, v.dI);
    }
};

// The inverse transform (conjugated on the way in and out: the forward one), in
// place; false, with x untouched, when x is not tame.
template <int W, bool Conjugate>
QUILLORN_INLINE bool vectorTransform(Complex* x, int n, radix2::Twiddles<double> tw) {
    // Arrays of std::complex may be read as arrays of (real, imaginary) pairs.
    double* d = reinterpret_cast<double*>(x);
    if (!tame<W>(d, 2 * n)) return false;
    radix2::Kernel<double, W, false>::run(tw, radix2::InterleavedInput<double, W, Conjugate>{d},
                                          radix2::GroupedPoints<double, W>{d}, n, true,
                                          InterleavedStore<W, Conjugate>{d, n});
    return true;
}

bool transform2(bool conjugate, Complex* x, int n, radix2::Twiddles<double> tw) {
    return conjugate ? vectorTransform<2, true>(x, n, tw) : vectorTransform<2, false>(x, n, tw);
}

#if QUILLORN_SIMD_AVX2
QUILLORN_TARGET_AVX2 bool transform4(bool conjugate, Complex* x, int n, radix2::Twiddles<double> tw) {
    return conjugate ? vectorTransform<4, true>(x, n, tw) : vectorTransform<4, false>(x, n, tw);
}
#endif


#endif // QUILLORN_SIMD

// The vector transform at the widest lanes that fit; false when none fits or x is
// not tame.
bool vectorTransform(simd::Width width, bool conjugate, std::span<Complex> x, const SplitTwiddles& (*table)()) {
    const int n = static_cast<int>(x.size());
#if QUILLORN_SIMD_AVX2
    if (width == simd::Width::Bits256 && fits<4>(x.size())) return transform4(conjugate, x.data(), n, table().view());
#endif
#if QUILLORN_SIMD
    if (width != simd::Width::Scalar && fits<2>(x.size())) return transform2(conjugate, x.data(), n, table().view());
#endif
    (void)width, (void)conjugate, (void)n, (void)table;
    return false;
}

} // namespace

std::vector<Complex> fftTwiddles(std::size_t size) {
    std::vector<Complex> t;
    if (size < 2) return t;
    t.reserve(size - 1);
    for (std::size_t s = 2; s <= size; s <<= 1)
        for (std::size_t j = 0; j < s / 2; ++j) t.push_back(twiddle(j, s));
    return t;
}

const std::vector<Complex>& sharedFftTwiddles() {
    static const std::vector<Complex> table = fftTwiddles(kSharedTwiddleSize);
    return table;
}

namespace fft {

void inverseDouble(simd::Width width, std::span<Complex> x, std::span<const Complex> twiddles) {
    if (x.size() < 2 || !isPowerOfTwo(x.size()) || twiddles.size() < x.size() - 1) return;
    // The vector kernel reads the shared table's split copy.
    if (twiddles.data() == sharedFftTwiddles().data() && x.size() <= kSharedTwiddleSize &&
        vectorTransform(width, false, x, sharedSplitTwiddles))
        return;
    scalarInverse(x, twiddles);
}

void inverseDouble(simd::Width width, std::span<Complex> x) {
    if (x.size() < 2 || !isPowerOfTwo(x.size())) return;
    // The tables hold what the formula gives for each twiddle.
    if (x.size() <= kLargeTwiddleSize &&
        vectorTransform(width, false, x, x.size() <= kSharedTwiddleSize ? sharedSplitTwiddles : largeSplitTwiddles))
        return;
    bitReverse(x);
    butterflies(x, [](std::size_t s, std::size_t j) { return twiddle(j, s); });
}

void forwardDouble(simd::Width width, std::span<Complex> x) {
    if (x.size() < 2 || !isPowerOfTwo(x.size()) || x.size() > kSharedTwiddleSize) return;
    if (vectorTransform(width, true, x, sharedSplitTwiddles)) return;
    for (Complex& v : x) v = std::conj(v);
    scalarInverse(x, sharedFftTwiddles());
    for (Complex& v : x) v = std::conj(v);
}

} // namespace fft

void inverseFft(std::span<Complex> x, std::span<const Complex> twiddles) {
    fft::inverseDouble(simd::widest(), x, twiddles);
}

void inverseFft(std::span<Complex> x) { fft::inverseDouble(simd::widest(), x); }

void forwardFft(std::span<Complex> x) { fft::forwardDouble(simd::widest(), x); }

} // namespace quillorn::dsp
