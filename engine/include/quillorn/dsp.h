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
#include <string_view>
#include <type_traits>
#include <vector>

namespace quillorn::dsp {

// Rates and frequencies: a sample rate that is not a positive finite number
// changes nothing that depends on it (each setter keeps the rate it had). Filters
// read a frequency that is not a number as 0 Hz and one beyond Nyquist as Nyquist;
// oscillators hold their phase when a frequency or rate gives no finite step. So
// one bad value never leaves NaN in a unit's state, and the next good setting works
// from wherever the unit is.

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
    // (shelves and peaking only). A type outside 0..7, a sample rate that is not a
    // positive finite number, or settings whose coefficients would not be finite
    // (a NaN q or gain, for instance) change nothing.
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

    // Retunes one stage on both channels; a stage outside 0..N-1 changes nothing.
    void set(int stage, int type, double frequency, double q, double gain, double sampleRate) {
        if (stage < 0 || stage >= N) return;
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

// Unscaled inverse transform (positive exponent) with twiddles from a table made
// by fftTwiddles for at least x.size(). Lengths below 2, lengths that are not a
// power of two and tables too short for x are left alone (x untouched).
void inverseFft(std::span<Complex> x, std::span<const Complex> twiddles);

// The same transform with each twiddle computed on the spot (no table); gives the
// same bits as the table form. Lengths below 2 or not a power of two are left alone.
void inverseFft(std::span<Complex> x);

// Unscaled forward transform (negative exponent), through a process-wide table:
// conjugate, inverse transform, conjugate. Power-of-two lengths up to 4096; any
// other length is left alone.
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

    // One table: row 0 square, 1 triangle, 2 sawtooth. A row from 3 up or a range
    // from `ranges` up names no table: the span is empty.
    std::span<const float> table(uint32_t row, uint32_t range) const;

    double sampleRate = 0.0;       // Hz
    uint32_t size = 0;             // samples per table: 2048, 4096 or 16384
    uint32_t ranges = 0;           // tables per waveform: 3 * log2(size)
    double lowestFrequency = 0.0;  // sampleRate / size, Hz: one table per cycle
    std::vector<float> data;       // 3 rows * ranges * size; table (r, j) at (r * ranges + j) * size
};

// Low-frequency oscillator. The owner writes the fields; next steps one frame. A
// step that is not a finite number (a NaN or infinite frequency, a sample rate of
// 0) holds the phase where it is; a phase or offset that is not finite reads as 0.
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
// lookup = bank->lookup(waveform, frequency); the phase runs on unchanged. A
// lookup whose two tables do not hold `size` samples each is not read: the voice
// plays the sine instead, and a size of 0 plays silence. A phase outside [0, size]
// is wrapped into it first (NaN and infinities read as 0), and an increment that is
// not finite holds the phase.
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
// Morphing wavetables: nine synthetic timbres, each 64 frames along a morph
// position from 0 to 1, each frame in ten band-limited levels keeping harmonics
// 1 to 512 >> level. The contents do not depend on the sample rate.

struct TableBank {
    static constexpr int kTables = 9;
    static constexpr int kFrames = 64;
    static constexpr int kLevels = 10;

    // Level choice for a table frequency: the level whose highest harmonic stays
    // below Nyquist, and the fade toward the next sparser level.
    struct Bands {
        uint32_t level = 0;    // 0 to 9
        double fraction = 0.0; // toward level + 1
    };

    // Two adjacent frames (A and B = A + 1) at two adjacent levels (B = A + 1,
    // except at level 9 where both are 9).
    struct Cell {
        const float* frameALevelA = nullptr;
        const float* frameBLevelA = nullptr;
        const float* frameALevelB = nullptr;
        const float* frameBLevelB = nullptr;
        uint32_t sizeA = 0;          // samples at level A
        uint32_t sizeB = 0;          // samples at level B
        double frameFraction = 0.0;  // from frame A toward frame B
        double levelFraction = 0.0;  // from level A toward level B
    };

