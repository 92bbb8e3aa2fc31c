// The determinism workloads: every maths function and DSP unit of the engine, each
// over fixed inputs.
//
// Adding a unit (keep the list in this one file, grouped by subsystem):
//
//   stereoUnit(list, "dsp.my-unit.some-setting", [] {
//       MyUnitFx fx;
//       fx.set(...);          // the setting under test
//       return fx;
//   });
//
// gives four workloads (noise burst, impulse, sine, long tail; see harness.h). Use
// a few settings that take different paths (a table of settings and a loop, as for
// the biquads). A unit with delay lines binds them to memory from the pool, sized
// as the engine's pool sizes them: `[](FloatPool& pool) { ... bindLines(fx.lines,
// pool, poolLength(frames)) ... }`. Anything that is not a stereo
// process call: `list.add("name", [](Hasher& h) { ...; h.add(value); })`, hashing
// every value it produces.
//
// Then run scripts/update-hashes: it rebuilds both builds, checks that they agree
// and rewrites hashes.txt. Commit hashes.txt with the change; its diff should show
// only the new names (a changed line is a changed result, to be explained).
#include "determinism/harness.h"

#include "quillorn/quillorn.h"

#include "catalogue/slider.h"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace quillorn::determinism {

namespace {

// f(x) for steps + 1 evenly spaced x from lo to hi.
template <typename F>
void forEach(double lo, double hi, int steps, F f) {
    // Gives steps + 1 points using only +, * and /, so the points are the same bits in every
    // build. For example, forEach(-3, 3, 6000, f) calls f at -3, -2.999, ... and 3.
    for (int i = 0; i <= steps; ++i) f(lo + ((hi - lo) * static_cast<double>(i)) / static_cast<double>(steps));
}

// Hashes f(x) over the same points.
template <typename F>
void sweep(Hasher& h, double lo, double hi, int steps, F f) {
    // The return type of f picks the Hasher overload, so f must return one of the widths Hasher
    // accepts.
    forEach(lo, hi, steps, [&](double x) { h.add(f(x)); });
}

// f(x) for x = (1 + j / 2^bits) * 2^k, k from kLo to kHi, every j: positive normal
// arguments spread evenly over every binade.
template <typename F>
void binadeSweep(Hasher& h, int kLo, int kHi, int bits, F f) {
    // Each binade [2^k, 2^(k+1)) gets 2^bits points. With bits = 4 and k = 0 they are 1, 1.0625,
    // ..., 1.9375; kLo = -1022 and kHi = 1023 give 2046 × 16 = 32736 points.
    for (int k = kLo; k <= kHi; ++k)
        for (int j = 0; j < (1 << bits); ++j) h.add(f(std::ldexp(1.0 + std::ldexp(j, -bits), k)));
}

// These helpers step the bit pattern by one. For positive values this gives the next value above
// or below; for negative values the two directions swap. Callers hash both helpers, so both
// neighbours are covered.
double nextUp(double v) { return bitCast<double>(bitCast<uint64_t>(v) + 1); }
double nextDown(double v) { return bitCast<double>(bitCast<uint64_t>(v) - 1); }
float nextUp(float v) { return bitCast<float>(bitCast<uint32_t>(v) + 1); }
float nextDown(float v) { return bitCast<float>(bitCast<uint32_t>(v) - 1); }

// These are used as edge inputs. Hasher maps every NaN result to one canonical NaN, so only
// whether the result is NaN is hashed.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

void maths(WorkloadList& list) {
    list.add("dmath.sin", [](Hasher& h) {
        auto f = [](double x) { return dmath::sin(x); };
        // Points are 0.001 apart.
        sweep(h, -100.0, 100.0, 200000, f);
        // Points are about 10 apart, reaching arguments far from zero.
        sweep(h, -1e5, 1e5, 20001, f); // long-running phases
    });
    list.add("dmath.cos", [](Hasher& h) {
        auto f = [](double x) { return dmath::cos(x); };
        sweep(h, -100.0, 100.0, 200000, f);
        sweep(h, -1e5, 1e5, 20001, f);
    });
    list.add("dmath.asin", [](Hasher& h) {
        // The range goes past [-1, 1], so results outside the domain are hashed too.
        sweep(h, -1.25, 1.25, 100000, [](double x) { return dmath::asin(x); });
    });
    // exp2 over what its callers pass: pitches, gains down to -1000 dB (2^-166),
    // decay rates. Results stop at 2^-1022: below it they are subnormal, which a
    // thread in flush-to-zero mode returns as 0 (see Dmath.Exp2OfWholeNumbersIsExact
    // for the normal-mode property).
    list.add("dmath.exp2", [](Hasher& h) {
        auto f = [](double x) { return dmath::exp2(x); };
        // Points are 0.00002 apart.
        sweep(h, -1.0, 1.0, 100000, f);
        // Points are 0.001 apart.
        sweep(h, -200.0, 200.0, 400000, f);
        // Points are 0.1 apart across the whole range of normal results.
        sweep(h, -1022.0, 1023.0, 20450, f);
        // Whole-number exponents, each converted to double when f is called.
        for (int k = -1022; k <= 1023; ++k) h.add(f(k));
        // Arguments past the largest finite result, plus infinity and NaN.
        for (double x : {1024.0, 5000.0, 1e300, kInf, kNaN}) h.add(f(x));
    });
    list.add("dmath.exp10", [](Hasher& h) {
        sweep(h, -30.0, 30.0, 100000, [](double x) { return dmath::exp10(x); });
    });
    list.add("dmath.log2", [](Hasher& h) {
        auto f = [](double x) { return dmath::log2(x); };
        // All normal binades, with 16 points each.
        binadeSweep(h, -1022, 1023, 4, f);
        sweep(h, 0.5, 2.0, 100000, f);
        // Points are about 20 apart, so almost all of them are large.
        sweep(h, 1e-6, 1e6, 100000, f);
    });
    list.add("dmath.pow", [](Hasher& h) {
        // Uses 41 × 64 = 2624 bases of the form (1 + j/64) × 2^k. Each base gets 65 exponents from
        // -8 to 8, spaced 0.25 apart, so whole and fractional exponents both occur.
        for (int k = -20; k <= 20; ++k)
            for (int j = 0; j < 64; ++j) {
                const double a = std::ldexp(1.0 + std::ldexp(j, -6), k);
                sweep(h, -8.0, 8.0, 64, [a](double b) { return dmath::pow(a, b); });
            }
        // Special bases: both zeros, negatives with a fractional exponent among the b values, a
        // tiny negative, and NaN. That gives 5 × 4 = 20 results.
        for (double a : {0.0, -0.0, -2.0, -1e-300, kNaN})
            for (double b : {-2.0, 0.0, 0.5, 2.0}) h.add(dmath::pow(a, b));
    });
    list.add("dmath.trunc", [](Hasher& h) {
        // Each value is truncated to all three integer types, and each result is hashed at its own
        // width.
        auto all = [&h](double v) {
            h.add(dmath::truncToI32(v));
            h.add(dmath::truncToU32(v));
            h.add(dmath::truncToI64(v));
        };
        // Values at and past the limits of each target type, plus zeros, infinities and NaN.
        for (double v : {0.0, -0.0, kNaN, kInf, -kInf, 2147483647.0, 2147483648.0, -2147483648.0,
                         -2147483649.0, 4294967295.0, 4294967296.0, 0x1p63, -0x1p63, 1e300, -1e300})
            all(v);
        // The neighbours of the limits, where a range check can fall either way.
        for (double v : {2147483647.0, -2147483648.0, 4294967295.0, 0x1p63}) {
            all(nextUp(v));
            all(nextDown(v));
        }
        forEach(-3.0, 3.0, 6000, all);
        // Points are 2e5 apart.
        forEach(-1e10, 1e10, 100000, all);
        // Points are 2e15 apart; the range exceeds the int64 range, so out-of-range conversion is
        // hashed too.
        forEach(-1e19, 1e19, 10000, all);
    });
}

void random(WorkloadList& list) {
    list.add("random.pcg32-default", [](Hasher& h) {
        // A default-constructed generator, with its own starting state.
        Pcg32 g;
        for (int i = 0; i < 4096; ++i) h.add(g.nextU32());
    });
    list.add("random.pcg32-seeded", [](Hasher& h) {
        const uint64_t seeds[][2] = {{0, 0}, {1, 1}, {42, 54}, {0x853c49e6748fea9bull, 0xda3e39cb94b95bdbull},
                                     {~0ull, ~0ull}, {12345, 0}};
        for (const auto& s : seeds) {
            Pcg32 g;
            // State and increment are hashed right after seeding, so a difference in seed() shows
            // before any output is drawn. The six pairs include all-zero and all-one seeds.
            g.seed(s[0], s[1]);
            h.add(g.state);
            h.add(g.inc);
            // All three draw kinds continue from the same stream, 500 values each.
            for (int i = 0; i < 500; ++i) h.add(g.nextU32());
            for (int i = 0; i < 500; ++i) h.add(g.nextFloat());
            for (int i = 0; i < 500; ++i) h.add(g.nextDouble());
        }
    });
    list.add("random.splitmix64", [](Hasher& h) {
        for (uint64_t s : {0ull, 1ull, 0x0123456789abcdefull, ~0ull}) {
            for (uint64_t k = 0; k < 4096; ++k) {
                // Keys wrap modulo 2^64, which is well defined for uint64_t.
                const uint64_t z = dsp::splitMix64(s + k * 0x9e3779b97f4a7c15ull);
                h.add(z);
                // The top 53 bits fit a double exactly, and the scale by 2^-53 is exact, so the
                // value lies in [0, 1). For example, z = ~0 gives 1 - 2^-53.
                h.add(static_cast<double>(z >> 11) * 0x1p-53);
            }
        }
    });
}

void mixing(WorkloadList& list) {
    list.add("mix.equal-power", [](Hasher& h) {
        auto gains = [&h](double m) {
            const dsp::MixGains g = dsp::equalPowerMix(m);
            h.add(g.dry);
            h.add(g.wet);
        };
        // Uses 8193 points spaced 2^-12 apart, including mixes outside [0, 1].
        forEach(-0.5, 1.5, 8192, gains);
        // Mixes near both ends and far outside, each with its two bit-neighbours.
        for (double m : {0.0005, 0.9995, 0.001, 0.999, -3.0, 7.0}) {
            gains(m);
            gains(nextUp(m));
            gains(nextDown(m));
        }
    });
    // Subnormal inputs included: they must come out as 0 whatever the thread's mode.
    list.add("mix.flush-tiny", [](Hasher& h) {
        for (double sign : {1.0, -1.0}) {
            // Every power of two from the smallest double subnormal (2^-1074) up to 2^8, and 1.75
            // times each.
            for (int k = -1074; k <= 8; ++k) {
                h.add(dsp::flushTiny(sign * std::ldexp(1.0, k)));
                h.add(dsp::flushTiny(sign * std::ldexp(1.75, k)));
            }
            // The same for float, starting from the smallest float subnormal (2^-149).
            for (int k = -149; k <= 8; ++k) {
                h.add(dsp::flushTiny(static_cast<float>(sign * std::ldexp(1.0, k))));
                h.add(dsp::flushTiny(static_cast<float>(sign * std::ldexp(1.75, k))));
            }
            // The 1e-30 threshold and its neighbours, in each width, pin the exact comparison
            // used.
            for (double v : {1e-30, nextUp(1e-30), nextDown(1e-30)}) h.add(dsp::flushTiny(sign * v));
            for (float v : {1e-30f, nextUp(1e-30f), nextDown(1e-30f)}) h.add(dsp::flushTiny(static_cast<float>(sign) * v));
            h.add(dsp::flushTiny(sign * kInf));
            h.add(dsp::flushTiny(static_cast<float>(sign * kInf)));
        }
        // NaN in both widths.
        h.add(dsp::flushTiny(kNaN));
        h.add(dsp::flushTiny(std::numeric_limits<float>::quiet_NaN()));
    });
}

void fft(WorkloadList& list) {
    // Random complex input in [-1, 1)^2 for one transform length.
    auto input = [](std::size_t n) {
        // Seeded by the length, so each length gets its own input but every build gets the same
        // one.
        Pcg32 g;
        g.seed(n, 7);
        std::vector<dsp::Complex> x(n);
        for (auto& v : x) v = {g.nextDouble() * 2.0 - 1.0, g.nextDouble() * 2.0 - 1.0};
        return x;
    };
    auto hashAll = [](Hasher& h, const std::vector<dsp::Complex>& x) {
        // The size is hashed first, so an empty result still changes the hash.
        h.add(static_cast<uint64_t>(x.size()));
        for (const auto& v : x) {
            h.add(v.real());
            h.add(v.imag());
        }
    };
    list.add("dsp.fft.twiddles", [hashAll](Hasher& h) {
        // Includes the degenerate lengths 0 and 1.
        for (int n : {0, 1, 2, 64, 4096}) hashAll(h, dsp::fftTwiddles(static_cast<std::size_t>(n)));
        hashAll(h, dsp::sharedFftTwiddles());
    });
    list.add("dsp.fft.inverse-table", [input, hashAll](Hasher& h) {
        // The lengths 1, 2, 4, ... 4096, thirteen in all.
        for (std::size_t n = 1; n <= 4096; n *= 2) {
            auto x = input(n);
            // The shared table here and the table-free call below hash the same inputs, so each
            // variant is pinned separately.
            dsp::inverseFft(x, dsp::sharedFftTwiddles());
            hashAll(h, x);
        }
    });
    list.add("dsp.fft.inverse-direct", [input, hashAll](Hasher& h) {
        for (std::size_t n = 1; n <= 4096; n *= 2) {
            auto x = input(n);
            dsp::inverseFft(x);
            hashAll(h, x);
        }
    });
    list.add("dsp.fft.forward", [input, hashAll](Hasher& h) {
        for (std::size_t n = 1; n <= 4096; n *= 2) {
            auto x = input(n);
            dsp::forwardFft(x);
            hashAll(h, x);
        }
    });
}

void biquads(WorkloadList& list) {
    // Coefficients over a grid that includes every limit case (0 Hz, Nyquist and
    // beyond, Q 0 and negative, out-of-range types).
    list.add("dsp.biquad.coefficients", [](Hasher& h) {
        // A 2 × 10 × 10 × 7 × 5 grid gives 7000 coefficient sets of five values each; type runs
        // from -1 to 8.
        for (double sr : {48000.0, 44100.0})
            for (int type = -1; type <= 8; ++type)
                for (double f : {-100.0, 0.0, 20.0, 440.0, 1000.0, 8000.0, 20000.0, 22049.0, 24000.0, 30000.0})
                    for (double q : {-3.0, 0.0, 0.5, 0.7071, 1.0, 6.0, 18.0})
                        for (double gain : {-24.0, -6.0, 0.0, 6.0, 24.0}) {
                            dsp::Biquad b;
                            b.set(type, f, q, gain, sr);
                            h.add(b.b0);
                            h.add(b.b1);
                            h.add(b.b2);
                            h.add(b.a1);
                            h.add(b.a2);
                        }
    });

    struct Setting {
        const char* name;
        int type;
        double frequency, q, gain, sampleRate;
    };
    using B = dsp::Biquad;
    // Includes Q 0 and a cutoff above Nyquist (30000 Hz at 48 kHz). These 19 settings give 76
    // workloads.
    static constexpr Setting kSettings[] = {
        {"lowpass-1000", B::Lowpass, 1000.0, 0.0, 0.0, 48000.0},
        {"lowpass-200-resonant", B::Lowpass, 200.0, 18.0, 0.0, 48000.0},
        {"lowpass-1000-44k1", B::Lowpass, 1000.0, 3.0, 0.0, 44100.0},
        {"lowpass-nyquist", B::Lowpass, 30000.0, 0.0, 0.0, 48000.0},
        {"highpass-1000", B::Highpass, 1000.0, 0.0, 0.0, 48000.0},
        {"highpass-5000-resonant", B::Highpass, 5000.0, 12.0, 0.0, 48000.0},
        {"bandpass-1000", B::Bandpass, 1000.0, 1.0, 0.0, 48000.0},
        {"bandpass-300-narrow", B::Bandpass, 300.0, 8.0, 0.0, 48000.0},
        {"bandpass-q0", B::Bandpass, 1000.0, 0.0, 0.0, 48000.0},
        {"lowshelf-250-boost", B::Lowshelf, 250.0, 0.0, 9.0, 48000.0},
        {"lowshelf-250-cut", B::Lowshelf, 250.0, 0.0, -12.0, 48000.0},
        {"highshelf-4000-boost", B::Highshelf, 4000.0, 0.0, 6.0, 48000.0},
        {"highshelf-4000-cut", B::Highshelf, 4000.0, 0.0, -12.0, 48000.0},
        {"peaking-1000-boost", B::Peaking, 1000.0, 1.0, 9.0, 48000.0},
        {"peaking-3000-cut", B::Peaking, 3000.0, 4.0, -18.0, 48000.0},
        {"peaking-q0", B::Peaking, 1000.0, 0.0, 6.0, 48000.0},
        {"notch-1000", B::Notch, 1000.0, 1.0, 0.0, 48000.0},
        {"notch-60-narrow", B::Notch, 60.0, 10.0, 0.0, 48000.0},
        {"allpass-1000", B::Allpass, 1000.0, 0.7, 0.0, 48000.0},
    };
    for (const Setting& s : kSettings) {
        // Each setting is one stage of a one-stage chain; `s` is captured by value, because the
        // workload runs after the loop ends.
        stereoUnit(list, std::string("dsp.biquad-chain1.") + s.name, [s] {
            dsp::BiquadChainFx<1> fx;
            fx.set(0, s.type, s.frequency, s.q, s.gain, s.sampleRate);
            return fx;
        });
    }

    // A four-stage chain with different band types in each stage.
    auto eq = [] {
        dsp::BiquadChainFx<4> fx;
        fx.set(0, B::Lowshelf, 120.0, 0.0, 4.0, 48000.0);
        fx.set(1, B::Peaking, 800.0, 1.4, -6.0, 48000.0);
        fx.set(2, B::Peaking, 3000.0, 2.0, 5.0, 48000.0);
        fx.set(3, B::Highshelf, 9000.0, 0.0, -3.0, 48000.0);
        return fx;
    };
    stereoUnit(list, "dsp.biquad-chain4.eq", eq);

    // Retuned every 32 frames while running, as a modulated filter is.
    list.add("dsp.biquad-chain1.swept", [](Hasher& h) {
        dsp::BiquadChainFx<1> fx;
        Stereo io = makeSignal(Signal::Noise);
        // Makes 16384 / 32 = 512 retunes; kSignalFrames divides by 32, so no block is partial. The
        // cutoff rises as 200 × 2^(6 × phase), from 200 Hz to about 12700 Hz at the last block
        // (phase 0.998046875).
        for (int i = 0; i < kSignalFrames; i += 32) {
            const double phase = static_cast<double>(i) / kSignalFrames;
            fx.set(0, B::Lowpass, 200.0 * dmath::exp2(6.0 * phase), 12.0, 0.0, 48000.0);
            fx.process(&io.left[i], &io.right[i], 32);
        }
        hashStereo(h, io);
    });
}

// Banks are slow to build; each is built once and shared by the workloads that read it.
const dsp::WavetableBank& bankAt(double sampleRate) {
    // Function-local statics are built on the first call and kept for the program's life.
    static const dsp::WavetableBank b22k(22050.0), b48k(48000.0), b96k(96000.0);
    // Picks the bank for a rate: up to 24000 uses the 22050 bank, up to 88200 uses the 48 kHz
    // bank, and anything higher uses the 96 kHz bank. For example, 44100 reads the 48 kHz bank.
    return sampleRate <= 24000.0 ? b22k : (sampleRate <= 88200.0 ? b48k : b96k);
}

// Any waveform other than the first three is named "sawtooth"; the four in kWaveforms get distinct
// names.
const char* waveformName(dsp::Waveform w) {
    switch (w) {
    case dsp::Waveform::Sine: return "sine";
    case dsp::Waveform::Square: return "square";
    case dsp::Waveform::Triangle: return "triangle";
    default: return "sawtooth";
    }
}

constexpr dsp::Waveform kWaveforms[] = {dsp::Waveform::Sine, dsp::Waveform::Square, dsp::Waveform::Triangle,
                                        dsp::Waveform::Sawtooth};

void wavetables(WorkloadList& list) {
    // Every table of the bank, at each of its three table sizes.
    for (double sr : {22050.0, 48000.0, 96000.0}) {
        // Names look like "dsp.wavetable-bank.tables-22050".
        list.add("dsp.wavetable-bank.tables-" + std::to_string(static_cast<int>(sr)), [sr](Hasher& h) {
            const dsp::WavetableBank& bank = bankAt(sr);
            h.add(bank.size);
            h.add(bank.ranges);
            h.add(bank.lowestFrequency);
            for (float v : bank.data) h.add(v);
        });
    }
    // Which tables a frequency reads, and the crossfade between them.
    list.add("dsp.wavetable-bank.lookup", [](Hasher& h) {
        for (double sr : {22050.0, 48000.0, 96000.0}) {
            const dsp::WavetableBank& bank = bankAt(sr);
            auto look = [&](double f) {
                for (dsp::Waveform w : kWaveforms) {
                    const auto k = bank.lookup(w, f);
                    // Tables are hashed as offsets into bank.data, not as addresses, which differ
                    // between builds.
                    h.add(static_cast<uint64_t>(k.lower.data() - bank.data.data()));
                    h.add(static_cast<uint64_t>(k.upper.data() - bank.data.data()));
                    h.add(k.fraction);
                }
            };
            // Points are 0.1 Hz apart, with negative frequencies included.
            forEach(-100.0, 100.0, 2000, look);
            // binadeSweep hashes whatever the function returns, so every point also adds a 0.0
            // after look's values.
            binadeSweep(h, -20, 20, 6, [&](double f) { look(f); return 0.0; });
            // The edge values include Nyquist, 0.5 × sr.
            for (double f : {0.0, -0.0, kNaN, kInf, -kInf, 1e300, 0.5 * sr}) look(f);
        }
    });

    // LFOs at sub-audio and audio rates, with phase offsets and mapped ranges.
    struct LfoSetting {
        const char* name;
        double frequency, phaseOffset, min, max, sampleRate;
    };
    // The last setting has a reversed range (min above max) and a negative phase offset.
    static constexpr LfoSetting kLfos[] = {
        {"slow", 0.25, 0.0, 0.0, 1.0, 48000.0},
        {"offset", 3.0, 0.3, -1.0, 1.0, 48000.0},
        {"fast-44k1", 40.0, 0.75, 200.0, 5000.0, 44100.0},
        {"audio-rate", 1500.0, 0.0, -0.5, 0.5, 48000.0},
        {"reversed-range", 7.0, -1.25, 1.0, -1.0, 48000.0},
    };
    for (dsp::Waveform w : kWaveforms) {
        for (const LfoSetting& s : kLfos) {
            // Each waveform is paired with each setting, giving 20 workloads such as
            // "dsp.lfo.sine-slow".
            list.add(std::string("dsp.lfo.") + waveformName(w) + "-" + s.name, [w, s](Hasher& h) {
                const dsp::WavetableBank& bank = bankAt(s.sampleRate);
                dsp::Lfo lfo;
                lfo.waveform = w;
                lfo.frequency = s.frequency;
                lfo.phaseOffset = s.phaseOffset;
                lfo.min = s.min;
                lfo.max = s.max;
                lfo.sampleRate = s.sampleRate;
                for (int i = 0; i < kSignalFrames; ++i) h.add(lfo.next(bank));
                // The phase is hashed after the run, so drift that has not yet shown in the output
                // still counts.
                h.add(lfo.phase);
            });
        }
    }

    // Tone voices at low, middle and high pitches, then a glide retuned every 64
    // frames as a voice's pitch moves.
    for (dsp::Waveform w : kWaveforms) {
        list.add(std::string("dsp.oscillator.") + waveformName(w), [w](Hasher& h) {
            const dsp::WavetableBank& bank = bankAt(48000.0);
            auto tune = [&](dsp::Oscillator& osc, double f) {
                // Sine reads no bank; the other waveforms need the tables chosen for the
                // frequency. The increment is the number of table positions per frame, size × f /
                // sampleRate.
                osc.bank = w == dsp::Waveform::Sine ? nullptr : &bank;
                osc.frequency = f;
                osc.size = bank.size;
                osc.increment = bank.size * f / bank.sampleRate;
                if (w != dsp::Waveform::Sine) osc.lookup = bank.lookup(w, f);
            };
            // Includes a pitch near Nyquist and a negative pitch.
            for (double f : {27.5, 261.6, 1760.0, 7040.0, 19000.0, -440.0}) {
                dsp::Oscillator osc;
                osc.waveform = w;
                tune(osc, f);
                for (int i = 0; i < 4096; ++i) h.add(osc.next());
                h.add(osc.phase);
            }
            // A single oscillator kept across retunes, so the phase carries on through the glide.
            dsp::Oscillator osc;
            osc.waveform = w;
            for (int i = 0; i < kSignalFrames; ++i) {
                // Rises by 7 octaves over the run, from 110 Hz to just under 14080 Hz.
                if (i % 64 == 0) tune(osc, 110.0 * dmath::exp2((7.0 * i) / kSignalFrames));
                h.add(osc.next());
            }
            h.add(osc.phase);
        });
    }
}

// The morphing bank is the same at every rate but its Nyquist; built once.
const dsp::TableBank& tableBank() {
    // Built once, on first use.
    static const dsp::TableBank bank(48000.0);
    return bank;
}

void morphingTables(WorkloadList& list) {
    // Every frame of every table at every level.
    list.add("dsp.table-bank.tables", [](Hasher& h) {
        const dsp::TableBank& bank = tableBank();
        h.add(bank.nyquist);
        for (float v : bank.data) h.add(v);
    });
    list.add("dsp.table-bank.period-names", [](Hasher& h) {
        // Includes indices outside the table range.
        for (int32_t i = -3; i <= 12; ++i) h.add(dsp::TableBank::period(i));
        for (std::string_view name : dsp::TableBank::names())
            for (char c : name) h.add(static_cast<uint32_t>(static_cast<unsigned char>(c)));
    });
    // Level choice for table frequencies, at the 48 kHz bank and at a 44.1 kHz Nyquist.
    list.add("dsp.table-bank.bands", [](Hasher& h) {
        // A copy with only its Nyquist changed, so the shared static bank stays as built.
        dsp::TableBank other = tableBank();
        other.nyquist = 22050.0;
        // The cast gives both list elements one type, so the initializer list can be deduced.
        for (const dsp::TableBank* bank : {&tableBank(), static_cast<const dsp::TableBank*>(&other)}) {
            auto bands = [&](double f) {
                const auto b = bank->bands(f);
                h.add(b.level);
                h.add(b.fraction);
            };
            // Uses 20001 points spaced 1.5 Hz apart.
            forEach(-100.0, 30000.0, 20000, bands);
            // Covers 2^-10 up to below 2^17, with 64 points per binade; the lambda's 0.0 is hashed
            // as well.
            binadeSweep(h, -10, 16, 6, [&](double f) { bands(f); return 0.0; });
            for (double f : {0.0, -0.0, kNaN, kInf, -kInf, 1e300, 23.4375, 46.875, 12000.0}) bands(f);
        }
    });
    // Cells for positions and bands across (and beyond) their ranges.
    list.add("dsp.table-bank.read", [](Hasher& h) {
        const dsp::TableBank& bank = tableBank();
        // Table indices from -1 to 9, reaching past the ends of the range.
        for (int32_t t = -1; t <= 9; ++t) {
            auto read = [&](double position) {
                // Levels 0 to 40, all with a level fraction of 0.375.
                for (uint32_t level : {0u, 3u, 8u, 9u, 40u}) {
                    const auto c = bank.read(t, position, {level, 0.375});
                    for (const float* p : {c.frameALevelA, c.frameBLevelA, c.frameALevelB, c.frameBLevelB})
                        h.add(static_cast<uint64_t>(p - bank.data.data()));
                    h.add(c.sizeA);
                    h.add(c.sizeB);
                    h.add(c.frameFraction);
                    h.add(c.levelFraction);
                }
            };
            // Uses 301 positions spaced 0.005 apart, past both ends of [0, 1].
            forEach(-0.25, 1.25, 300, read);
            for (double position : {kNaN, kInf, -kInf, -0.0, 1.0 / 63.0, 62.0 / 63.0}) read(position);
        }
    });
    // The interface's pictures: mixed frames, zoomed, short and empty.
    list.add("dsp.table-bank.picture", [](Hasher& h) {
        struct Setting {
            int32_t table;
            double position;
            int32_t n;
            double zoom;
        };
        // The last three pictures use a negative table with a NaN position and negative zoom, a
        // table past the range with n = 1, and n = 0 for an empty picture.
        static constexpr Setting kPictures[] = {{0, 0.0, 256, 1.0}, {1, 0.37, 300, 1.0}, {2, 1.0, 64, 0.25},
                                               {3, 0.5, 128, 0.5},  {4, 0.81, 200, 1.0}, {5, 0.12, 2048, 1.0},
                                               {6, 0.66, 97, 0.75}, {7, 0.93, 512, 1.0}, {8, 0.25, 33, 1.5},
                                               {-2, kNaN, 16, -1.0}, {11, 3.0, 1, 1.0},  {4, 0.5, 0, 1.0}};
        for (const Setting& s : kPictures) {
            const auto pic = dsp::TableBank::picture(s.table, s.position, s.n, s.zoom);
            // The size is hashed first, so an empty picture still adds to the hash.
            h.add(static_cast<uint64_t>(pic.size()));
            for (float v : pic) h.add(v);
        }
    });
    // Each table's voice at a low, middle and high pitch, gliding through the morph,
    // then with a pitch offset that sweeps in cents (bands every frame).
    for (int32_t t = 0; t < dsp::TableBank::kTables; ++t) {
        list.add("dsp.table-oscillator." + std::string(dsp::TableBank::names()[t]), [t](Hasher& h) {
            const dsp::TableBank& bank = tableBank();
            // A fresh voice for each pitch, gliding its position from 0.1 towards 0.9. The phase
            // and position reached after 4096 frames are hashed.
            for (double f : {55.0, 440.0, 3520.0, -220.0}) {
                dsp::TableOscillator osc;
                osc.table = t;
                osc.targetPosition = 0.9;
                osc.position = 0.1;
                osc.smoothing = 0.001;
                osc.setFrequency(f, &bank, 48000.0);
                for (int i = 0; i < 4096; ++i) h.add(osc.next(0.0));
                h.add(osc.phase);
                h.add(osc.position);
            }
            dsp::TableOscillator osc;
            osc.table = t;
            // Played at 44.1 kHz with a pitch offset of 2400 × sin(2π i / 16384). That is one full
            // cycle over the run, swinging ±2400 cents.
            osc.targetPosition = osc.position = 0.45;
            osc.setFrequency(261.6, &bank, 44100.0);
            for (int i = 0; i < kSignalFrames; ++i)
                h.add(osc.next(2400.0 * dmath::sin((6.283185307179586 * i) / kSignalFrames)));
            h.add(osc.phase);
        });
    }
    // No setFrequency call, so the voice has no bank; the increment is set by hand. The pitch
    // offset alternates between 0 and 50 on every frame.
    list.add("dsp.table-oscillator.unbound", [](Hasher& h) {
        dsp::TableOscillator osc;
        osc.increment = 0.0123;
        osc.targetPosition = 1.0;
        osc.smoothing = 0.01;
        for (int i = 0; i < 1000; ++i) {
            h.add(osc.next(i % 2 == 0 ? 0.0 : 50.0));
            h.add(osc.phase);
            h.add(osc.position);
        }
    });
}

// The catalogue's slider maps, for every parameter of every block type.
void catalogue(WorkloadList& list) {
    list.add("catalogue.map-automation", [](Hasher& h) {
        // Both loops run up to and including kBlockTypeCount and kMaxParams.
        for (std::size_t row = 0; row <= gen::kBlockTypeCount; ++row) {
            const auto type = static_cast<gen::BlockType>(row);
            for (int param = 0; param <= static_cast<int>(gen::kMaxParams); ++param) {
                auto map = [&](double x) {
                    // Starts at a fixed sentinel, so a call that leaves `out` unwritten still
                    // hashes the same value in every build.
                    double out = -12345.0;
                    h.add(static_cast<int32_t>(gen::mapAutomation(type, static_cast<uint8_t>(param), x, out)));
                    h.add(out);
                };
                // Uses 151 points spaced 0.01 apart, past both ends of [0, 1], plus NaN.
                forEach(-0.25, 1.25, 150, map);
                map(kNaN);
            }
        }
    });
    list.add("catalogue.to-slider", [](Hasher& h) {
        for (const gen::BlockInfo& info : gen::kBlocks) {
            for (int i = 0; i < info.paramCount; ++i) {
                const gen::ParamInfo& p = info.params[i];
                // Widens the range by a quarter on each side; for example, min 0 and max 100 sweep
                // -25 to 125 in 301 points.
                const double lo = p.min - (p.max - p.min) * 0.25;
                const double hi = p.max + (p.max - p.min) * 0.25;
                forEach(lo, hi, 300, [&](double v) {
                    double out = -12345.0;
                    h.add(static_cast<int32_t>(toSlider(p, v, out)));
                    h.add(out);
                });
            }
        }
    });
}

// The engine pools' line length: the smallest power of two, at least 2, not below
// `frames`.
uint64_t poolLength(double frames) {
    // For example, 48004 frames gives 65536, and any value of 2 or less gives 2.
    uint64_t n = 2;
    while (static_cast<double>(n) < frames) n *= 2;
    return n;
}

template <std::size_t N>
void bindLines(std::array<dsp::DelayLine, N>& lines, FloatPool& pool, uint64_t length) {
    // Each line gets its own zeroed block, which the pool keeps alive for the run.
    for (dsp::DelayLine& line : lines) line.bind(pool.take(length), length);
}

// A unit whose Lfo read the engine's wavetable bank.
template <typename Fx>
struct WithBank {
    Fx fx;
    const dsp::WavetableBank* bank;

