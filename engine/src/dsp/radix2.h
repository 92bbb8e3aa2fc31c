// The radix-2 FFT on W lanes at a time, for the single- and double-precision
// transforms.
//
// It computes the scalar transform's butterflies, each with the same operands and
// the same operations, so it gives the same bits; only the memory order changes:
//   - the first pass reads W x W points in bit-reversed order (W rows of W
//     consecutive points, their lanes permuted), runs stages 2 .. W down the rows
//     and writes the transposed block: the bit reversal costs no pass of its own.
//     Block g reads where block rev(g) writes, so the two run together in place;
//   - then the stages run three at a time (eight points loaded and stored once)
//     or two at a time, each butterfly with the twiddles of W consecutive j in one
//     vector;
//   - the last two stages hand their results to a sink, which stores them, or
//     only what a caller needs.
// A transform of n points needs n >= W * W and n >= 4 W.
#pragma once

#include "dsp/simd.h"

#include <cstdint>

namespace quillorn::dsp::radix2 {

// The twiddles (cos, sin of 2 pi j / h) of stage h, for j < h/2, at index
// h/2 + offset + j of two arrays.
template <typename T>
struct Twiddles {
    const T* re;
    const T* im;
    int offset;
    QUILLORN_INLINE const T* cos(int h, int j) const { return re + h / 2 + offset + j; }
    QUILLORN_INLINE const T* sin(int h, int j) const { return im + h / 2 + offset + j; }
};

// Where the points live during the transform. Split: real and imaginary parts in
// two arrays.
template <typename T, int W>
struct SplitPoints {
    using V = typename simd::Lanes<T, W>::V;
    T* re;
    T* im;
    QUILLORN_INLINE void get(int p, V& r, V& i) const {
        r = simd::Lanes<T, W>::load(re + p);
        i = simd::Lanes<T, W>::load(im + p);
    }
    QUILLORN_INLINE void put(int p, V r, V i) const {
        simd::Lanes<T, W>::store(re + p, r);
        simd::Lanes<T, W>::store(im + p, i);
    }
};

// Grouped: an array of complex numbers (real, imaginary, real, ...) regrouped W
// points at a time as W real parts, then W imaginary parts. p is a multiple of W.
template <typename T, int W>
struct GroupedPoints {
    using V = typename simd::Lanes<T, W>::V;
    T* d;
    QUILLORN_INLINE void get(int p, V& r, V& i) const {
        r = simd::Lanes<T, W>::load(d + 2 * p);
        i = simd::Lanes<T, W>::load(d + 2 * p + W);
    }
    QUILLORN_INLINE void put(int p, V r, V i) const {
        simd::Lanes<T, W>::store(d + 2 * p, r);
        simd::Lanes<T, W>::store(d + 2 * p + W, i);
    }
};

// Inputs of the first pass: `row` gives the points p .. p + W - 1 (p a multiple of
// W) in bit-reversed lane order, lane l holding point p + rev(l).

// Split arrays.
template <typename T, int W>
struct SplitInput {
    using V = typename simd::Lanes<T, W>::V;
    const T* re;
    const T* im;
    QUILLORN_INLINE void row(int p, V& r, V& i) const {
        r = simd::Lanes<T, W>::bitReversed(simd::Lanes<T, W>::load(re + p));
        i = simd::Lanes<T, W>::bitReversed(simd::Lanes<T, W>::load(im + p));
    }
};

// Real values: imaginary parts +0, as a zeroed array would give. Points from
// `count` on (a multiple of W) are +0 too.
template <typename T, int W>
struct RealInput {
    using V = typename simd::Lanes<T, W>::V;
    const T* re;
    int count;
    QUILLORN_INLINE void row(int p, V& r, V& i) const {
        r = p < count ? simd::Lanes<T, W>::bitReversed(simd::Lanes<T, W>::load(re + p)) : simd::Lanes<T, W>::splat(T(0));
        i = simd::Lanes<T, W>::splat(T(0));
    }
};

// Bins 0 .. n/2 of a spectrum completed by Hermitian symmetry: point n - k is the
// conjugate of bin k, its imaginary part negated as the scalar code negates it.
template <typename T, int W>
struct HermitianInput {
    using L = simd::Lanes<T, W>;
    using V = typename L::V;
    const T* re;
    const T* im;
    int n;
    QUILLORN_INLINE void row(int p, V& r, V& i) const {
        if (p < n / 2) {
            r = L::bitReversed(L::load(re + p));
            i = L::bitReversed(L::load(im + p));
            return;
        }
        // Points p .. p + W - 1 mirror bins n - p .. n - p - W + 1; bin n/2 mirrors
        // itself (lane 0, which bit reversal leaves in place) and keeps its sign.
        r = L::reversedBitReversed(L::load(re + n - p - (W - 1)));
        const V m = L::reversedBitReversed(L::load(im + n - p - (W - 1)));
        i = p == n / 2 ? L::negatedButFirst(m) : -m;
    }
};

// An array of complex numbers, conjugated on the way in when Conjugate is set.
template <typename T, int W, bool Conjugate>
struct InterleavedInput {
    using L = simd::Lanes<T, W>;
    using V = typename L::V;
    const T* d;
    QUILLORN_INLINE void row(int p, V& r, V& i) const {
        L::unzipBitReversed(L::load(d + 2 * p), L::load(d + 2 * p + W), r, i);
        if constexpr (Conjugate) i = -i;
    }
};

// The low `bits` bits of v in reverse order, for bits <= 16.
QUILLORN_INLINE int reverseBits(int v, int bits) {
    static constexpr struct Table {
        uint8_t r[256];
        constexpr Table() : r{} {
            for (int i = 0; i < 256; ++i)
                for (int b = 0; b < 8; ++b) r[i] |= static_cast<uint8_t>(((i >> b) & 1) << (7 - b));
        }
    } kByte;
    return ((kByte.r[v & 255] << 8) | kByte.r[(v >> 8) & 255]) >> (16 - bits);
}

// Forward: butterflies take b times e^(-i 2 pi j / h) (the single-precision forward
// transform); otherwise e^(+i 2 pi j / h) (its inverse, and the double-precision
// transform, which conjugates around it for the forward direction).
template <typename T, int W, bool Forward>
struct Kernel {
    using L = simd::Lanes<T, W>;
    using V = typename L::V;