    // Samples per level and each level's start within a frame.
    static constexpr std::array<uint32_t, kLevels> sizes = {2048, 1024, 512, 256, 128, 64, 64, 64, 64, 64};
    static constexpr std::array<uint32_t, kLevels> offsets = {0, 2048, 3072, 3584, 3840, 3968, 4032, 4096, 4160, 4224};
    static constexpr uint32_t stride = 4288; // floats per frame

    // Builds all 576 frames (about 9.9 MB). Allocates; not for the audio thread.
    explicit TableBank(double sampleRate);

    // Display names of the tables, by table number.
    static const std::array<std::string_view, kTables>& names();
    // Cycles of the played pitch in one table cycle; i is clamped to 0..8.
    static int32_t period(int32_t i);

    // Bands for a table frequency in Hz; 0, negative and NaN give level 0.
    Bands bands(double frequency) const;
    // The cell at a morph position; table clamped to 0..8, position to [0, 1]
    // (NaN reads as 0).
    Cell read(int32_t table, double position, Bands bands) const;

    // n floats of the waveform at a morph position, for the interface: the full
    // curves of the two frames around the position, each scaled to a peak of 1,
    // mixed, and read across the first zoom (0 to 1) of the cycle. Allocates.
    static std::vector<float> picture(int32_t table, double position, int32_t n, double zoom);

    double nyquist = 0.0;    // Hz
    std::vector<float> data; // 9 tables * 64 frames * stride; frame f of table t at (t * 64 + f) * stride
};

// One wavetable voice. The owner writes table, targetPosition and smoothing, and
// on a fresh block sets position to the target; setFrequency binds the bank. A
// phase outside [0, 1) is wrapped into it first (NaN and infinities read as 0), and
// a step that is not finite holds the phase.
struct TableOscillator {
    const TableBank* bank = nullptr; // null: outputs 0
    int32_t table = 0;               // clamped to 0..8 where read
    double phase = 0.0;              // position in the table cycle, [0, 1)
    double increment = 0.0;          // tableFrequency / sampleRate
    double tableFrequency = 0.0;     // Hz: |frequency| / period of the table
    double sampleRate = 48000.0;     // Hz
    double position = 0.0;           // current morph position, follows targetPosition
    double targetPosition = 0.0;     // morph position set by the block, 0 to 1
    double smoothing = 1.0;          // fraction of the remaining distance covered per sample
    TableBank::Bands bands{};        // level choice for tableFrequency

    // rate in Hz; one that is not a positive finite number keeps the rate it had.
    void setFrequency(double frequency, const TableBank* tableBank, double rate);

    // The next sample with a pitch offset in cents (0: the tuned pitch).
    double next(double cents);

    // The sample at the current phase with the given levels; then advances the
    // phase by inc (cycles) and the morph position by one step.
    double sample(TableBank::Bands b, double inc);
};

// ===========================================================================
// DelayLine: a view of a float ring that an engine pool lends to a unit; the unit
// never owns or frees it. The length is a power of two, so an index wraps with
// `mask`; `position` counts writes and its low bits are the write index.

struct DelayLine {
    float* data = nullptr;  // null while unbound
    uint64_t length = 0;    // floats in the ring; 0 while unbound
    uint32_t mask = 0;      // length - 1
    uint32_t position = 0;  // write counter

    // Lends `ringLength` floats (a power of two) at `ring`: clears them and starts
    // writing at index 0. A null ring, or a length that is not a power of two up to
    // 2^32, leaves the line unbound and the memory untouched.
    void bind(float* ring, uint64_t ringLength);
    void unbind() { *this = DelayLine{}; }
    bool bound() const { return data != nullptr && length != 0; }