    void process(float* L, float* R, int n) { fx.process(L, R, n, *bank); }
};

void effects(WorkloadList& list) {
    struct CrusherSetting {
        const char* name;
        double bits, mix;
    };
    static constexpr CrusherSetting kCrushers[] = {
        {"4-bit", 4.0, 1.0}, {"1-bit", 1.0, 1.0}, {"fractional-bits", 7.5, 0.6}, {"16-bit-mixed", 16.0, 0.3}};
    for (const CrusherSetting& s : kCrushers) {
        stereoUnit(list, std::string("dsp.bit-crusher.") + s.name, [s] {
            dsp::BitCrusherFx fx;
            fx.set(s.bits, s.mix);
            return fx;
        });
    }

    struct DistortionSetting {
        const char* name;
        double k, mix;
    };
    static constexpr DistortionSetting kDistortions[] = {
        {"default", 65.0, 1.0}, {"clean", 0.0, 1.0}, {"light-mixed", 20.0, 0.5}, {"hard", 100.0, 1.0}};
    for (const DistortionSetting& s : kDistortions) {
        stereoUnit(list, std::string("dsp.distortion.") + s.name, [s] {
            dsp::DistortionFx fx;
            fx.k = s.k;
            // The mix is turned into dry and wet gains by the same equal-power rule that
            // mix.equal-power hashes.
            const dsp::MixGains g = dsp::equalPowerMix(s.mix);
            fx.dry = g.dry;
            fx.wet = g.wet;
            return fx;
        });
    }

    struct DelaySetting {
        const char* name;
        double seconds, feedback, mix, sampleRate;
        double glideTo; // a second configure without reset, gliding; 0: none
    };
    static constexpr DelaySetting kDelays[] = {
        {"quarter-second", 0.25, 0.4, 0.5, 48000.0, 0.0},
        {"short-high-feedback", 0.01, 0.9, 1.0, 48000.0, 0.0},
        {"gliding", 0.05, 0.6, 0.7, 48000.0, 0.3},
        {"44k1", 0.125, 0.5, 1.0, 44100.0, 0.0},
    };
    for (const DelaySetting& s : kDelays) {
        stereoUnit(list, std::string("dsp.stereo-delay.") + s.name, [s](FloatPool& pool) {
            dsp::PingPongFx fx;
            // A length of sampleRate + 4 gives 65536 floats per line at both 48 and 44.1 kHz.
            bindLines(fx.lines, pool, poolLength(s.sampleRate + 4.0));
            // The first configure resets; the second, without reset, leaves the unit gliding
            // towards the new time.
            fx.configure(s.seconds, s.feedback, s.mix, s.sampleRate, true);
            if (s.glideTo > 0.0) fx.configure(s.glideTo, s.feedback, s.mix, s.sampleRate, false);
            return fx;
        });
    }

    struct ReverbSetting {
        const char* name;
        double mix, roomSize, dampening, sampleRate;
    };
    static constexpr ReverbSetting kReverbs[] = {
        {"medium", 0.5, 0.5, 0.5, 48000.0},
        {"large-dark", 1.0, 0.84, 0.0, 48000.0},
        {"small-bright-44k1", 0.3, 0.2, 1.0, 44100.0},
        {"largest-room", 0.7, 0.95, 1.0, 48000.0}, // the top of the roomSize slider
    };
    for (const ReverbSetting& s : kReverbs) {
        stereoUnit(list, std::string("dsp.reverb.") + s.name, [s](FloatPool& pool) {
            dsp::FreeverbFx fx;
            // At 48 kHz, 0.0367 × 48000 + 4 ≈ 1769.6, giving 2048 floats per line; 44.1 kHz also
            // gives 2048.
            bindLines(fx.lines, pool, poolLength(0.0367 * s.sampleRate + 4.0));
            fx.configure(s.mix, s.sampleRate);
            fx.roomSize = s.roomSize;
            fx.setDampening(s.dampening);
            return fx;
        });
    }

    struct WahSetting {
        const char* name;
        double octaves, baseFrequency, mix, attack, release, sampleRate;
    };
    static constexpr WahSetting kWahs[] = {
        {"default", 4.0, 100.0, 1.0, 0.01, 0.1, 48000.0},
        {"fast-mixed", 2.0, 400.0, 0.5, 0.001, 0.5, 48000.0},
        {"wide-capped-44k1", 10.0, 50.0, 1.0, 0.05, 0.05, 44100.0},
    };
    for (const WahSetting& s : kWahs) {
        stereoUnit(list, std::string("dsp.auto-wah.") + s.name, [s] {
            dsp::AutoWahFx fx;
            fx.configure(s.octaves, s.baseFrequency, s.mix, s.attack, s.release, s.sampleRate);
            return fx;
        });
    }

    struct ChompSetting {
        const char* name;
        uint64_t seed, stream;
        int64_t interval;
        double q, gain;
    };
    static constexpr ChompSetting kChomps[] = {
        {"default", 0, 0, 624, 0.6, 15.0},
        {"seeded-fast", 12345, 50187, 128, 0.6, 15.0},
        {"slow-narrow", 99, 7, 4800, 2.0, 12.0},
    };
    for (const ChompSetting& s : kChomps) {
        stereoUnit(list, std::string("dsp.chomp.") + s.name, [s] {
            dsp::ChompFx fx;
            // Seed 0 leaves the generator in its default state.
            if (s.seed != 0) fx.rng.seed(s.seed, s.stream);
            fx.interval = s.interval;
            fx.q = s.q;
            fx.gain = s.gain;
            return fx;
        });
    }

    struct PhaserSetting {
        const char* name;
        double rate, octaves, baseFrequency, mix, sampleRate;
    };
    static constexpr PhaserSetting kPhasers[] = {
        {"default", 1.8, 3.2, 400.0, 0.5, 48000.0},
        {"fast-wide-wet", 8.0, 6.0, 100.0, 1.0, 48000.0},
        {"above-nyquist-44k1", 0.5, 2.0, 30000.0, 0.7, 44100.0},
    };
    for (const PhaserSetting& s : kPhasers) {
        stereoUnit(list, std::string("dsp.phaser.") + s.name, [s] {
            // Each rate selects its bank through bankAt; 44.1 kHz reads the 48 kHz bank.
            WithBank<dsp::PhaserFx> unit{{}, &bankAt(s.sampleRate)};
            unit.fx.configure(s.rate, s.octaves, s.baseFrequency, s.mix, s.sampleRate, true);
            return unit;
        });
    }

    // As a fresh fx.chorus block sets it: delay and depth in ms and as a fraction.
    struct ChorusSetting {
        const char* name;
        double rate, delayMs, depth, feedback, sampleRate;
    };
    static constexpr ChorusSetting kChoruses[] = {
        {"default", 1.5, 1.5, 0.75, 0.4, 48000.0},
        {"deep-slow", 0.3, 8.0, 1.0, 0.496, 48000.0},
        {"fast-44k1", 4.0, 3.0, 0.5, 0.2, 44100.0},
    };
    for (const ChorusSetting& s : kChoruses) {
        stereoUnit(list, std::string("dsp.chorus.") + s.name, [s](FloatPool& pool) {
            WithBank<dsp::ChorusFx> unit{{}, &bankAt(s.sampleRate)};
            dsp::ChorusFx& fx = unit.fx;
            // At 48 kHz, 0.0165 × 48000 + 132 = 924, giving 1024 floats per line; 44.1 kHz (about
            // 860) also gives 1024.
            bindLines(fx.lines, pool, poolLength(0.0165 * s.sampleRate + 132.0));
            fx.sampleRate = s.sampleRate;
            fx.feedback = s.feedback;
            // The LFOs sweep the delay between d - e and d + e, with the lower bound clamped at 0.
            // For the default setting, d = 0.0015 and e = 0.001125, giving 0.000375 to 0.002625 s;
            // depth 1 gives a lower bound of exactly 0.
            const double d = s.delayMs / 1000.0, e = s.depth * d;
            for (dsp::Lfo* lfo : {&fx.lfoLeft, &fx.lfoRight}) {
                lfo->frequency = s.rate;
                lfo->min = d - e > 0.0 ? d - e : 0.0;
                lfo->max = d + e;
                lfo->sampleRate = s.sampleRate;
            }
            // The right LFO runs half a cycle from the left.
            fx.lfoRight.phaseOffset = 0.5;
            return unit;
        });
    }

    struct ShifterSetting {
        const char* name;
        double semitones, mix, sampleRate;
    };
    static constexpr ShifterSetting kShifters[] = {
        {"default", 6.9, 0.5, 48000.0},
        {"octave-up", 12.0, 1.0, 48000.0},
        {"octave-down", -12.0, 1.0, 48000.0},
        {"unison-44k1", 0.0, 0.8, 44100.0},
    };
    for (const ShifterSetting& s : kShifters) {
        stereoUnit(list, std::string("dsp.pitch-shifter.") + s.name, [s](FloatPool& pool) {
            WithBank<dsp::PitchShiftFx> unit{{}, &bankAt(s.sampleRate)};
            // 0.1 × rate + 4 gives 8192 floats per line at both rates.
            bindLines(unit.fx.lines, pool, poolLength(0.1 * s.sampleRate + 4.0));
            unit.fx.configure(s.semitones, s.mix, s.sampleRate, true);
            return unit;
        });
    }
}

void hashFloats(Hasher& h, const float* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h.add(v[i]);
}

// An impulse response of `frames` frames at `rate`: the default room, or (short) a
// decaying noise burst on the left only.
Stereo impulseResponse(bool defaultRoom, int frames, double rate) {
    // Both channels start at zero; the noise case writes only the left, so the right stays silent.
    Stereo ir{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    if (defaultRoom) {
        dsp::makeDefaultImpulse(ir.left.data(), ir.right.data(), frames, rate);
    } else {
        Pcg32 g;
        // The amplitude is 2^(-i/40), halving every 40 frames; at i = 40 it is 0.5.
        g.seed(5, 5);
        for (int i = 0; i < frames; ++i)
            ir.left[i] = (g.nextFloat() * 2.0f - 1.0f) * static_cast<float>(dmath::exp2(-i / 40.0));
    }
    return ir;
}

// A kernel and a convolver sized for it, as the engine holds them.
struct ConvolverRig {
    dsp::ConvolutionKernel kernel;
    dsp::Convolver convolver;
    double dry = 0.0, wet = 1.0;

    void process(float* L, float* R, int n) { convolver.process(kernel, L, R, n, dry, wet); }
};

void convolution(WorkloadList& list) {
    list.add("dsp.convolution-fft.twiddles", [](Hasher& h) {
        const auto& t = dsp::convolutionTwiddles();
        hashFloats(h, t.data(), t.size());
    });
    for (bool forward : {true, false}) {
        list.add(forward ? "dsp.convolution-fft.forward" : "dsp.convolution-fft.inverse", [forward](Hasher& h) {
            // Lengths 2 to 2048, eleven in all, each with its own seeded input.
            for (int n = 2; n <= 2048; n *= 2) {
                Pcg32 g;
                g.seed(static_cast<uint64_t>(n), 11);
                std::vector<float> re(n), im(n);
                for (int i = 0; i < n; ++i) {
                    re[i] = g.nextFloat() * 2.0f - 1.0f;
                    im[i] = g.nextFloat() * 2.0f - 1.0f;
                }
                if (forward) dsp::forwardFftFloat(re.data(), im.data(), n);
                else dsp::inverseFftFloat(re.data(), im.data(), n);
                hashFloats(h, re.data(), re.size());
                hashFloats(h, im.data(), im.size());
            }
        });
    }

    // The 2.5 s default room at three rates.
    for (double rate : {22050.0, 44100.0, 48000.0}) {
        list.add("dsp.default-impulse." + std::to_string(static_cast<int>(rate)), [rate](Hasher& h) {
            // Covers 55125, 110250 and 120000 frames at the three rates.
            const Stereo ir = impulseResponse(true, static_cast<int>(2.5 * rate), rate);
            hashStereo(h, ir);
        });
    }

    struct KernelSetting {
        const char* name;
        bool defaultRoom, mono;
        int frames, capacity;
        double srcRate, dstRate, mix;
    };
    // The last setting reserves less capacity than the response's length; the mono setting passes
    // no right channel; the resampled setting converts 44.1 kHz to 48 kHz.
    static constexpr KernelSetting kKernels[] = {
        {"default-room", true, false, 120000, 120000, 48000.0, 48000.0, 1.0},
        {"default-room-mixed-44k1", true, false, 110250, 110250, 44100.0, 44100.0, 0.4},
        {"short-mono-resampled", false, true, 300, 1024, 44100.0, 48000.0, 1.0},
        {"default-room-cut", true, false, 120000, 30000, 48000.0, 48000.0, 0.8},
    };
    for (const KernelSetting& s : kKernels) {
        auto makeKernel = [s] {
            const Stereo ir = impulseResponse(s.defaultRoom, s.frames, s.srcRate);
            dsp::ConvolutionKernel k;
            // Capacity is reserved before build, as the setting's capacity.
            k.reserve(s.capacity);
            k.build(ir.left.data(), s.mono ? nullptr : ir.right.data(), static_cast<unsigned>(s.frames), s.srcRate,
                    s.dstRate);
            return k;
        };
        list.add(std::string("dsp.convolution-kernel.") + s.name, [makeKernel](Hasher& h) {
            const dsp::ConvolutionKernel k = makeKernel();
            h.add(static_cast<int32_t>(k.length));
            h.add(static_cast<int32_t>(k.tailParts));
            for (int c = 0; c < 2; ++c) {
                hashFloats(h, k.impulse[c].data(), static_cast<std::size_t>(k.length));
                for (const auto* v : {&k.head[c], &k.midRe[c], &k.midIm[c]}) hashFloats(h, v->data(), v->size());
                // Only the tailParts × kTailBins values in use are hashed from each tail array.
                const std::size_t tail = static_cast<std::size_t>(k.tailParts) * dsp::ConvolutionKernel::kTailBins;
                hashFloats(h, k.tailRe[c].data(), tail);
                hashFloats(h, k.tailIm[c].data(), tail);
            }
        });
        // Each of the four workloads builds its own kernel through makeKernel; the convolver
        // reserves the kernel's tail capacity before it runs.
        stereoUnit(list, std::string("dsp.convolver.") + s.name, [s, makeKernel] {
            ConvolverRig rig;
            rig.kernel = makeKernel();
            rig.convolver.reserve(rig.kernel.tailCapacity);
            const dsp::MixGains g = dsp::equalPowerMix(s.mix);
            rig.dry = g.dry;
            rig.wet = g.wet;
            return rig;
        });
    }
}

void compressor(WorkloadList& list) {
    struct Setting {
        const char* name;
        double threshold, knee, ratio, attack, release, sampleRate;
    };
    static constexpr Setting kSettings[] = {
        {"defaults", -24.0, 30.0, 12.0, 0.003, 0.25, 48000.0},
        {"hard-fast", -50.0, 0.0, 20.0, 0.0, 0.1, 48000.0},
        {"gentle-44k1", -10.0, 10.0, 2.0, 0.05, 0.5, 44100.0},
        {"limiting", -6.0, 0.0, 20.0, 0.001, 0.05, 48000.0},
    };
    for (const Setting& s : kSettings) {
        stereoUnit(list, std::string("dsp.master-compressor.") + s.name, [s] {
            dsp::MasterCompressor c;
            // setParams takes no rate, so prepare supplies it first.
            c.prepare(s.sampleRate);
            c.setParams(s.threshold, s.knee, s.ratio, s.attack, s.release);
            return c;
        });
    }
    // The meter reading, every 32 frames, through a loud burst and its release.
    list.add("dsp.master-compressor.reduction", [](Hasher& h) {
        dsp::MasterCompressor c;
        c.prepare(48000.0);
        c.setParams(-24.0, 30.0, 12.0, 0.003, 0.25);
        Stereo io = makeSignal(Signal::Tail);
        // 192000 frames give 6000 readings; the length divides by 32, so no block is partial.
        for (std::size_t i = 0; i < io.left.size(); i += 32) {
            c.process(&io.left[i], &io.right[i], 32);
            h.add(c.reductionDb());
        }
        hashStereo(h, io);
    });
}

} // namespace

// The order of these calls is the order of the workloads in the list.
void registerWorkloads(WorkloadList& list) {
    // Maths and mixing conventions.
    maths(list);
    random(list);
    mixing(list);

    // DSP units.
    fft(list);
    biquads(list);
    wavetables(list);
    morphingTables(list);
    effects(list);
    convolution(list);
    compressor(list);

    // Engine core.
    catalogue(list);
    engineWorkloads(list);
    loaderWorkloads(list);
    tickWorkloads(list);
    renderWorkloads(list);
}

} // namespace quillorn::determinism