    static QUILLORN_INLINE void twiddle(V bR, V bI, V c, V s, V& tR, V& tI) {
        if constexpr (Forward) {
            tR = s * bI + c * bR;
            tI = c * bI - s * bR;
        } else {
            tR = c * bR - s * bI;
            tI = c * bI + s * bR;
        }
    }

    // a, b = a + t, a - t.
    static QUILLORN_INLINE void butterfly(V& aR, V& aI, V& bR, V& bI, V c, V s) {
        V tR, tI;
        twiddle(bR, bI, c, s, tR, tI);
        bR = aR - tR;
        bI = aI - tI;
        aR = aR + tR;
        aI = aI + tI;
    }

    // Four points W wide: a at p, b at p + q, c at p + 2q, d at p + 3q.
    struct Quad {
        V aR, aI, bR, bI, cR, cI, dR, dI;
    };

    template <typename Points>
    static QUILLORN_INLINE void get(Points pts, int p, int q, Quad& v) {
        pts.get(p, v.aR, v.aI);
        pts.get(p + q, v.bR, v.bI);
        pts.get(p + 2 * q, v.cR, v.cI);
        pts.get(p + 3 * q, v.dR, v.dI);
    }
    template <typename Points>
    static QUILLORN_INLINE void put(Points pts, int p, int q, const Quad& v) {
        pts.put(p, v.aR, v.aI);
        pts.put(p + q, v.bR, v.bI);
        pts.put(p + 2 * q, v.cR, v.cI);
        pts.put(p + 3 * q, v.dR, v.dI);
    }