    // A delay in samples as the readers take it: below 1 sample reads 1 sample
    // back, otherwise at most mask - 1 (so the oldest slots are never read while
    // they are rewritten). NaN reads as the longest delay.
    double clampDelay(double d) const {
        const double longest = static_cast<double>(mask) - 1.0;
        if (d < 1.0) return 1.0;
        return d < longest ? d : longest;
    }

    // Linear read at ring position p >= 0 (the whole part wraps with mask): the two
    // neighbours' difference is taken in single precision, the result is a float.
    // Results below 1e-30 read as 0, like the writes: a read a tiny fraction away
    // from a zero neighbour could otherwise be subnormal, which a flush-to-zero
    // thread turns into 0.
    float readAt(double p) const {
        const auto i = static_cast<uint64_t>(dmath::truncToI64(p));
        const double fr = p - static_cast<double>(i);
        const float a = data[i & mask];
        const float b = data[(i + 1) & mask];
        return flushTiny(static_cast<float>(a + (b - a) * fr));
    }

    // Reads dd samples behind the write counter `at` (dd >= -1): one ring length
    // is added so the position stays positive.
    float readBehind(uint32_t at, double dd) const {
        return readAt((static_cast<double>(at) - dd) + (static_cast<double>(mask) + 1.0));
    }
};

// The effect networks these units reproduce close every feedback loop through one
// 128-frame render quantum, so each loop carries a ring of that many frames.
inline constexpr uint32_t kFeedbackRingLength = 128;
inline constexpr uint32_t kFeedbackRingMask = kFeedbackRingLength - 1;
using FeedbackRing = std::array<float, kFeedbackRingLength>;

// ===========================================================================
// Waveshapers. Both read a virtual transfer curve over [-1, 1] with linear
// interpolation between its points; the points are computed on the spot instead
// of stored, which costs two curve evaluations per sample and no table.

// fx.bit-crusher: a staircase curve of 65,536 points quantising to `step`.
struct BitCrusherFx {
    // The step is used within these, 1 to 32 bits: a coarser step crushes beyond
    // full scale, a finer one (towards 0) leaves the curve's arithmetic.
    static constexpr double kMaxStep = 1.0;
    static constexpr double kMinStep = 0x1p-31;

    double step = 1.0 / 64.0; // quantisation step
    double dry = 0.0;
    double wet = 1.0;

    // bits may be fractional; whole bit counts give exact powers of two.
    void set(double bits, double mix);
    void process(float* L, float* R, int n) const;
};

// fx.distortion: a soft-clipping curve of 4096 points, amount `k` (drive * 100).
// Its fields are written directly; there is no setter.
struct DistortionFx {
    // k is used within 0 to kMaxAmount: a negative amount divides by zero inside
    // the curve, and past this the curve no longer changes (but its arithmetic
    // overflows on the way to infinity).
    static constexpr double kMaxAmount = 1e5;

    double k = 65.0;
    double dry = 0.0;
    double wet = 1.0;

    void process(float* L, float* R, int n) const;
};

// ===========================================================================
// fx.phaser: ten all-pass sections per channel, all at one frequency that a sine
// Lfo sweeps from baseFrequency up by `octaves` (the right channel half a cycle
// behind the left).

struct PhaserFx {
    // The sweep never goes below this, Hz, but to 0 Hz itself (where the sections
    // pass the signal): just above 0 Hz they ring at thousands of times full scale
    // as the sweep moves.
    static constexpr double kMinFrequency = 10.0;

    std::array<Biquad, 10> left{};
    std::array<Biquad, 10> right{};
    Lfo lfoLeft{};  // all-pass frequency, Hz
    Lfo lfoRight{}; // all-pass frequency, Hz
    double dry = 0.0;
    double wet = 1.0;
    double q = 1.0; // of every section
    double sampleRate = 48000.0;

