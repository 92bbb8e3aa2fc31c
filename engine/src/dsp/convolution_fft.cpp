// Single-precision radix-2 FFT for the partitioned convolution.
#include "quillorn/dsp.h"

#include <cassert>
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

// The same twiddles laid out per span, so a span's butterflies read them in
// order: span h (2 .. 2048) uses entries h/2 - 1 .. h - 2, entry h/2 - 1 + j
// holding table entry j * 2048 / h. Copies only: the values are kTwiddles' own.
struct SpanTwiddles {
    std::array<float, kTableSize> cos{};
    std::array<float, kTableSize> sin{};
};

const SpanTwiddles& spanTwiddles() {
    static const SpanTwiddles table = [] {
        const auto& t = convolutionTwiddles();
        SpanTwiddles s;
        for (int h = 2; h <= kTableSize; h <<= 1) {
            const int stride = kTableSize / h;
            for (int j = 0; j < h / 2; ++j) {
                s.cos[h / 2 - 1 + j] = t[j * stride];
                s.sin[h / 2 - 1 + j] = t[kHalfTable + j * stride];
            }
        }
        return s;
    }();
    return table;
}

// Butterflies of span h use e^(-+i 2 pi j / h), which is table entry j * 2048 / h.
// Within a span the butterflies touch disjoint pairs, so their order does not
// change the result.
template <bool Inverse>
void transform(float* re, float* im, int n) {
    assert(n >= 2 && n <= kTableSize && (n & (n - 1)) == 0);
    const SpanTwiddles& tw = spanTwiddles();
    bitReverse(re, im, n);
    for (int h = 2; h <= n; h <<= 1) {
        const int half = h >> 1;
        const float* __restrict cs = tw.cos.data() + half - 1;
        const float* __restrict sn = tw.sin.data() + half - 1;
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

} // namespace

const std::array<float, 2048>& convolutionTwiddles() {
    static const std::array<float, kTableSize> kTwiddles = makeTwiddles();
    return kTwiddles;
}

void forwardFftFloat(float* re, float* im, int size) { transform<false>(re, im, size); }

void inverseFftFloat(float* re, float* im, int size) { transform<true>(re, im, size); }

} // namespace quillorn::dsp
