// The biquad coefficient formulas, shared by Biquad::set and by the units that
// retune their sections every frame (phaser, auto-wah) without going through the
// decibel conversions of set.
#pragma once

#include "quillorn/dsp.h"

#include <cmath>

namespace quillorn::dsp {

// Five coefficients, already divided by a0. The defaults pass the input unchanged.
struct BiquadCoefficients {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

// Low-pass (high = false) or high-pass; f is the frequency as a fraction of
// Nyquist, clamped to [0, 1]; g the linear resonance (10^(q/20) for q in dB).
BiquadCoefficients passCoefficients(bool high, double f, double g);

// Band-pass, peaking, notch or all-pass; f as a fraction of Nyquist (clamped to
// [0, 1] except for band-pass, which is only kept above 0); q linear;
// A = 10^(gain/40), used by peaking only.
BiquadCoefficients resonantCoefficients(int type, double f, double q, double A);

// Low or high shelf with slope 1; f clamped to [0, 1]; A = 10^(gain/40).
BiquadCoefficients shelfCoefficients(bool high, double f, double A);

inline void setCoefficients(Biquad& b, const BiquadCoefficients& k) {
    b.b0 = k.b0;
    b.b1 = k.b1;
    b.b2 = k.b2;
    b.a1 = k.a1;
    b.a2 = k.a2;
}

inline BiquadCoefficients coefficientsOf(const Biquad& b) { return {b.b0, b.b1, b.b2, b.a1, b.a2}; }

// Frequency in Hz as a fraction of Nyquist, clamped to [0, 1]; NaN reads as 0 (the
// 0 Hz limit case), so a bad sweep value never reaches a filter's state.
inline double nyquistFraction(double frequency, double sampleRate) {
    const double f = frequency / (sampleRate * 0.5);
    return f > 0.0 ? (f < 1.0 ? f : 1.0) : 0.0;
}

inline bool isFinite(const BiquadCoefficients& k) {
    return std::isfinite(k.b0) && std::isfinite(k.b1) && std::isfinite(k.b2) && std::isfinite(k.a1) &&
           std::isfinite(k.a2);
}

} // namespace quillorn::dsp
