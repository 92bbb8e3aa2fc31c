// Short vectors for the FFTs and the convolver, written with the compiler's vector
// extensions: SSE2 natively (AVX2 where the processor has it, chosen at run time),
// WebAssembly SIMD when built with -msimd128.
//
// Only lane-wise + - *, negation and lane moves are used, so every lane performs
// exactly the operations of the scalar code it stands for, in the same order, and
// gives the same bits (a NaN stays a NaN; its payload is the platform's, as in the
// scalar code). A build without a vector unit, or with QUILLORN_NO_SIMD defined,
// runs the scalar code.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

#if (defined(__SSE2__) || defined(__wasm_simd128__)) && !defined(QUILLORN_NO_SIMD)
#define QUILLORN_SIMD 1
#else
#define QUILLORN_SIMD 0
#endif

// 256-bit lanes for x86-64 processors with AVX2 (its lane moves; no fused
// multiply-add, which is a separate extension), in functions compiled for it.
#if QUILLORN_SIMD && defined(__x86_64__)
#define QUILLORN_SIMD_AVX2 1
#define QUILLORN_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define QUILLORN_SIMD_AVX2 0
#endif

// Everything below is inlined into the function that runs it, so that one source
// compiles for each instruction set it is used with.
#define QUILLORN_INLINE inline __attribute__((always_inline))

namespace quillorn::simd {

// Lane widths a transform can run at.
enum class Width {
    Scalar,
    Bits128, // SSE2, WebAssembly SIMD
    Bits256, // AVX2
};

// What this build and this processor offer, decided on first use.
inline Width available() {
    static const Width width = [] {
#if QUILLORN_SIMD_AVX2
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) return Width::Bits256;
#endif
        return QUILLORN_SIMD ? Width::Bits128 : Width::Scalar;
    }();
    return width;
}

inline std::atomic<Width> widthLimit{Width::Bits256};

// The lanes the transforms and the convolver run at: the widest available, unless
// limitWidth lowered it. Every width gives the same bits; the determinism check
// runs each one to prove it.
inline Width widest() {
    const Width limit = widthLimit.load(std::memory_order_relaxed);
    return limit < available() ? limit : available();
}

// For the whole process; only for checks, before anything is rendered.
inline void limitWidth(Width w) { widthLimit.store(w, std::memory_order_relaxed); }

// W lanes of T: 4 or 8 floats, 2 or 4 doubles.
template <typename T, int W>
struct Lanes {
    typedef T V __attribute__((vector_size(sizeof(T) * W)));
    static constexpr int kBits = W == 2 ? 1 : W == 4 ? 2 : 3; // log2 W
    static_assert(W == 2 || W == 4 || W == 8);

    // Unaligned.
    static QUILLORN_INLINE V load(const T* p) {
        V v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }
    static QUILLORN_INLINE void store(T* p, V v) { __builtin_memcpy(p, &v, sizeof v); }

    static QUILLORN_INLINE V splat(T x) { return splat(x, std::make_index_sequence<W>()); }

    // The lane number i with its log2 W bits in reverse order.
    static constexpr int rev(int i) {
        int r = 0;
        for (int b = 0; b < kBits; ++b) r |= ((i >> b) & 1) << (kBits - 1 - b);
        return r;
    }
    // Lane l takes lane rev(l).
    static QUILLORN_INLINE V bitReversed(V v) { return bitReversed(v, std::make_index_sequence<W>()); }

    // Lane 0 of v, the other lanes of -v.
    static QUILLORN_INLINE V negatedButFirst(V v) { return negatedButFirst(v, -v, std::make_index_sequence<W>()); }

    // a0 b0 a1 b1 ... over the low halves of a and b, and over the high halves:
    // W complex numbers back to (real, imaginary) pairs.
    static QUILLORN_INLINE V zipLow(V a, V b) { return zipLow(a, b, std::make_index_sequence<W>()); }
    static QUILLORN_INLINE V zipHigh(V a, V b) { return zipHigh(a, b, std::make_index_sequence<W>()); }

    // The even lanes of a then b (real parts of W interleaved complex numbers) and
    // the odd lanes, each in bit-reversed lane order: lane l takes pair rev(l).
    static QUILLORN_INLINE void unzipBitReversed(V a, V b, V& even, V& odd) {
        even = pairsBitReversed<0>(a, b, std::make_index_sequence<W>());
        odd = pairsBitReversed<1>(a, b, std::make_index_sequence<W>());
    }

    // Lane l takes lane W - 1 - rev(l): the lanes reversed, then bit-reversed.
    static QUILLORN_INLINE V reversedBitReversed(V v) { return reversedBitReversed(v, std::make_index_sequence<W>()); }