    // rate in Hz, baseFrequency in Hz. reset (a fresh block) restarts the sweep's
    // shape and phase offsets; the phases themselves run on.
    void configure(double rate, double octaves, double baseFrequency, double mix, double sr, bool reset);
    void process(float* L, float* R, int n, const WavetableBank& bank);
};

// ===========================================================================
// fx.chorus: two Lfo-swept delay lines. The right input (plus feedback from the
// left output, 129 frames late through the 128-frame ring) runs through the right
// line; the right output feeds the left line. Each output is its line's input plus
// the delayed read. configure sets it as a block does; without lines 0 and 1 the
// audio passes untouched.

struct ChorusFx {
    // The feedback is used up to this magnitude: the two lines feed each other, so
    // the loop grows without end from 0.5 on.
    static constexpr double kMaxFeedback = 0.496;

    std::array<DelayLine, 4> lines{}; // 0 left, 1 right; 2 and 3 unused
    FeedbackRing ring{};
    uint32_t ringIndex = 0;
    Lfo lfoLeft{};  // delay, s
    Lfo lfoRight{}; // delay, s
    double dry = 0.0;
    double wet = 1.0;
    double feedback = 0.4;
    double sampleRate = 48000.0;
    float ringOut = 0.0f; // what the ring gave up in the previous frame

    // rate in Hz; the delay sweeps depth * delayMs either side of delayMs (ms, never
    // below 0); fully wet. reset (a fresh block) restarts the sweep's shape and phase
    // offsets; the phases themselves run on.
    void configure(double rate, double delayMs, double depth, double feedbackGain, double sr, bool reset);
    void process(float* L, float* R, int n, const WavetableBank& bank);
};

// ===========================================================================
// fx.stereo-delay: a ping-pong delay. The right input is delayed twice (pre-delay
// line 2, then line 1), the left once (line 0); the right output feeds the left
// line directly and the left output feeds the right line through the 128-frame
// ring. Without all three lines the audio passes untouched.

struct PingPongFx {
    // The feedback is used up to this magnitude, so that every echo is quieter than
    // the one before.
    static constexpr double kMaxFeedback = 0.95;

    std::array<DelayLine, 3> lines{}; // 0 left, 1 right, 2 right pre-delay
    FeedbackRing ring{};
    uint32_t ringIndex = 0;
    double dry = 0.0;
    double wet = 1.0;
    double feedback = 0.4;
    double delay = 0.25;       // s, gliding toward targetDelay
    double targetDelay = 0.25; // s
    double smoothing = 0.0;    // fraction of the way to the target per frame
    double sampleRate = 48000.0;

    // delaySeconds in s; without reset the delay glides there with a 50 ms time
    // constant, with reset it jumps.
    void configure(double delaySeconds, double feedbackGain, double mix, double rate, bool reset);
    void process(float* L, float* R, int n);
};

// ===========================================================================
// fx.reverb: Freeverb with biquad low-passes damping the combs and biquad
// all-passes diffusing their sum. Eight combs (0-3 left, 4-7 right) recirculate
// through their low-pass and a 128-frame ring. Without all eight lines the audio
// passes untouched.

struct FreeverbFx {
    // Comb delays in s: Freeverb's tunings in samples at 44.1 kHz.
    static constexpr std::array<double, 8> kTunings = {
        1557.0 / 44100.0, 1617.0 / 44100.0, 1491.0 / 44100.0, 1422.0 / 44100.0,
        1277.0 / 44100.0, 1356.0 / 44100.0, 1188.0 / 44100.0, 1116.0 / 44100.0,
    };
    // All-pass centres in Hz, sections 0 to 3.
    static constexpr std::array<double, 4> kAllpassFrequencies = {225.0, 556.0, 441.0, 341.0};
    // The damping low-pass (Q 1) peaks at 2/sqrt(3) near its cutoff, whatever the
    // cutoff, so a comb loop is stable only while the feedback stays below sqrt(3)/2.
    // Larger room sizes (and negative ones past its mirror) play at this bound: the
    // longest tail, instead of a reverb that grows until it overflows.
    static constexpr double kMaxStableFeedback = 0.866;

    struct CombRing {
        FeedbackRing ring{};
        uint32_t ringIndex = 0;
    };