    // Stage h (half-span q = h/2) on (a, b) and on (c, d), for j .. j + W - 1.
    static QUILLORN_INLINE void lowerStage(Twiddles<T> tw, Quad& v, int h, int j) {
        const V c = L::load(tw.cos(h, j)), s = L::load(tw.sin(h, j));
        butterfly(v.aR, v.aI, v.bR, v.bI, c, s);
        butterfly(v.cR, v.cI, v.dR, v.dI, c, s);
    }
    // Stage 2h on (a, c) and on (b, d).
    static QUILLORN_INLINE void upperStage(Twiddles<T> tw, Quad& v, int h, int j) {
        butterfly(v.aR, v.aI, v.cR, v.cI, L::load(tw.cos(2 * h, j)), L::load(tw.sin(2 * h, j)));
        butterfly(v.bR, v.bI, v.dR, v.dI, L::load(tw.cos(2 * h, j + h / 2)), L::load(tw.sin(2 * h, j + h / 2)));
    }

    // Stage h of the first pass, down W rows.
    template <int H>
    static QUILLORN_INLINE void rowStage(Twiddles<T> tw, V* vr, V* vi) {
#pragma GCC unroll 8
        for (int g = 0; g < W; g += H)
#pragma GCC unroll 4
            for (int j = 0; j < H / 2; ++j)
                butterfly(vr[g + j], vi[g + j], vr[g + j + H / 2], vi[g + j + H / 2], L::splat(*tw.cos(H, j)),
                          L::splat(*tw.sin(H, j)));
    }

    // Rows k = 0 .. W-1 of block r: the points W r + rev(k) * n/W + (0 .. W-1); lane l
    // of row k (point W r + rev(k) n/W + rev(l)) is point k of the W-point group
    // l n/W^2 + g, whose inputs are bit-reversed positions. After stages 2 .. W and
    // the transpose, row l is that group in order, to be stored at l n/W + W g.
    template <typename Input>
    static QUILLORN_INLINE void block(Twiddles<T> tw, Input in, int r, int stride, V* vr, V* vi) {
#pragma GCC unroll 8
        for (int k = 0; k < W; ++k) in.row(L::rev(k) * stride + W * r, vr[k], vi[k]);
        rowStage<2>(tw, vr, vi);
        if constexpr (W >= 4) rowStage<4>(tw, vr, vi);
        if constexpr (W >= 8) rowStage<8>(tw, vr, vi);
        L::transpose(vr);
        L::transpose(vi);
    }
    template <typename Points>
    static QUILLORN_INLINE void putBlock(Points pts, int g, int stride, const V* vr, const V* vi) {
#pragma GCC unroll 8
        for (int l = 0; l < W; ++l) pts.put(l * stride + W * g, vr[l], vi[l]);
    }

    // Bit reversal and stages 2 .. W, from `in` into pts. In place when the input
    // reads the points' own memory.
    template <typename Input, typename Points>
    static QUILLORN_INLINE void firstPass(Twiddles<T> tw, Input in, Points pts, int n, bool inPlace) {
        const int stride = n / W;
        const int blocks = n / (W * W);
        const int bits = __builtin_ctz(static_cast<unsigned>(blocks));
        for (int g = 0; g < blocks; ++g) {
            const int r = bits == 0 ? 0 : reverseBits(g, bits);
            if (inPlace && r < g) continue; // done with its partner
            V ar[W], ai[W];
            block(tw, in, r, stride, ar, ai);
            if (inPlace && r != g) {
                V br[W], bi[W];
                block(tw, in, g, stride, br, bi);
                putBlock(pts, r, stride, br, bi);
            }
            putBlock(pts, g, stride, ar, ai);
        }
    }

