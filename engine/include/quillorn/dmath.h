// Deterministic maths for the engine.
//
// Every transcendental value the engine uses comes from here, so that every build
// (native, WebAssembly, any optimisation level) produces the same bits from the same
// patch. From the platform only correctly rounded or exact operations are taken:
// + - * / sqrt, floor, trunc, ldexp, frexp, lround, fmod.
//
// Nothing here allocates, reads a table or keeps state.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace quillorn {

// std::bit_cast for the engine: the C++ library of the WebAssembly toolchain
// (emscripten 3.1.6, libc++ 13) has no std::bit_cast; g++ and clang both have the
// builtin behind it.
template <typename To, typename From>
constexpr To bitCast(const From& v) noexcept {
    static_assert(sizeof(To) == sizeof(From));
    static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>);
    return __builtin_bit_cast(To, v);
}

namespace dmath {

// Named constants: the doubles nearest the named values.
inline constexpr double kInvLn2 = 1.4426950408889634;   // 1 / ln 2
inline constexpr double kLn2 = 0.6931471805599453;      // ln 2
inline constexpr double kLog2Of10 = 3.321928094887362;  // log2 10
inline constexpr double kLog10Of2 = 0.3010299956639812; // log10 2
inline constexpr double kSqrtHalf = 0.7071067811865476; // sqrt(1/2)
inline constexpr double kHalfPi = 1.5707963267948966;   // pi / 2
inline constexpr double kPi = 3.141592653589793;        // pi
inline constexpr double kTwoPi = 6.283185307179586;     // 2 pi

// ---------------------------------------------------------------------------
// Defined conversions from double to integers. A plain cast is undefined for NaN
// and out-of-range values, and native code and WebAssembly disagree on what it
// yields (or trap). These truncate toward zero, saturate out of range and map NaN
// to 0, so every build agrees and nothing traps.

inline int32_t truncToI32(double v) {
    if (v != v) return 0;
    if (v >= 2147483648.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483649.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

inline uint32_t truncToU32(double v) {
    if (!(v > -1.0)) return 0; // NaN, or truncates below zero
    if (v >= 4294967296.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

inline int64_t truncToI64(double v) {
    if (v != v) return 0;
    if (v >= 0x1p63) return std::numeric_limits<int64_t>::max();
    if (v <= -0x1p63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Rounds half away from zero (as lround), saturating out of range, NaN to 0. The
// whole part is split off first, so v - t is exact and 0.49999999999999994 stays 0.
inline int32_t roundToI32(double v) {
    if (v != v) return 0;
    double t = std::trunc(v);
    const double d = v - t;
    if (d >= 0.5) t += 1.0;
    else if (d <= -0.5) t -= 1.0;
    return truncToI32(t);
}

// ---------------------------------------------------------------------------
// Sine and cosine: one Cody-Waite step of reduction by pi/2 (fdlibm's two-part
// pi/2), then fdlibm's sine and cosine kernels, without its tail argument. Good to
// about 1 ulp for the phases and angles the engine passes (|x| up to ~1e5).

namespace detail {

// fdlibm k_sin.c
inline constexpr double kS1 = -1.66666666666666324348e-01;
inline constexpr double kS2 = 8.33333333332248946124e-03;
inline constexpr double kS3 = -1.98412698298579493134e-04;
inline constexpr double kS4 = 2.75573137070700676789e-06;
inline constexpr double kS5 = -2.50507602534068634195e-08;
inline constexpr double kS6 = 1.58969099521155010221e-10;
// fdlibm k_cos.c
inline constexpr double kC1 = 4.16666666666666019037e-02;
inline constexpr double kC2 = -1.38888888888741095749e-03;
inline constexpr double kC3 = 2.48015872894767294178e-05;
inline constexpr double kC4 = -2.75573143513906633035e-07;
inline constexpr double kC5 = 2.08757232129817482790e-09;
inline constexpr double kC6 = -1.13596475577881948265e-11;
// fdlibm invpio2, pio2_1, pio2_1t
inline constexpr double kInvPio2 = 0.6366197723675814;
inline constexpr double kPio2Hi = 1.5707963267341256;
inline constexpr double kPio2Lo = 6.077100506506192e-11;

struct Reduced {
    double r;     // x - n * pi/2, |r| <= ~pi/4
    unsigned q;   // n mod 4
};

inline Reduced reduceHalfPi(double x) {
    const double n = std::floor(x * kInvPio2 + 0.5);
    const double r = (x - n * kPio2Hi) - n * kPio2Lo;
    // Low two bits of n as a two's-complement integer: n = -1 gives 3.
    const auto q = static_cast<unsigned>(static_cast<uint64_t>(truncToI64(n)) & 3u);
    return {r, q};
}

inline double sinKernel(double r, double z) {
    double h = kS6;
    h = h * z + kS5;
    h = h * z + kS4;
    h = h * z + kS3;
    h = h * z + kS2;
    h = h * z + kS1;
    return h * (r * z) + r;
}

inline double cosKernel(double z) {
    double h = kC6;
    h = h * z + kC5;
    h = h * z + kC4;
    h = h * z + kC3;
    h = h * z + kC2;
    return (1.0 - 0.5 * z) + (h * z + kC1) * (z * z);
}

} // namespace detail

inline double sin(double x) {
    const detail::Reduced red = detail::reduceHalfPi(x);
    const double z = red.r * red.r;
    switch (red.q) {
    case 0: return detail::sinKernel(red.r, z);
    case 1: return detail::cosKernel(z);
    case 2: return -detail::sinKernel(red.r, z);
    default: return -detail::cosKernel(z);
    }
}

inline double cos(double x) {
    const detail::Reduced red = detail::reduceHalfPi(x);
    const double z = red.r * red.r;
    switch (red.q) {
    case 0: return detail::cosKernel(z);
    case 1: return -detail::sinKernel(red.r, z);
    case 2: return -detail::cosKernel(z);
    default: return detail::sinKernel(red.r, z);
    }
}

// ---------------------------------------------------------------------------
// 2^y: split y into a whole part n and |f| <= ln2/2, e^f by its Taylor series to
// the 13th term (error below 1 ulp on that interval), then scale by 2^n exactly.
// exp2 of a whole number is exact, down to the smallest subnormal.

inline double exp2(double y) {
    const double n = std::floor(y + 0.5);
    const double f = (y - n) * kLn2;
    double e = 1.0 / 6227020800.0; // 1/13!
    e = e * f + 1.0 / 479001600.0; // 1/12!
    e = e * f + 1.0 / 39916800.0;  // 1/11!
    e = e * f + 1.0 / 3628800.0;   // 1/10!
    e = e * f + 1.0 / 362880.0;    // 1/9!
    e = e * f + 1.0 / 40320.0;     // 1/8!
    e = e * f + 1.0 / 5040.0;      // 1/7!
    e = e * f + 1.0 / 720.0;       // 1/6!
    e = e * f + 1.0 / 120.0;       // 1/5!
    e = e * f + 1.0 / 24.0;        // 1/4!
    e = e * f + 1.0 / 6.0;         // 1/3!
    e = e * f + 0.5;
    e = e * f + 1.0;
    e = f * e + 1.0;
    // Beyond +-2100 the result is already 0 or infinity for any e in [0.7, 1.5);
    // clamping keeps the conversion defined (NaN and infinities included).
    const int k = n >= 2100.0 ? 2100 : (n > -2100.0 ? static_cast<int>(n) : -2100);
    // Where 2^k is a normal double, multiplying by it rounds exactly as ldexp does
    // (one correctly rounded result) and avoids the library call.
    if (k >= -1022 && k <= 1023)
        return e * bitCast<double>(static_cast<uint64_t>(k + 1023) << 52);
    return std::ldexp(e, k);
}

// log2 x for x > 0 (callers test first): mantissa folded into [sqrt(1/2), sqrt(2)),
// then ln m = 2 atanh t with t = (m - 1) / (m + 1), |t| < 0.172, by eleven odd terms.
// log2 of a power of two is exact.
inline double log2(double x) {
    int k = 0;
    double m = std::frexp(x, &k);
    if (m < kSqrtHalf) {
        m = m + m;
        k = k - 1;
    }
    const double t = (m - 1.0) / (m + 1.0);
    const double w = t * t;
    double s = 1.0 / 21.0;
    s = s * w + 1.0 / 19.0;
    s = s * w + 1.0 / 17.0;
    s = s * w + 1.0 / 15.0;
    s = s * w + 1.0 / 13.0;
    s = s * w + 1.0 / 11.0;
    s = s * w + 1.0 / 9.0;
    s = s * w + 1.0 / 7.0;
    s = s * w + 1.0 / 5.0;
    s = s * w + 1.0 / 3.0;
    s = s * w + 1.0;
    return ((t + t) * s) * kInvLn2 + k;
}

// a^b for a > 0; +0 for a <= 0 and NaN.
inline double pow(double a, double b) {
    if (!(a > 0.0)) return 0.0;
    return exp2(b * log2(a));
}

inline double exp10(double x) { return exp2(x * kLog2Of10); }

// Arcsine in [-pi/2, pi/2]: half-angle identity above 0.5, Newton on sin below.
inline double asin(double x) {
    if (x < 0.0) return -asin(-x);
    if (x >= 1.0) return kHalfPi;
    if (x > 0.5) return kHalfPi - 2.0 * asin(std::sqrt((1.0 - x) * 0.5));
    double y = (x * x * x) / 6.0 + x;
    for (int i = 0; i < 6; ++i) y = y - (sin(y) - x) / cos(y);
    return y;
}

} // namespace dmath

// ---------------------------------------------------------------------------
// PCG32 (XSH-RR): the one run-time random generator. 64-bit LCG state, odd
// increment selecting the stream.
struct Pcg32 {
    // What seed(0x853c49e6748fea9b, 0xda3e39cb94b95bdb) leaves: the reference
    // initialiser's default state and stream.
    uint64_t state = 0xea1b84321029ee21ull;
    uint64_t inc = 0xb47c73972972b7b7ull;

    void seed(uint64_t initState, uint64_t initSeq) {
        state = 0;
        inc = (initSeq << 1u) | 1u;
        nextU32();
        state += initState;
        nextU32();
    }

    uint32_t nextU32() {
        const uint64_t old = state;
        state = old * 0x5851f42d4c957f2dull + inc;
        const auto xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
        const auto rot = static_cast<uint32_t>(old >> 59u);
        return (xorshifted >> rot) | (xorshifted << ((0u - rot) & 31u));
    }

    // [0, 1) with 24 random bits.
    float nextFloat() { return static_cast<float>(nextU32() >> 8) * 0x1p-24f; }

    // [0, 1) with 32 random bits.
    double nextDouble() { return static_cast<double>(nextU32()) * 0x1p-32; }
};

namespace dsp {

// SplitMix64 finaliser: the k-th output of the stream starting at s is
// splitMix64(s + k * 0x9e3779b97f4a7c15). Its unit value is (z >> 11) * 2^-53.
inline constexpr uint64_t splitMix64(uint64_t z) {
    z = z ^ (z >> 30);
    z = z * 0xbf58476d1ce4e5b9ull;
    z = z ^ (z >> 27);
    z = z * 0x94d049bb133111ebull;
    z = z ^ (z >> 31);
    return z;
}

// Equal-power wet/dry gains. Each gain is exactly 0 within 0.001 of its end, so
// the extremes are exact bypasses.
struct MixGains {
    double dry = 1.0;
    double wet = 0.0;
};

inline MixGains equalPowerMix(double mix) {
    const double m = mix < 0.0 ? 0.0 : (mix > 1.0 ? 1.0 : mix);
    MixGains g;
    g.wet = std::fabs(m) < 0.001 ? 0.0 : dmath::sin((dmath::kPi * m) * 0.5);
    g.dry = std::fabs(1.0 - m) < 0.001 ? 0.0 : dmath::sin(((1.0 - m) * dmath::kPi) * 0.5);
    return g;
}

// Recursive values below 1e-30 are stored as 0, so decaying feedback settles at
// exact zero instead of crawling through subnormals. NaN passes unchanged.
inline constexpr double kFlushThreshold = 1e-30;

inline double flushTiny(double v) { return std::fabs(v) < kFlushThreshold ? 0.0 : v; }
inline float flushTiny(float v) { return std::fabs(v) < 1e-30f ? 0.0f : v; }

} // namespace dsp

} // namespace quillorn