    std::array<DelayLine, 8> lines{};
    std::array<Biquad, 8> damping{}; // one low-pass per comb
    std::array<CombRing, 8> rings{};
    std::array<Biquad, 4> allpassLeft{};
    std::array<Biquad, 4> allpassRight{};
    double dry = 0.0;
    double wet = 1.0;
    double roomSize = 0.5; // comb feedback gain, used within ±kMaxStableFeedback
    double sampleRate = 48000.0;

    // Gains and all-passes; filter states, rings and lines carry on.
    void configure(double mix, double rate);
    // 0..1 maps to a damping cutoff of 100..8000 Hz (square-root law). Uses the
    // sample rate that configure stored.
    void setDampening(double dampening);
    void process(float* L, float* R, int n);
};

// ===========================================================================
// fx.auto-wah: an envelope follower (rectifier and a low-pass whose frequency
// switches between the attack and release rates) sweeps three resonant low-passes
// and a +30 dB peak between minFrequency and maxFrequency on a square-root law.

struct AutoWahFx {
    // The sweep never goes below this, Hz: towards 0 Hz its resonant sections ring
    // far above full scale as the sweep moves.
    static constexpr double kMinFrequency = 10.0;

    Biquad followerLeft{};
    Biquad followerRight{};
    FeedbackRing ringLeft{}; // follower outputs, 128 frames back
    uint32_t ringLeftIndex = 0;
    FeedbackRing ringRight{};
    uint32_t ringRightIndex = 0;
    std::array<Biquad, 3> lowpassLeft{};
    std::array<Biquad, 3> lowpassRight{};
    Biquad peakLeft{};
    Biquad peakRight{};
    double dry = 0.0;
    double wet = 1.0;
    double attackRate = 1.0;  // Hz
    double releaseRate = 1.0; // Hz
    double minFrequency = 100.0;
    double maxFrequency = 3200.0;
    double inputBoost = 1.0; // gain before the follower
    double sampleRate = 48000.0;

    // octaves of sweep above baseFrequency (Hz), capped at Nyquist; attack and
    // release in s.
    void configure(double octaves, double baseFrequency, double mix, double attack, double release,
                   double rate);
    void process(float* L, float* R, int n);
};

// ===========================================================================
// fx.chomp: a peaking filter that jumps to a random centre in 100..10100 Hz every
// `interval` frames, on 128-frame boundaries. Its fields are written directly.

struct ChompFx {
    Biquad left{};
    Biquad right{};
    Pcg32 rng{};
    double centre = 88.0; // Hz
    double q = 0.6;
    double gain = 15.0; // dB
    double sampleRate = 48000.0;
    int64_t counter = 0;    // frames since the schedule started
    int64_t nextJump = 0;   // counter value from which the next jump may happen
    int64_t interval = 624; // frames between jumps

    void process(float* L, float* R, int n);
};

// ===========================================================================
// fx.pitch-shifter: two readers sweep their delay across a 0.1 s window on
// sawtooth Lfo half a cycle apart, and an equal-power crossfade on a triangle Lfo
// hands over from the one about to wrap to the other. Lines 0 and 2 hold the left
// input, 1 and 3 the right; without all four the audio passes untouched.

struct PitchShiftFx {
    std::array<DelayLine, 4> lines{};
    Lfo lfoA{};    // delay of reader A, s
    Lfo lfoB{};    // delay of reader B, s
    Lfo lfoFade{}; // crossfade position, 0 (A) .. 1 (B)
    double dry = 0.0;
    double wet = 1.0;
    double sampleRate = 48000.0;

    // Sweep rate in Hz for a shift in semitones (negative shifts sweep the window
    // the other way).
    static double rateFor(double semitones);

