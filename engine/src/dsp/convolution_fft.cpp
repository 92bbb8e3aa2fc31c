// Single-precision radix-2 FFT for the partitioned convolution.
//
// One arithmetic, several memory orders: the scalar transform (bit reversal, then
// the butterflies span by span) and the vector kernel of radix2.h on 4 or 8 lanes
// compute the same butterflies and give the same bits. The convolver's own
// transforms (a real input, a Hermitian spectrum of which half the output is read)
// run the same butterflies as the complete transform and skip only the loads and
// results nobody reads.
#include "dsp/fft_paths.h"
#include "dsp/radix2.h"
#include "dsp/twiddles.h"

#include <algorithm>
#include <utility>

namespace quillorn::dsp {

namespace {

constexpr int kTableSize = 2048;
constexpr int kHalfTable = 1024;

std::array<float, kTableSize> makeTwiddles() {
    std::array<float, kTableSize> t{};
    for (int i = 0; i < kHalfTable; ++i) {
        const double a = i * 6.283185307179586 * 0.00048828125; // 2 pi i / 2048
        t[i] = static_cast<float>(dmath::cos(a));
        t[kHalfTable + i] = static_cast<float>(dmath::sin(a));
    }
    return t;
}

// The same twiddles laid out per span, so a span's butterflies read them in
// order: span h (2 .. 2048) uses entries h/2 .. h - 1, entry h/2 + j holding
// table entry j * 2048 / h. Copies only: the values are kTwiddles' own.
struct SpanTwiddles {
    alignas(64) std::array<float, kTableSize> cos{};
    alignas(64) std::array<float, kTableSize> sin{};
};

const SpanTwiddles& spanTwiddles() {
    static const SpanTwiddles table = [] {
        const auto& t = convolutionTwiddles();
        SpanTwiddles s;
        for (int h = 2; h <= kTableSize; h <<= 1) {
            const int stride = kTableSize / h;
            for (int j = 0; j < h / 2; ++j) {
                s.cos[h / 2 + j] = t[j * stride];
                s.sin[h / 2 + j] = t[kHalfTable + j * stride];
            }
        }
        return s;
    }();
    return table;
}

radix2::Twiddles<float> spanTable() {
    const SpanTwiddles& s = spanTwiddles();
    return {s.cos.data(), s.sin.data(), 0};
}

bool isTransformSize(int n) { return n >= 2 && n <= kTableSize && (n & (n - 1)) == 0; }

// ---------------------------------------------------------------------------
// Scalar

void bitReverse(float* re, float* im, int n) {
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
}

// Butterflies of span h use e^(-+i 2 pi j / h), which is table entry j * 2048 / h.
// Within a span the butterflies touch disjoint pairs, so their order does not
// change the result.
template <bool Inverse>
void scalarTransform(float* re, float* im, int n) {
    const SpanTwiddles& tw = spanTwiddles();
    bitReverse(re, im, n);
    for (int h = 2; h <= n; h <<= 1) {
        const int half = h >> 1;
        const float* __restrict cs = tw.cos.data() + half;
        const float* __restrict sn = tw.sin.data() + half;
        for (int g = 0; g < n; g += h) {
            float* __restrict aRe = re + g;
            float* __restrict aIm = im + g;
            float* __restrict bRe = re + g + half;
            float* __restrict bIm = im + g + half;
            for (int j = 0; j < half; ++j) {
                const float c = cs[j];
                const float s = sn[j];
                float tRe, tIm;
                if constexpr (Inverse) {
                    tRe = c * bRe[j] - s * bIm[j];
                    tIm = c * bIm[j] + s * bRe[j];
                } else {
                    tRe = s * bIm[j] + c * bRe[j];
                    tIm = c * bIm[j] - s * bRe[j];
                }
                const float uRe = aRe[j];
                const float uIm = aIm[j];
                bRe[j] = uRe - tRe;
                bIm[j] = uIm - tIm;
                aRe[j] = uRe + tRe;
                aIm[j] = uIm + tIm;
            }
        }
    }
}

void scalarRealForward(const float* src, int count, int n, float* binsRe, float* binsIm, float* re, float* im) {
    std::copy_n(src, count, re);
    std::fill(re + count, re + n, 0.0f);
    std::fill(im, im + n, 0.0f);
    scalarTransform<false>(re, im, n);
    std::copy_n(re, n / 2 + 1, binsRe);
    std::copy_n(im, n / 2 + 1, binsIm);
}

void scalarHermitianInverse(const float* binsRe, const float* binsIm, int n, float scale, float* out, float* re,
                            float* im) {
    const int half = n / 2;
    std::copy_n(binsRe, half + 1, re);
    std::copy_n(binsIm, half + 1, im);
    for (int k = 1; k < half; ++k) {
        re[n - k] = binsRe[k];
        im[n - k] = -binsIm[k];
    }
    scalarTransform<true>(re, im, n);
    for (int j = 0; j < half; ++j) out[j] = re[half + j] * scale;
}

// ---------------------------------------------------------------------------
// W lanes

#if QUILLORN_SIMD

template <int W>
constexpr bool fits(int n) {
    return n >= W * W && n >= 4 * W;
}

template <int W, bool Inverse>
QUILLORN_INLINE void vectorTransform(float* re, float* im, int n) {
    using K = radix2::Kernel<float, W, !Inverse>;
    const radix2::SplitPoints<float, W> pts{re, im};
    K::run(spanTable(), radix2::SplitInput<float, W>{re, im}, pts, n, true,
           typename K::template Store<radix2::SplitPoints<float, W>>{pts, n});
}

// Stage n of a forward transform of real values, keeping bins 0 .. n/2.
template <int W>
struct BinsSink {
    using K = radix2::Kernel<float, W, true>;
    using L = simd::Lanes<float, W>;
    using V = typename L::V;
    float* re;
    float* im;
    int n;
    QUILLORN_INLINE void operator()(typename K::Quad& v, int j, radix2::Twiddles<float> tw) const {
        const int q = n / 4;
        V tR, tI;
        // a + t: bins j ..; a - t: bins n/2 + j .., of which only bin n/2 is kept.
        K::twiddle(v.cR, v.cI, L::load(tw.cos(n, j)), L::load(tw.sin(n, j)), tR, tI);
        L::store(re + j, v.aR + tR);
        L::store(im + j, v.aI + tI);
        if (j == 0) {
            re[2 * q] = (v.aR - tR)[0];
            im[2 * q] = (v.aI - tI)[0];
        }
        // b + t: bins n/4 + j ..; b - t: bins 3n/4 + j .., none kept.
        K::twiddle(v.dR, v.dI, L::load(tw.cos(n, j + q)), L::load(tw.sin(n, j + q)), tR, tI);
        L::store(re + q + j, v.bR + tR);
        L::store(im + q + j, v.bI + tI);
    }
};

template <int W>
QUILLORN_INLINE void vectorRealForward(const float* src, int count, int n, float* binsRe, float* binsIm, float* re,
                                       float* im) {
    using K = radix2::Kernel<float, W, true>;
    K::run(spanTable(), radix2::RealInput<float, W>{src, count}, radix2::SplitPoints<float, W>{re, im}, n, false,
           BinsSink<W>{binsRe, binsIm, n});
}

// Stage n of an inverse transform, keeping the real parts of points n/2 .. n - 1,
// scaled.
template <int W>
struct SecondHalfSink {
    using K = radix2::Kernel<float, W, false>;
    using L = simd::Lanes<float, W>;
    using V = typename L::V;
    float* out;
    int n;
    float scale;
    QUILLORN_INLINE void operator()(typename K::Quad& v, int j, radix2::Twiddles<float> tw) const {
        const int q = n / 4;
        const V k = L::splat(scale);
        V tR, tI;
        K::twiddle(v.cR, v.cI, L::load(tw.cos(n, j)), L::load(tw.sin(n, j)), tR, tI);
        L::store(out + j, (v.aR - tR) * k);
        K::twiddle(v.dR, v.dI, L::load(tw.cos(n, j + q)), L::load(tw.sin(n, j + q)), tR, tI);
        L::store(out + q + j, (v.bR - tR) * k);
    }
};

template <int W>
QUILLORN_INLINE void vectorHermitianInverse(const float* binsRe, const float* binsIm, int n, float scale, float* out,
                                            float* re, float* im) {
    using K = radix2::Kernel<float, W, false>;
    K::run(spanTable(), radix2::HermitianInput<float, W>{binsRe, binsIm, n}, radix2::SplitPoints<float, W>{re, im},
           n, false, SecondHalfSink<W>{out, n, scale});
}

// One function per instruction set, with everything inlined into it.
void transform4(bool inverse, float* re, float* im, int n) {
    inverse ? vectorTransform<4, true>(re, im, n) : vectorTransform<4, false>(re, im, n);
}
void realForward4(const float* src, int count, int n, float* binsRe, float* binsIm, float* re, float* im) {
    vectorRealForward<4>(src, count, n, binsRe, binsIm, re, im);
}
void hermitianInverse4(const float* binsRe, const float* binsIm, int n, float scale, float* out, float* re,
                       float* im) {
    vectorHermitianInverse<4>(binsRe, binsIm, n, scale, out, re, im);
}

#if QUILLORN_SIMD_AVX2
QUILLORN_TARGET_AVX2 void transform8(bool inverse, float* re, float* im, int n) {
    inverse ? vectorTransform<8, true>(re, im, n) : vectorTransform<8, false>(re, im, n);
}
QUILLORN_TARGET_AVX2 void realForward8(const float* src, int count, int n, float* binsRe, float* binsIm, float* re,
                                      float* im) {
    vectorRealForward<8>(src, count, n, binsRe, binsIm, re, im);
}
QUILLORN_TARGET_AVX2 void hermitianInverse8(const float* binsRe, const float* binsIm, int n, float scale, float* out,
                                           float* re, float* im) {
    vectorHermitianInverse<8>(binsRe, binsIm, n, scale, out, re, im);
}
#endif


#endif // QUILLORN_SIMD

// The widest lanes that are available and fit n points.
simd::Width widthFor(simd::Width w, int n) {
#if QUILLORN_SIMD_AVX2
    if (w == simd::Width::Bits256 && fits<8>(n)) return w;
#endif
#if QUILLORN_SIMD
    if (w != simd::Width::Scalar && fits<4>(n)) return simd::Width::Bits128;
#endif
    (void)n;
    return simd::Width::Scalar;
}

} // namespace

const std::array<float, 2048>& convolutionTwiddles() {
    static const std::array<float, kTableSize> kTwiddles = makeTwiddles();
    return kTwiddles;
}

namespace fft {

void transformFloat(simd::Width width, bool inverse, float* re, float* im, int size) {
    if (!isTransformSize(size)) return;
    switch (widthFor(width, size)) {
#if QUILLORN_SIMD_AVX2
    case simd::Width::Bits256: return transform8(inverse, re, im, size);
#endif
#if QUILLORN_SIMD
    case simd::Width::Bits128: return transform4(inverse, re, im, size);
#endif
    default: return inverse ? scalarTransform<true>(re, im, size) : scalarTransform<false>(re, im, size);
    }
}

void realForwardFloat(simd::Width width, const float* src, int count, int size, float* binsRe, float* binsIm,
                      float* workRe, float* workIm) {
    if (!isTransformSize(size) || count < 0 || count > size) return;
    // The vector input reads whole lanes: a count inside a lane takes the scalar path.
    simd::Width w = widthFor(width, size);
    if (w != simd::Width::Scalar && count % (w == simd::Width::Bits256 ? 8 : 4) != 0) w = simd::Width::Scalar;
    switch (w) {
#if QUILLORN_SIMD_AVX2
    case simd::Width::Bits256: return realForward8(src, count, size, binsRe, binsIm, workRe, workIm);
#endif
#if QUILLORN_SIMD
    case simd::Width::Bits128: return realForward4(src, count, size, binsRe, binsIm, workRe, workIm);
#endif
    default: return scalarRealForward(src, count, size, binsRe, binsIm, workRe, workIm);
    }
}

void hermitianInverseFloat(simd::Width width, const float* binsRe, const float* binsIm, int size, float scale,
                           float* out, float* workRe, float* workIm) {
    if (!isTransformSize(size)) return;
    switch (widthFor(width, size)) {
#if QUILLORN_SIMD_AVX2
    case simd::Width::Bits256: return hermitianInverse8(binsRe, binsIm, size, scale, out, workRe, workIm);
#endif
#if QUILLORN_SIMD
    case simd::Width::Bits128: return hermitianInverse4(binsRe, binsIm, size, scale, out, workRe, workIm);
#endif
    default: return scalarHermitianInverse(binsRe, binsIm, size, scale, out, workRe, workIm);
    }
}

} // namespace fft

void forwardFftFloat(float* re, float* im, int size) { fft::transformFloat(simd::widest(), false, re, im, size); }

void inverseFftFloat(float* re, float* im, int size) { fft::transformFloat(simd::widest(), true, re, im, size); }

} // namespace quillorn::dsp