    // Stages h, 2h and 4h on eight points W wide, h/2 apart, for j .. j + W - 1.
    template <typename Points>
    static QUILLORN_INLINE void threeStages(Twiddles<T> tw, Points pts, int p, int h, int j) {
        const int q = h / 2;
        V re[8], im[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) pts.get(p + k * q, re[k], im[k]);
        V c = L::load(tw.cos(h, j)), s = L::load(tw.sin(h, j));
#pragma GCC unroll 4
        for (int k = 0; k < 8; k += 2) butterfly(re[k], im[k], re[k + 1], im[k + 1], c, s);
#pragma GCC unroll 2
        for (int k = 0; k < 8; k += 4) {
            butterfly(re[k], im[k], re[k + 2], im[k + 2], L::load(tw.cos(2 * h, j)), L::load(tw.sin(2 * h, j)));
            butterfly(re[k + 1], im[k + 1], re[k + 3], im[k + 3], L::load(tw.cos(2 * h, j + q)),
                      L::load(tw.sin(2 * h, j + q)));
        }
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            butterfly(re[k], im[k], re[k + 4], im[k + 4], L::load(tw.cos(4 * h, j + k * q)),
                      L::load(tw.sin(4 * h, j + k * q)));
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) pts.put(p + k * q, re[k], im[k]);
    }

    // Stages 2W .. n/4, in place: three at a time, and two at a time for what is
    // left over (or one, when that is all there is).
    template <typename Points>
    static QUILLORN_INLINE void middleStages(Twiddles<T> tw, Points pts, int n) {
        int count = __builtin_ctz(static_cast<unsigned>(n)) - L::kBits - 2;
        int h = 2 * W;
        if (count == 1) {
            for (int g = 0; g < n; g += h) {
                for (int j = 0; j < h / 2; j += W) {
                    V aR, aI, bR, bI;
                    pts.get(g + j, aR, aI);
                    pts.get(g + j + h / 2, bR, bI);
                    butterfly(aR, aI, bR, bI, L::load(tw.cos(h, j)), L::load(tw.sin(h, j)));
                    pts.put(g + j, aR, aI);
                    pts.put(g + j + h / 2, bR, bI);
                }
            }
            return;
        }
        for (; count % 3 != 0; count -= 2, h *= 4) {
            for (int g = 0; g < n; g += 2 * h) {
                for (int j = 0; j < h / 2; j += W) {
                    Quad v;
                    get(pts, g + j, h / 2, v);
                    lowerStage(tw, v, h, j);
                    upperStage(tw, v, h, j);
                    put(pts, g + j, h / 2, v);
                }
            }
        }
        for (; count > 0; count -= 3, h *= 8)
            for (int g = 0; g < n; g += 4 * h)
                for (int j = 0; j < h / 2; j += W) threeStages(tw, pts, g + j, h, j);
    }

    // The whole transform. The last two stages go to the sink: for each j (a
    // multiple of W below n/4), sink(v, j, tw) with stage n/2 done on the points
    // j, j + n/4, j + n/2, j + 3n/4; it runs stage n on what it needs (upperStage
    // runs all of it).
    template <typename Input, typename Points, typename Sink>
    static QUILLORN_INLINE void run(Twiddles<T> tw, Input in, Points pts, int n, bool inPlace, Sink sink) {
        firstPass(tw, in, pts, n, inPlace);
        middleStages(tw, pts, n);
        const int q = n / 4;
        for (int j = 0; j < q; j += W) {
            Quad v;
            get(pts, j, q, v);
            lowerStage(tw, v, n / 2, j);
            sink(v, j, tw);
        }
    }

    // A sink that completes the transform in place.
    template <typename Points>
    struct Store {
        Points pts;
        int n;
        QUILLORN_INLINE void operator()(Quad& v, int j, Twiddles<T> tw) const {
            upperStage(tw, v, n / 2, j);
            put(pts, j, n / 4, v);
        }
    };
};

} // namespace quillorn::dsp::radix2

