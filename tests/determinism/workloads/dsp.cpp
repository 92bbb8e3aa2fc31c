// Determinism workloads: the DSP units (FFT routines, biquads, effect units,
// convolution, compressor).
#include "determinism/workloads/support.h"

#include "quillorn/dsp.h"

#include "dsp/twiddles.h"

#include <array>
#include <string>
#include <vector>

namespace quillorn::determinism {

namespace {

// Registers four FFT workloads: twiddle tables, the inverse with the shared table, the inverse
// without a table, and the forward transform. Each one hashes the length and then every real and
// imaginary part.
void fft(WorkloadList& list) {
    // Random complex input in [-1, 1)^2 for one transform length.
    auto input = [](std::size_t n) {
        // The generator is seeded from the length with stream 7. Each transform length therefore
        // gets its own fixed input on every run.
        Pcg32 g;
        g.seed(n, 7);
        std::vector<dsp::Complex> x(n);
        for (auto& v : x) v = {g.nextDouble() * 2.0 - 1.0, g.nextDouble() * 2.0 - 1.0};
        return x;
    };
    auto hashAll = [](Hasher& h, const std::vector<dsp::Complex>& x) {
        // The size is hashed ahead of the contents. Vectors of different lengths then hash
        // differently, and an empty table still adds its size of zero.
        h.add(static_cast<uint64_t>(x.size()));
        for (const auto& v : x) {
            h.add(v.real());
            h.add(v.imag());
        }
    };
    list.add("dsp.fft.twiddles", [hashAll](Hasher& h) {
        // The lengths 0 and 1 test the degenerate tables, and 64 and 4096 test ordinary ones. The
        // shared table is hashed afterwards on its own.
        for (int n : {0, 1, 2, 64, 4096}) hashAll(h, dsp::fftTwiddles(static_cast<std::size_t>(n)));
        hashAll(h, dsp::sharedFftTwiddles());
    });
    list.add("dsp.fft.inverse-table", [input, hashAll](Hasher& h) {
        // n doubles from 1 to 4096, giving thirteen power-of-two lengths that start with the
        // trivial one-point transform.
        for (std::size_t n = 1; n <= 4096; n *= 2) {
            auto x = input(n);
            dsp::inverseFft(x, dsp::sharedFftTwiddles());
            hashAll(h, x);
        }
    });
    list.add("dsp.fft.inverse-direct", [input, hashAll](Hasher& h) {
        for (std::size_t n = 1; n <= 4096; n *= 2) {
            auto x = input(n);
            // These are the same inputs as the table workload, run through the overload that takes
            // no twiddle table.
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
        // The grid is 2 rates × 10 types × 10 frequencies × 7 Q values × 5 gains, which makes 7000
        // coefficient sets. The type range -1..8 reaches past the enum at both ends.
        for (double sr : {48000.0, 44100.0})
            for (int type = -1; type <= 8; ++type)
                for (double f : {-100.0, 0.0, 20.0, 440.0, 1000.0, 8000.0, 20000.0, 22049.0, 24000.0, 30000.0})
                    for (double q : {-3.0, 0.0, 0.5, 0.7071, 1.0, 6.0, 18.0})
                        for (double gain : {-24.0, -6.0, 0.0, 6.0, 24.0}) {
                            dsp::Biquad b;
                            // Each set starts from a fresh Biquad, so no coefficients carry over
                            // from the previous grid point.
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
    // Each setting becomes its own stereo workload, named after the setting. The factory captures
    // the setting by value and builds a new one-stage chain each time it runs.
    for (const Setting& s : kSettings) {
        stereoUnit(list, std::string("dsp.biquad-chain1.") + s.name, [s] {
            dsp::BiquadChainFx<1> fx;
            fx.set(0, s.type, s.frequency, s.q, s.gain, s.sampleRate);
            return fx;
        });
    }

    // A four-band chain configures every slot before use: low shelf, two peaking bands, then a
    // high shelf.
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
        // The filter is retuned at the start of each 32-frame block. phase is i / kSignalFrames in
        // [0, 1), so the cutoff 200·2^(6·phase) climbs from 200 Hz toward 12800 Hz. Halfway
        // through, at phase 0.5, it is 200·8 = 1600 Hz.
        for (int i = 0; i < kSignalFrames; i += 32) {
            const double phase = static_cast<double>(i) / kSignalFrames;
            fx.set(0, B::Lowpass, 200.0 * dmath::exp2(6.0 * phase), 12.0, 0.0, 48000.0);
            // Only the block that was just retuned is processed, in place. The filter state
            // carries across retunes, and the signal is hashed after the last block.
            fx.process(&io.left[i], &io.right[i], 32);
        }
        hashStereo(h, io);
    });
}

// The engine pools' line length: the smallest power of two, at least 2, not below
// `frames`.
uint64_t poolLength(double frames) {
    // Starting at 2 sets the minimum. For frames 48004 the loop doubles up to 65536. Any frames ≤
    // 2, or NaN (the comparison is false), returns 2.
    uint64_t n = 2;
    while (static_cast<double>(n) < frames) n *= 2;
    return n;
}

template <std::size_t N>
void bindLines(std::array<dsp::DelayLine, N>& lines, FloatPool& pool, uint64_t length) {
    // Each line takes its own length-sized slice from the pool, in array order, so every line is
    // bound before the unit runs.
    for (dsp::DelayLine& line : lines) line.bind(pool.take(length), length);
}

// A unit whose Lfo read the engine's wavetable bank.
template <typename Fx>
struct WithBank {
    Fx fx;
    // This pointer is not owned. process dereferences it on every call, so it must point to a live
    // bank by then.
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
    // Each bit depth and mix pair becomes its own stereo workload, including a fractional bit
    // count.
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
            // equalPowerMix turns the single mix value into separate dry and wet gains. The
            // distortion unit stores these directly instead of taking a mix.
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
            // Both lines are sized for one second plus four frames. At 48000 Hz that is 48004, and
            // at 44100 Hz it is 44104, and each rounds up to 65536. Every delay in the table, up
            // to 0.3 s, fits.
            bindLines(fx.lines, pool, poolLength(s.sampleRate + 4.0));
            // The final argument is true on the first call and false on the glide call. Only the
            // gliding entry, with glideTo > 0, makes the second call.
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
            // Lines are sized from 0.0367 s of audio plus four frames. At 48000 Hz that is about
            // 1765.6 and at 44100 Hz about 1622.5, and both round up to 2048.
            bindLines(fx.lines, pool, poolLength(0.0367 * s.sampleRate + 4.0));
            fx.configure(s.mix, s.sampleRate);
            fx.roomSize = s.roomSize;
            // roomSize and dampening are set after configure. These table values are what the unit
            // holds when processing starts.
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
            // A seed of 0 leaves the unit's own generator state alone. The default entry therefore
            // runs unseeded, while the others reseed with their seed and stream.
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
            // The phaser starts default-constructed and paired with the bank for its rate. It is
            // configured through unit.fx, so WithBank::process passes that bank on every block.
            WithBank<dsp::PhaserFx> unit{{}, &bankAt(s.sampleRate)};
            unit.fx.configure(s.rate, s.octaves, s.baseFrequency, s.mix, s.sampleRate, true);
            return unit;
        });
    }