    // reset (a fresh block) restarts the waveforms, phase offsets and the fade
    // range; the phases themselves run on.
    void configure(double semitones, double mix, double sr, bool reset);
    void process(float* L, float* R, int n, const WavetableBank& bank);
};

// ===========================================================================
// Single-precision FFT for the partitioned convolution. Its twiddles come from
// dmath and are rounded to float once, so every build convolves with the same bits.

// Radix-2 transforms in place on split real and imaginary arrays, unscaled, for
// power-of-two sizes from 2 to 2048; any other size leaves the arrays untouched.
// Forward takes the negative exponent.
void forwardFftFloat(float* re, float* im, int size);
void inverseFftFloat(float* re, float* im, int size);

// ===========================================================================
// Zero-latency partitioned convolution. Taps 0..127 run directly in the time
// domain; taps 128..1023 as seven 128-tap partitions through 256-point FFTs, one
// 128-frame block late; every further 1024 taps as one partition of a 2048-point
// FFT, one 1024-frame block late, its multiply-adds spread over the eight 128-frame
// steps of the block. Transforms and sums are single precision.
//
// Both records own their buffers (up to a few MB for a 2.5 s impulse), so unlike
// the other units they are moved, never copied; a moved-from record is empty, as
// if never reserved. Sizing them (`reserve`) allocates and belongs to set-up;
// `build` and `process` allocate nothing.

// A prepared impulse: resampled, level-normalised, split into partitions and
// transformed. Index [0] is the left channel, [1] the right.
struct ConvolutionKernel {
    static constexpr int kHeadTaps = 128;
    static constexpr int kMidParts = 7;      // partitions of 128 taps: taps 128..1023
    static constexpr int kMidBins = 129;     // bins 0..128 of a 256-point transform
    static constexpr int kTailSize = 1024;   // taps per tail partition
    static constexpr int kTailBins = 1025;   // bins 0..1024 of a 2048-point transform

    int length = 0;       // frames of the prepared impulse; 0 = empty kernel
    int capacity = 0;     // frames it can hold: max(reserved frames, 1024); 0 = never reserved
    int tailParts = 0;    // 1024-tap partitions built beyond the first 1024 taps
    int tailCapacity = 0; // (capacity - 1) >> 10: partitions reserved
    std::array<std::vector<float>, 2> impulse;    // resampled, scaled taps; 0 beyond length
    std::array<std::vector<float>, 2> head;       // taps 0..127
    std::array<std::vector<float>, 2> midRe, midIm;   // 7 spectra of 129 bins
    std::array<std::vector<float>, 2> tailRe, tailIm; // tailCapacity spectra of 1025 bins
    std::vector<float> fftRe, fftIm;                  // transform scratch, 2048 each

    ConvolutionKernel() = default;
    ConvolutionKernel(ConvolutionKernel&& other) noexcept;
    ConvolutionKernel& operator=(ConvolutionKernel&& other) noexcept;
    ConvolutionKernel(const ConvolutionKernel&) = delete;
    ConvolutionKernel& operator=(const ConvolutionKernel&) = delete;
    void swap(ConvolutionKernel& other) noexcept;

    // Sizes every buffer for an impulse of up to max(frames, 1024) frames and
    // leaves the kernel empty. Allocates.
    void reserve(int frames);

    // Prepares the kernel from an impulse of `frames` frames recorded at srcRate,
    // for a convolution running at dstRate (Hz); right may be null (mono, both
    // channels take left). Resamples linearly, cuts at capacity, and scales it to
    // an RMS of -58 dB times 44100 / dstRate. Leaves the kernel empty when there is
    // nothing to build. Does not allocate.
    void build(const float* left, const float* right, unsigned frames, double srcRate, double dstRate);
};

struct Convolver {
    static constexpr int kBlock = 128;      // frames per mid step
    static constexpr int kTailBlock = 1024; // frames per tail step

