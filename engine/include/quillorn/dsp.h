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
#include <cstdint>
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
// Band-limited wavetables: square, triangle and sawtooth as single-cycle tables,
// three ranges per octave with fewer partials in each higher range, after the Web
// Audio PeriodicWave. Tone voices and low-frequency oscillators read them.

enum class Waveform : uint8_t {
    Sine = 0, // computed, never looked up
    Square = 1,
    Triangle = 2,
    Sawtooth = 3, // also read for any other value
};

// Built once per top-level engine for its sample rate, then shared read-only.
// Building allocates; lookup and table do not.
struct WavetableBank {
    // The two tables to crossfade for one frequency.
    struct Lookup {
        std::span<const float> lower; // range l (more partials)
        std::span<const float> upper; // range l + 1, or l again at the last range
        double fraction = 0.0;        // crossfade from lower (0) toward upper (1)
    };

    explicit WavetableBank(double sampleRate);

    // Ranges rise by one every third of an octave above lowestFrequency; each
    // range's partials stay below Nyquist for every frequency that reads it. A
    // negative frequency reads as its magnitude; 0 and NaN read range 0; an
    // infinite one reads the last range (silent).
    Lookup lookup(Waveform waveform, double frequency) const;

    // One table: row 0 square, 1 triangle, 2 sawtooth; the caller keeps row < 3
    // and range < ranges.
    std::span<const float> table(uint32_t row, uint32_t range) const;

    double sampleRate = 0.0;       // Hz
    uint32_t size = 0;             // samples per table: 2048, 4096 or 16384
    uint32_t ranges = 0;           // tables per waveform: 3 * log2(size)
    double lowestFrequency = 0.0;  // sampleRate / size, Hz: one table per cycle
    std::vector<float> data;       // 3 rows * ranges * size; table (r, j) at (r * ranges + j) * size
};

// Low-frequency oscillator. The owner writes the fields; next steps one frame.
struct Lfo {
    double frequency = 1.0;      // Hz
    double phaseOffset = 0.0;    // cycles, subtracted from the phase
    double min = 0.0;            // output at the bottom of the wave
    double max = 1.0;            // output at the top of the wave
    double sampleRate = 48000.0; // Hz
    double phase = 0.0;          // cycles, kept in [0, 1)
    Waveform waveform = Waveform::Sine;

    // The value at the current phase mapped onto [min, max]; then advances one
    // frame. Table waveforms read the bank's lower table without crossfade.
    double next(const WavetableBank& bank);
};

// One tone voice. The owner retunes it by writing bank, frequency, size (the
// bank's), increment (size * frequency / sampleRate) and, for a table waveform,
// lookup = bank->lookup(waveform, frequency); the phase runs on unchanged.
struct Oscillator {
    const WavetableBank* bank = nullptr; // null: a sine
    WavetableBank::Lookup lookup{};      // tables of size samples each
    uint32_t size = 4096;                // table length, also the sine's phase period
    double phase = 0.0;                  // samples, kept in [0, size)
    double increment = 0.0;              // samples per frame
    double frequency = 0.0;              // Hz
    Waveform waveform = Waveform::Triangle;

    // The sample at the current phase; then advances one frame.
    double next();
};

// ===========================================================================

static_assert(std::is_trivially_copyable_v<Biquad> && std::is_standard_layout_v<Biquad>);
static_assert(std::is_trivially_copyable_v<BiquadChainFx<4>>);
static_assert(std::is_trivially_copyable_v<Lfo> && std::is_standard_layout_v<Lfo>);
static_assert(std::is_trivially_copyable_v<Oscillator>);

} // namespace quillorn::dsp
