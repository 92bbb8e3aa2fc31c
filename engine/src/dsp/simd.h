// Short vectors for the FFTs and the convolver, written with the compiler's vector
// extensions: SSE2 natively (AVX where the processor has it, chosen at run time),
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

// 256-bit lanes for x86-64 processors with AVX, in functions compiled for it.
#if QUILLORN_SIMD && defined(__x86_64__)
#define QUILLORN_SIMD_AVX 1
#define QUILLORN_TARGET_AVX __attribute__((target("avx")))
#else
#define QUILLORN_SIMD_AVX 0
#endif

// Everything below is inlined into the function that runs it, so that one source
// compiles for each instruction set it is used with.
#define QUILLORN_INLINE inline __attribute__((always_inline))

namespace quillorn::simd {

// Lane widths a transform can run at.
enum class Width {
    Scalar,
    Bits128, // SSE2, WebAssembly SIMD
    Bits256, // AVX
};

// What this build and this processor offer, decided on first use.
inline Width available() {
    static const Width width = [] {
#if QUILLORN_SIMD_AVX
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx")) return Width::Bits256;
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
    static constexpr int kWidth = W;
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

    // Lane i of the result is lane rev(i) of v, rev reversing the lane number's bits.
    static constexpr int rev(int i) {
        int r = 0;
        for (int b = 0; b < kBits; ++b) r |= ((i >> b) & 1) << (kBits - 1 - b);
        return r;
    }
    static QUILLORN_INLINE V bitReversed(V v) { return bitReversed(v, std::make_index_sequence<W>()); }

    // Lanes in reverse order.
    static QUILLORN_INLINE V reversed(V v) { return reversed(v, std::make_index_sequence<W>()); }

    // Lane 0 of v, the other lanes of -v.
    static QUILLORN_INLINE V negatedButFirst(V v) { return negatedButFirst(v, -v, std::make_index_sequence<W>()); }

    // a0 b0 a1 b1 ... over the low halves of a and b, and over the high halves.
    static QUILLORN_INLINE V zipLow(V a, V b) { return zipLow(a, b, std::make_index_sequence<W>()); }
    static QUILLORN_INLINE V zipHigh(V a, V b) { return zipHigh(a, b, std::make_index_sequence<W>()); }

    // The even lanes of a then b, and the odd lanes: the inverse of the zips.
    static QUILLORN_INLINE void unzip(V a, V b, V& even, V& odd) {
        even = evens(a, b, std::make_index_sequence<W>());
        odd = odds(a, b, std::make_index_sequence<W>());
    }

    // W rows of W lanes: afterwards lane k of row j holds what lane j of row k held.
    static QUILLORN_INLINE void transpose(V* r) {
        if constexpr (W == 2) {
            const V a = zipLow(r[0], r[1]), b = zipHigh(r[0], r[1]);
            r[0] = a;
            r[1] = b;
        } else if constexpr (W == 4) {
            const V a0 = zipLow(r[0], r[2]), a1 = zipHigh(r[0], r[2]);
            const V a2 = zipLow(r[1], r[3]), a3 = zipHigh(r[1], r[3]);
            r[0] = zipLow(a0, a2);
            r[1] = zipHigh(a0, a2);
            r[2] = zipLow(a1, a3);
            r[3] = zipHigh(a1, a3);
        } else {
            const V a0 = zipLow(r[0], r[4]), a1 = zipHigh(r[0], r[4]);
            const V a2 = zipLow(r[1], r[5]), a3 = zipHigh(r[1], r[5]);
            const V a4 = zipLow(r[2], r[6]), a5 = zipHigh(r[2], r[6]);
            const V a6 = zipLow(r[3], r[7]), a7 = zipHigh(r[3], r[7]);
            const V b0 = zipLow(a0, a4), b1 = zipHigh(a0, a4), b2 = zipLow(a1, a5), b3 = zipHigh(a1, a5);
            const V b4 = zipLow(a2, a6), b5 = zipHigh(a2, a6), b6 = zipLow(a3, a7), b7 = zipHigh(a3, a7);
            r[0] = zipLow(b0, b4);
            r[1] = zipHigh(b0, b4);
            r[2] = zipLow(b1, b5);
            r[3] = zipHigh(b1, b5);
            r[4] = zipLow(b2, b6);
            r[5] = zipHigh(b2, b6);
            r[6] = zipLow(b3, b7);
            r[7] = zipHigh(b3, b7);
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
    template <std::size_t... I>
    static QUILLORN_INLINE V reversed(V v, std::index_sequence<I...>) {
        return __builtin_shufflevector(v, v, (W - 1 - static_cast<int>(I))...);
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
    template <std::size_t... I>
    static QUILLORN_INLINE V evens(V a, V b, std::index_sequence<I...>) {
        return __builtin_shufflevector(a, b, (2 * static_cast<int>(I))...);
    }
    template <std::size_t... I>
    static QUILLORN_INLINE V odds(V a, V b, std::index_sequence<I...>) {
        return __builtin_shufflevector(a, b, (2 * static_cast<int>(I) + 1)...);
    }
};

} // namespace quillorn::simd