    struct Channel {
        std::vector<float> midIn;          // 256: previous and current 128-frame block of input
        std::vector<float> midOut;         // 128: mid partitions' output for the current block
        std::vector<float> midRe, midIm;   // 7 x 129: delay line of input spectra
        std::vector<float> tailIn;         // 2048: previous and current 1024-frame block
        std::vector<float> tailOut;        // 1024: tail partitions' output for the current block
        std::vector<float> tailRe, tailIm; // capacity x 1025: delay line of input spectra
        std::vector<float> accRe, accIm;   // 1025: accumulated product for the next tail output
    };

    std::array<Channel, 2> channel;
    int blockPos = 0; // frame within the current 128-frame block
    int tailPos = 0;  // frame within the current 1024-frame block
    int midRing = 0;  // mid delay-line slot written next, 0..6
    int tailRing = 0; // tail delay-line slot written next, 0..capacity - 1
    int capacity = 0; // tail partitions it can hold; 0 = never reserved
    std::vector<float> fftRe, fftIm; // transform scratch, 2048 each, shared by both channels

    Convolver() = default;
    Convolver(Convolver&& other) noexcept;
    Convolver& operator=(Convolver&& other) noexcept;
    Convolver(const Convolver&) = delete;
    Convolver& operator=(const Convolver&) = delete;
    void swap(Convolver& other) noexcept;

    // Sizes every buffer for max(partitions, 1) tail partitions, silent. Allocates.
    void reserve(int partitions);

    // Back to silence: every buffer and position zeroed (scratch excepted).
    void reset();

    // out = convolution * wet + in * dry, n frames in place, no latency. Does
    // nothing for an empty kernel, an unreserved convolver or n <= 0. Uses at most
    // `capacity` tail partitions of the kernel.
    void process(const ConvolutionKernel& kernel, float* L, float* R, int n, double dry, double wet);
};

// The synthetic default room response: after 12 ms of silence a 4 ms fade into
// low-passed noise (cut-off falling from 10.5 kHz toward 1.5 kHz) that decays by
// 60 dB at 2.4 s; left and right decorrelated. Writes `frames` frames of each; a
// sample rate that is not a positive finite number gives silence.
void makeDefaultImpulse(float* L, float* R, int frames, double sampleRate);

// ===========================================================================
// Dynamics compressor: the Web Audio DynamicsCompressor kernel (knee curve with a
// searched knee exponent, makeup gain, adaptive release, fast detector, lookahead
// delay), one stereo frame per call, in double precision.
//
// `prepare` (sample rate, delay, state, and the master bus's settings) makes it
// ready to process; `setParams` changes the settings at any time.

struct MasterCompressor {
    static constexpr int kRingSize = 1024;
    static constexpr int kBlockFrames = 32; // envelope rate update interval

    double sampleRate = 0.0;        // Hz
    double linearThreshold = 0.0;   // threshold as a gain
    double slope = 0.0;             // 1 / ratio
    double k = 0.0;                 // knee exponent
    double kneeThresholdDb = 0.0;   // threshold + knee, dB
    double kneeThreshold = 0.0;     // the same as a gain
    double yKneeThresholdDb = 0.0;  // knee curve output at kneeThreshold, dB
    double makeupGain = 0.0;        // (1 / saturate(1, k))^0.6
    double attackFrames = 0.0;      // max(attack, 1 ms) in frames
    double satReleaseFrames = 0.0;  // detector release, 2.5 ms in frames
    double unattenuatedRelease = 0.0; // the detector's release rate at attenuation 1
    double restingGain = 0.0;       // the output gain at envelope 1
    double kA = 0.0, kB = 0.0, kC = 0.0, kD = 0.0, kE = 0.0; // release quartic, frames
    double detectorAverage = 0.0;   // detector state, at most 1
    double compressorGain = 1.0;    // envelope state before the sine warp, at most 1
    double maxAttackCompressionDiffDb = -1.0; // largest difference this attack; -1 none
    double envelopeRate = 0.0;      // per-frame rate for the current 32-frame block
    double scaledDesiredGain = 0.0; // envelope target
    int32_t lookahead = 0;          // frames of delay, at most 1023
    int32_t readIndex = 0;          // ring positions, 0..1023
    int32_t writeIndex = 0;
    uint32_t frameCounter = 0;      // 0..31
    float delay[2][kRingSize] = {}; // left ring, right ring