    // W rows of W lanes: afterwards lane k of row j holds what lane j of row k held.
    // Pairs of rows interleave lane by lane inside each 128-bit half, then two lanes
    // at a time (4-lane halves), then the halves swap (256-bit vectors): the usual
    // shuffles of each instruction set.
    static QUILLORN_INLINE void transpose(V* r) {
        constexpr int kHalf = static_cast<int>(16 / sizeof(T)); // lanes per 128 bits
        V t[W];
        for (int i = 0; i < W; i += 2) {
            t[i] = interleave<1, false>(r[i], r[i + 1]);
            t[i + 1] = interleave<1, true>(r[i], r[i + 1]);
        }
        if constexpr (kHalf == 4) {
            // Rows 4q + (0, 1, 2, 3) from t 4q + (0, 2) and 4q + (1, 3), two lanes at a time.
            for (int q = 0; q < W; q += 4) {
                r[q] = interleave<2, false>(t[q], t[q + 2]);
                r[q + 1] = interleave<2, true>(t[q], t[q + 2]);
                r[q + 2] = interleave<2, false>(t[q + 1], t[q + 3]);
                r[q + 3] = interleave<2, true>(t[q + 1], t[q + 3]);
            }
        } else {
            for (int i = 0; i < W; ++i) r[i] = t[i];
        }
        if constexpr (W > kHalf) {
            // Row j of the left half is row j of the first kHalf rows' low halves
            // joined with the next kHalf rows'.
            V u[W];
            for (int i = 0; i < kHalf; ++i) {
                u[i] = halves<false>(r[i], r[i + kHalf]);
                u[i + kHalf] = halves<true>(r[i], r[i + kHalf]);
            }
            for (int i = 0; i < W; ++i) r[i] = u[i];
        }
    }

private:
    template <std::size_t... I>
    static QUILLORN_INLINE V splat(T x, std::index_sequence<I...>) {
        const V v = {x};
        return __builtin_shufflevector(v, v, (0 * static_cast<int>(I))...);
    }
    template <std::size_t... I>
    static QUILLORN_INLINE V bitReversed(V v, std::index_sequence<I...>) {
        return __builtin_shufflevector(v, v, rev(static_cast<int>(I))...);
    }
    template <int Part, std::size_t... I>
    static QUILLORN_INLINE V pairsBitReversed(V a, V b, std::index_sequence<I...>) {
        return __builtin_shufflevector(a, b, (2 * rev(static_cast<int>(I)) + Part)...);
    }
    template <std::size_t... I>
    static QUILLORN_INLINE V reversedBitReversed(V v, std::index_sequence<I...>) {
        return __builtin_shufflevector(v, v, (W - 1 - rev(static_cast<int>(I)))...);
    }
    // Within each 128-bit half, chunks of B lanes from a and b alternate: the low
    // chunks (High false) or the high ones.
    static constexpr int interleaveIndex(int i, int chunk, bool high) {
        constexpr int half = static_cast<int>(16 / sizeof(T));
        const int base = (i / half) * half;       // start of this 128-bit half
        const int k = i - base;                   // lane within the half
        const int pair = k / (2 * chunk);          // which pair of chunks
        const bool fromB = ((k / chunk) & 1) != 0; // second chunk of the pair: from b
        const int source = base + (high ? half / 2 : 0) + pair * chunk + k % chunk;
        return fromB ? W + source : source;
    }
    template <int B, bool High, std::size_t... I>
    static QUILLORN_INLINE V interleave(V a, V b, std::index_sequence<I...>) {
        return __builtin_shufflevector(a, b, interleaveIndex(static_cast<int>(I), B, High)...);
    }
    template <int B, bool High>
    static QUILLORN_INLINE V interleave(V a, V b) {
        return interleave<B, High>(a, b, std::make_index_sequence<W>());
    }
    // The low 128-bit halves of a and b (High false), or the high ones.
    template <bool High, std::size_t... I>
    static QUILLORN_INLINE V halves(V a, V b, std::index_sequence<I...>) {
        return __builtin_shufflevector(
            a, b, (static_cast<int>(I) < W / 2 ? static_cast<int>(I) + (High ? W / 2 : 0)
                                                 : W + static_cast<int>(I) - W / 2 + (High ? W / 2 : 0))...);
    }
    template <bool High>
    static QUILLORN_INLINE V halves(V a, V b) {
        return halves<High>(a, b, std::make_index_sequence<W>());
    }
    template <std::size_t... I>
    static QUILLORN_INLINE V negatedButFirst(V v, V n, std::index_sequence<I...>) {
        return __builtin_shufflevector(v, n, (I == 0 ? 0 : W + static_cast<int>(I))...);
    }
    template <std::size_t... I>
    static QUILLORN_INLINE V zipLow(V a, V b, std::index_sequence<I...>) {
        return __builtin_shufflevector(a, b, ((I & 1) ? W + static_cast<int>(I / 2) : static_cast<int>(I / 2))...);
    }
    template <std::size_t... I>
    static QUILLORN_INLINE V zipHigh(V a, V b, std::index_sequence<I...>) {
        return __builtin_shufflevector(
            a, b, ((I & 1) ? W + W / 2 + static_cast<int>(I / 2) : W / 2 + static_cast<int>(I / 2))...);
    }
};

} // namespace quillorn::simd