    // As a fresh fx.chorus block sets it: delay in ms, depth as a fraction of it.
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
            // Lines are sized from 0.0165 s plus 132 frames. At 48000 Hz that is 924 and at 44100
            // Hz it is 859.5, and both round up to 1024.
            bindLines(unit.fx.lines, pool, poolLength(0.0165 * s.sampleRate + 132.0));
            unit.fx.configure(s.rate, s.delayMs, s.depth, s.feedback, s.sampleRate, true);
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
            // Lines hold 0.1 s plus four frames. At 48000 Hz that is 4804 and at 44100 Hz it is
            // 4414, and both round up to 8192.
            bindLines(unit.fx.lines, pool, poolLength(0.1 * s.sampleRate + 4.0));
            unit.fx.configure(s.semitones, s.mix, s.sampleRate, true);
            return unit;
        });
    }
}

void hashFloats(Hasher& h, const float* v, std::size_t n) {
    // Hashes exactly n floats from v, in order. The caller passes the count, so only that prefix
    // of a larger buffer is covered.
    for (std::size_t i = 0; i < n; ++i) h.add(v[i]);
}

// An impulse response of `frames` frames at `rate`: the default room, or (short) a
// decaying noise burst on the left only.
Stereo impulseResponse(bool defaultRoom, int frames, double rate) {
    // Both channels start zero-filled. The noise branch writes only the left channel, so the right
    // stays silent.
    Stereo ir{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    if (defaultRoom) {
        dsp::makeDefaultImpulse(ir.left.data(), ir.right.data(), frames, rate);
    } else {
        Pcg32 g;
        // A fixed seed gives the same burst on every run.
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
    // With the defaults the rig runs fully wet. The convolver factory replaces both gains from the
    // setting's mix.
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
            // Eleven power-of-two lengths from 2 to 2048 are run. Each has its own seed, with
            // stream 11, for the real and imaginary inputs.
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
            // The length is 2.5 s of frames: 55125 at 22050 Hz, 110250 at 44100 Hz, and 120000 at
            // 48000 Hz.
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
    // frames is the impulse length and capacity is what the kernel reserves. The cut entry
    // reserves 30000 for a 120000-frame room. The short entry reserves 1024 for 300 frames and
    // resamples from 44100 to 48000 Hz.
    static constexpr KernelSetting kKernels[] = {
        {"default-room", true, false, 120000, 120000, 48000.0, 48000.0, 1.0},
        {"default-room-mixed-44k1", true, false, 110250, 110250, 44100.0, 44100.0, 0.4},
        {"short-mono-resampled", false, true, 300, 1024, 44100.0, 48000.0, 1.0},
        {"default-room-cut", true, false, 120000, 30000, 48000.0, 48000.0, 0.8},
    };
    for (const KernelSetting& s : kKernels) {
        // Both the kernel workload and the convolver workload capture this builder. Each builds
        // its own kernel from the same setting.
        auto makeKernel = [s] {
            const Stereo ir = impulseResponse(s.defaultRoom, s.frames, s.srcRate);
            dsp::ConvolutionKernel k;
            k.reserve(s.capacity);
            // The mono setting passes nullptr for the right channel, so build receives only the
            // left impulse.
            k.build(ir.left.data(), s.mono ? nullptr : ir.right.data(), static_cast<unsigned>(s.frames), s.srcRate,
                    s.dstRate);
            return k;
        };
        list.add(std::string("dsp.convolution-kernel.") + s.name, [makeKernel](Hasher& h) {
            const dsp::ConvolutionKernel k = makeKernel();
            // The hash takes the kernel's length and tail-part count, then per channel the
            // impulse, head and mid spectra, and the tail. The tail is hashed only up to tailParts
            // × kTailBins, so reserved space beyond the used parts is not included.
            h.add(static_cast<int32_t>(k.length));
            h.add(static_cast<int32_t>(k.tailParts));
            for (int c = 0; c < 2; ++c) {
                hashFloats(h, k.impulse[c].data(), static_cast<std::size_t>(k.length));
                for (const auto* v : {&k.head[c], &k.midRe[c], &k.midIm[c]}) hashFloats(h, v->data(), v->size());
                const std::size_t tail = static_cast<std::size_t>(k.tailParts) * dsp::ConvolutionKernel::kTailBins;
                hashFloats(h, k.tailRe[c].data(), tail);
                hashFloats(h, k.tailIm[c].data(), tail);
            }
        });
        stereoUnit(list, std::string("dsp.convolver.") + s.name, [s, makeKernel] {
            ConvolverRig rig;
            rig.kernel = makeKernel();
            // The convolver is reserved to the kernel's tail capacity before the rig is returned
            // and processed.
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
            // Each compressor is prepared with its sample rate and then given its threshold, knee,
            // ratio, attack and release.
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
        // Processes in 32-frame blocks and hashes the reduction after each block. That is one
        // reading per block, then the processed signal.
        for (std::size_t i = 0; i < io.left.size(); i += 32) {
            c.process(&io.left[i], &io.right[i], 32);
            h.add(c.reductionDb());
        }
        hashStereo(h, io);
    });
}

// Registration order follows the calls: FFT, biquads, effects, convolution, then the compressor.
const WorkloadGroup kGroup("dsp", [](WorkloadList& list) {
    fft(list);
    biquads(list);
    effects(list);
    convolution(list);
    compressor(list);
});

} // namespace

} // namespace quillorn::determinism
