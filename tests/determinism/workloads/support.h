// Shared helpers of the workload files: argument sweeps and the banks that several
// groups read.
#pragma once

#include "determinism/harness.h"

#include "quillorn/dsp.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace quillorn::determinism {

// f(x) for steps + 1 evenly spaced x from lo to hi.
template <typename F>
void forEach(double lo, double hi, int steps, F f) {
    for (int i = 0; i <= steps; ++i) f(lo + ((hi - lo) * static_cast<double>(i)) / static_cast<double>(steps));
}

// Hashes f(x) over the same points.
template <typename F>
void sweep(Hasher& h, double lo, double hi, int steps, F f) {
    forEach(lo, hi, steps, [&](double x) { h.add(f(x)); });
}

// f(x) for x = (1 + j / 2^bits) * 2^k, k from kLo to kHi, every j: positive normal
// arguments spread evenly over every binade.
template <typename F>
void binadeSweep(Hasher& h, int kLo, int kHi, int bits, F f) {
    for (int k = kLo; k <= kHi; ++k)
        for (int j = 0; j < (1 << bits); ++j) h.add(f(std::ldexp(1.0 + std::ldexp(j, -bits), k)));
}

inline double nextUp(double v) { return bitCast<double>(bitCast<uint64_t>(v) + 1); }
inline double nextDown(double v) { return bitCast<double>(bitCast<uint64_t>(v) - 1); }
inline float nextUp(float v) { return bitCast<float>(bitCast<uint32_t>(v) + 1); }
inline float nextDown(float v) { return bitCast<float>(bitCast<uint32_t>(v) - 1); }

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// Banks are slow to build; each is built once and shared by the workloads that read it.
inline const dsp::WavetableBank& bankAt(double sampleRate) {
    static const dsp::WavetableBank b22k(22050.0), b48k(48000.0), b96k(96000.0);
    return sampleRate <= 24000.0 ? b22k : (sampleRate <= 88200.0 ? b48k : b96k);
}

} // namespace quillorn::determinism