    // The master bus's settings, which prepare applies.
    static constexpr double kMasterThresholdDb = -8.0;
    static constexpr double kMasterKneeDb = 10.0;
    static constexpr double kMasterRatio = 8.0;
    static constexpr double kMasterAttack = 0.0;   // s
    static constexpr double kMasterRelease = 0.05; // s

    // Sets the rate (one that is not a positive finite number keeps the rate it
    // had) and the lookahead (6 ms, at most 1023 frames), applies the master bus's
    // settings and returns the state to rest: detector 0, envelope 1, rings silent.
    void prepare(double rate);

    // threshold and knee in dB, ratio, attack and release in seconds. Recomputes
    // the derived fields only, so it may run while audio plays.
    void setParams(double threshold, double knee, double ratio, double attack, double release);

    // The knee exponent whose curve has the dB slope desiredSlope at threshold + knee.
    double kAtSlope(double threshold, double knee, double desiredSlope) const;

    // The static curve: output for a linear input level x >= 0.
    double saturate(double x, double kneeExponent) const;

    // One stereo frame in place.
    void process(float& L, float& R);

    // n frames in place; n <= 0 does nothing.
    void process(float* L, float* R, int n) {
        for (int i = 0; i < n; ++i) process(L[i], R[i]);
    }

    // Picks the envelope rate for the next 32 frames.
    void updateEnvelopeRate();

    // The envelope's current gain in dB, for meters; -1000 when fully closed.
    double reductionDb() const;
};

// ===========================================================================

static_assert(std::is_trivially_copyable_v<Biquad> && std::is_standard_layout_v<Biquad>);
static_assert(std::is_trivially_copyable_v<BiquadChainFx<4>>);
static_assert(std::is_trivially_copyable_v<Lfo> && std::is_standard_layout_v<Lfo>);
static_assert(std::is_trivially_copyable_v<Oscillator>);
static_assert(std::is_trivially_copyable_v<TableOscillator> && std::is_standard_layout_v<TableOscillator>);
static_assert(std::is_trivially_copyable_v<DelayLine> && std::is_standard_layout_v<DelayLine>);
static_assert(std::is_trivially_copyable_v<BitCrusherFx> && std::is_standard_layout_v<BitCrusherFx>);
static_assert(std::is_trivially_copyable_v<DistortionFx> && std::is_standard_layout_v<DistortionFx>);
static_assert(std::is_trivially_copyable_v<PingPongFx> && std::is_standard_layout_v<PingPongFx>);
static_assert(std::is_trivially_copyable_v<FreeverbFx> && std::is_standard_layout_v<FreeverbFx>);
static_assert(std::is_trivially_copyable_v<AutoWahFx> && std::is_standard_layout_v<AutoWahFx>);
static_assert(std::is_trivially_copyable_v<ChompFx> && std::is_standard_layout_v<ChompFx>);
static_assert(std::is_trivially_copyable_v<MasterCompressor> && std::is_standard_layout_v<MasterCompressor>);
static_assert(std::is_nothrow_move_constructible_v<ConvolutionKernel> && !std::is_copy_constructible_v<ConvolutionKernel>);
static_assert(std::is_nothrow_move_constructible_v<Convolver> && !std::is_copy_constructible_v<Convolver>);
static_assert(std::is_trivially_copyable_v<PhaserFx> && std::is_standard_layout_v<PhaserFx>);
static_assert(std::is_trivially_copyable_v<ChorusFx> && std::is_standard_layout_v<ChorusFx>);
static_assert(std::is_trivially_copyable_v<PitchShiftFx> && std::is_standard_layout_v<PitchShiftFx>);

} // namespace quillorn::dsp
