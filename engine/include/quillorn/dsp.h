// The engine's DSP units.
//
// A unit is a plain record: stated defaults, no virtual functions, no owned
// memory. Setters run when a parameter changes; `process` runs on the audio thread
// and rewrites n frames of two float arrays in place, computing in double precision
// and storing each result back as float. n <= 0 does nothing. Nothing here locks,
// allocates or calls the system while processing.
#pragma once

#include "quillorn/dmath.h"

#include <array>
#include <complex>
#include <cstddef>
#include <span>
#include <type_traits>
#include <vector>

namespace quillorn::dsp {

// ===========================================================================
// Biquad: one second-order section in direct form I, with the Web Audio
// BiquadFilterNode coefficient formulas (audio-EQ-cookbook forms; frequency
// normalised to Nyquist; low-/high-pass Q in decibels; defined limits at 0 and at
// Nyquist).

struct Biquad {
    enum Type : int {
        Lowpass = 0,
        Highpass = 1,
        Bandpass = 2,
        Lowshelf = 3,
        Highshelf = 4,
        Peaking = 5,
        Notch = 6,
        Allpass = 7,
    };

    // Coefficients, already divided by a0. The defaults pass the input unchanged.
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    // State: the last two inputs and outputs, x1 and y1 the newer.
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;

    // Writes the five coefficients only, so a running filter can be retuned.
    // frequency in Hz; q linear, or in dB for lowpass and highpass; gain in dB
    // (shelves and peaking only). A type outside 0..7 changes nothing.
    void set(int type, double frequency, double q, double gain, double sampleRate);

    // One step for an input already widened to double; returns the (flushed) output.
    double step(double x) {
        const double y = (((b0 * x + b1 * x1) + b2 * x2) - a1 * y1) - a2 * y2;
        y2 = flushTiny(y1);
        y1 = flushTiny(y);
        x2 = x1;
        x1 = x;
        return y1;
    }
};

// N sections in series on each channel; fx.filter uses N = 1, fx.eq N = 4.
// Between stages the sample is stored back as float.
template <int N>
struct BiquadChainFx {
    static_assert(N >= 1);

    std::array<Biquad, N> left{};
    std::array<Biquad, N> right{};

    // The caller keeps stage within 0..N-1.
    void set(int stage, int type, double frequency, double q, double gain, double sampleRate) {
        left[stage].set(type, frequency, q, gain, sampleRate);
        right[stage].set(type, frequency, q, gain, sampleRate);
    }

    void process(float* L, float* R, int n) {
        if (n <= 0) return;
        std::array<Biquad, N> l = left;
        std::array<Biquad, N> r = right;
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < N; ++k) {
                L[i] = static_cast<float>(l[k].step(L[i]));
                R[i] = static_cast<float>(r[k].step(R[i]));
            }
        }
        left = l;
        right = r;
    }
};

// ===========================================================================
// Complex radix-2 FFT, in place, for power-of-two lengths. Complex products are
// the plain (pr - qs) + (ps + qr)i with no fused multiply-add (the build forbids
// contraction), so every build gives the same bits.

using Complex = std::complex<double>;

// Twiddles for every stage length s = 2, 4, ..., size: entry s/2 - 1 + j is
// e^(i 2 pi j / s), so one table of size - 1 entries serves every length up to
// size. Allocates; not for the audio thread.
std::vector<Complex> fftTwiddles(std::size_t size);

// The process-wide table for lengths up to 4096, built once on first use.
const std::vector<Complex>& sharedFftTwiddles();

// Unscaled inverse transform (positive exponent) with twiddles from a table made
// by fftTwiddles for at least x.size(). Lengths below 2 are left alone.
void inverseFft(std::span<Complex> x, std::span<const Complex> twiddles);

// The same transform with each twiddle computed on the spot (no table); gives the
// same bits as the table form.
void inverseFft(std::span<Complex> x);

// Unscaled forward transform (negative exponent), through the shared table:
// conjugate, inverse transform, conjugate. Lengths up to 4096.
void forwardFft(std::span<Complex> x);

// ===========================================================================

static_assert(std::is_trivially_copyable_v<Biquad> && std::is_standard_layout_v<Biquad>);
static_assert(std::is_trivially_copyable_v<BiquadChainFx<4>>);

} // namespace quillorn::dsp
