#include "dsp/biquad_coefficients.h"

#include "dsp/sample_rate.h"

namespace quillorn::dsp {

namespace {

constexpr BiquadCoefficients kPass{1.0, 0.0, 0.0, 0.0, 0.0};
constexpr BiquadCoefficients kSilent{0.0, 0.0, 0.0, 0.0, 0.0};

constexpr BiquadCoefficients gainOnly(double g) { return {g, 0.0, 0.0, 0.0, 0.0}; }

} // namespace

BiquadCoefficients passCoefficients(bool high, double f, double g) {
    if (f == 1.0) return high ? kSilent : kPass;
    if (f == 0.0) return high ? kPass : kSilent;
    const double w0 = dmath::kPi * f;
    const double s = dmath::sin(w0);
    const double c = dmath::cos(w0);
    const double alpha = s / (g + g);
    const double beta = high ? (1.0 + c) * 0.5 : (1.0 - c) * 0.5;
    const double inv = 1.0 / (1.0 + alpha);
    BiquadCoefficients k;
    k.b0 = beta * inv;
    k.b1 = (high ? -2.0 : 2.0) * beta * inv;
    k.b2 = beta * inv;
    k.a1 = -2.0 * c * inv;
    k.a2 = (1.0 - alpha) * inv;
    return k;
}

// Bandpass, peaking, notch and allpass share their limit cases and alpha.
BiquadCoefficients resonantCoefficients(int type, double f, double q, double A) {
    const double qq = q > 0.0 ? q : 0.0;
    if (f <= 0.0 || f >= 1.0) return type == Biquad::Bandpass ? kSilent : kPass;
    if (qq == 0.0) {
        switch (type) {
        case Biquad::Bandpass: return kPass;
        case Biquad::Peaking: return gainOnly(A * A);
        case Biquad::Notch: return kSilent;
        default: return gainOnly(-1.0); // allpass
        }
    }
    const double w0 = dmath::kPi * f;
    const double s = dmath::sin(w0);
    const double c = dmath::cos(w0);
    const double alpha = s / (qq + qq);
    BiquadCoefficients k;
    double a0 = 1.0 + alpha;
    switch (type) {
    case Biquad::Bandpass:
        k = {alpha, 0.0, -alpha, -2.0 * c, 1.0 - alpha};
        break;
    case Biquad::Peaking:
        a0 = 1.0 + alpha / A;
        k = {1.0 + alpha * A, -2.0 * c, 1.0 - alpha * A, -2.0 * c, 1.0 - alpha / A};
        break;
    case Biquad::Notch:
        k = {1.0, -2.0 * c, 1.0, -2.0 * c, 1.0 - alpha};
        break;
    default: // allpass
        k = {1.0 - alpha, -2.0 * c, 1.0 + alpha, -2.0 * c, 1.0 - alpha};
        break;
    }
    const double inv = 1.0 / a0;
    return {k.b0 * inv, k.b1 * inv, k.b2 * inv, k.a1 * inv, k.a2 * inv};
}

BiquadCoefficients shelfCoefficients(bool high, double f, double A) {
    if (f == 1.0) return high ? kPass : gainOnly(A * A);
    if (f == 0.0) return high ? gainOnly(A * A) : kPass;
    const double w0 = dmath::kPi * f;
    const double s = dmath::sin(w0);
    const double c = dmath::cos(w0);
    // The cookbook's shelf alpha, sin(w0)/2 * sqrt((A + 1/A)(1/S - 1) + 2), at shelf
    // slope S = 1: (1/S - 1) is 0, kept in the formula's form so it reads against
    // the cookbook; its product is 0 for every finite gain.
    const double alpha = std::sqrt(0.0 * (A + 1.0 / A) + 2.0) * (0.5 * s);
    const double sqrtA = std::sqrt(A);
    const double k2 = alpha * (sqrtA + sqrtA);
    const double P = A + 1.0;
    const double M = A - 1.0;
    double a0;
    BiquadCoefficients k;
    if (!high) {
        a0 = P + M * c + k2;
        k = {A * (P - M * c + k2), 2.0 * A * (M - P * c), A * (P - M * c - k2),
             -2.0 * (M + P * c), P + M * c - k2};
    } else {
        a0 = P - M * c + k2;
        k = {A * (P + M * c + k2), -2.0 * A * (M + P * c), A * (P + M * c - k2),
             2.0 * (M - P * c), P - M * c - k2};
    }
    const double inv = 1.0 / a0;
    return {k.b0 * inv, k.b1 * inv, k.b2 * inv, k.a1 * inv, k.a2 * inv};
}

void Biquad::set(int type, double frequency, double q, double gain, double sampleRate) {
    if (type < Lowpass || type > Allpass || !isUsableRate(sampleRate)) return;

    // Fraction of Nyquist; NaN reads as 0 Hz. Band-pass keeps fractions above 1 (it
    // is silent there).
    const double nf = frequency / (sampleRate * 0.5);
    const double f = type == Bandpass ? (nf > 0.0 ? nf : 0.0) : (nf > 0.0 ? (nf < 1.0 ? nf : 1.0) : 0.0);
    const double A = dmath::exp2((gain / 40.0) * dmath::kLog2Of10); // 10^(gain/40)

    BiquadCoefficients k;
    switch (type) {
    case Lowpass:
    case Highpass:
        // Resonance in dB: 10^(q/20).
        k = passCoefficients(type == Highpass, f, dmath::exp2((q / 20.0) * dmath::kLog2Of10));
        break;
    case Lowshelf:
    case Highshelf: k = shelfCoefficients(type == Highshelf, f, A); break;
    default: k = resonantCoefficients(type, f, q, A); break;
    }
    // A NaN q or gain, or one so large that the formulas overflow, names no filter:
    // non-finite coefficients would turn the state into NaN for good.
    if (isFinite(k)) setCoefficients(*this, k);
}

} // namespace quillorn::dsp
