// Determinism workloads: the band-limited wavetable bank, the Lfo and tone
// oscillator that read it, the morphing table bank and its oscillator.
#include "determinism/workloads/support.h"

#include "quillorn/dsp.h"

#include <string>
#include <string_view>

namespace quillorn::determinism {

namespace {

// Every value other than the three named ones, Sawtooth included, falls through to "sawtooth". The
// name only labels workloads.
const char* waveformName(dsp::Waveform w) {
    switch (w) {
    case dsp::Waveform::Sine: return "sine";
    case dsp::Waveform::Square: return "square";
    case dsp::Waveform::Triangle: return "triangle";
    default: return "sawtooth";
    }
}

// This order fixes the order in which the lookup and oscillator workloads add values to the hash.
constexpr dsp::Waveform kWaveforms[] = {dsp::Waveform::Sine, dsp::Waveform::Square, dsp::Waveform::Triangle,
                                        dsp::Waveform::Sawtooth};

void wavetables(WorkloadList& list) {
    // Every table of the bank, at each of its three table sizes.
    for (double sr : {22050.0, 48000.0, 96000.0}) {
        // The name uses the integer rate, as in "dsp.wavetable-bank.tables-22050". bankAt maps
        // 22050, 48000 and 96000 to its three separate static banks.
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
                    // Pointers are hashed as offsets from the start of the bank's data. The hash
                    // then records which tables were chosen, not where the bank sits in memory.
                    h.add(static_cast<uint64_t>(k.lower.data() - bank.data.data()));
                    h.add(static_cast<uint64_t>(k.upper.data() - bank.data.data()));
                    h.add(k.fraction);
                }
            };
            // This gives 2001 frequencies spaced 0.1 apart, covering negatives and zero.
            forEach(-100.0, 100.0, 2000, look);
            // This covers 41 binades (2^-20 to 2^20) times 64 points, which is 2624 frequencies.
            // sweep also adds each returned 0.0 to the hash, so the count of calls is part of the
            // result.
            binadeSweep(h, -20, 20, 6, [&](double f) { look(f); return 0.0; });
            // These edge inputs are signed zeros, non-finite values, a huge frequency and exactly
            // half the sample rate.
            for (double f : {0.0, -0.0, kNaN, kInf, -kInf, 1e300, 0.5 * sr}) look(f);
        }
    });

    // LFOs at sub-audio and audio rates, with phase offsets and mapped ranges.
    struct LfoSetting {
        const char* name;
        double frequency, phaseOffset, min, max, sampleRate;
    };
    // The "fast-44k1" setting runs at 44100 Hz but reads the 48 kHz bank, because 44100 <= 88200
    // in bankAt. The "reversed-range" setting has min above max and a phase offset below -1.
    static constexpr LfoSetting kLfos[] = {
        {"slow", 0.25, 0.0, 0.0, 1.0, 48000.0},
        {"offset", 3.0, 0.3, -1.0, 1.0, 48000.0},
        {"fast-44k1", 40.0, 0.75, 200.0, 5000.0, 44100.0},
        {"audio-rate", 1500.0, 0.0, -0.5, 0.5, 48000.0},
        {"reversed-range", 7.0, -1.25, 1.0, -1.0, 48000.0},
    };
    for (dsp::Waveform w : kWaveforms) {
        for (const LfoSetting& s : kLfos) {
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
                // The final phase is hashed so that drift in the accumulator shows up even where
                // the output would not.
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
                // A sine reads no bank, gets a null bank pointer and never calls lookup. Every
                // other waveform reads tables chosen for its frequency.
                osc.bank = w == dsp::Waveform::Sine ? nullptr : &bank;
                osc.frequency = f;
                osc.size = bank.size;
                // The increment is the number of table samples advanced per output frame. For
                // example, a frequency of one hundredth of the bank's sample rate advances
                // size/100 samples per frame.
                osc.increment = bank.size * f / bank.sampleRate;
                if (w != dsp::Waveform::Sine) osc.lookup = bank.lookup(w, f);
            };
            // The frequencies run from the bottom of the range to 19000 Hz, close to the 24 kHz
            // Nyquist, plus a negative frequency.
            for (double f : {27.5, 261.6, 1760.0, 7040.0, 19000.0, -440.0}) {
                dsp::Oscillator osc;
                osc.waveform = w;
                tune(osc, f);
                for (int i = 0; i < 4096; ++i) h.add(osc.next());
                h.add(osc.phase);
            }
            dsp::Oscillator osc;
            osc.waveform = w;
            for (int i = 0; i < kSignalFrames; ++i) {
                // Every 64 frames the oscillator is retuned to 110·2^(7i/kSignalFrames). The
                // frequency starts at 110 Hz and rises exponentially toward 14080 Hz, seven
                // octaves up, without quite reaching it.
                if (i % 64 == 0) tune(osc, 110.0 * dmath::exp2((7.0 * i) / kSignalFrames));
                h.add(osc.next());
            }
            h.add(osc.phase);
        });
    }
}

// The morphing bank is the same at every rate but its Nyquist; built once.
const dsp::TableBank& tableBank() {
    // The bank is built on the first call and shared by every workload after that.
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
        for (int32_t i = -3; i <= 12; ++i) h.add(dsp::TableBank::period(i));
        for (std::string_view name : dsp::TableBank::names())
            for (char c : name) h.add(static_cast<uint32_t>(static_cast<unsigned char>(c)));
    });
    // Level choice for table frequencies, at the 48 kHz bank and at a 44.1 kHz Nyquist.
    list.add("dsp.table-bank.bands", [](Hasher& h) {
        // A copy of the shared bank with only its nyquist lowered to 22050 lets the same tables be
        // checked under a 44.1 kHz limit without building a second bank.
        dsp::TableBank other = tableBank();
        other.nyquist = 22050.0;
        for (const dsp::TableBank* bank : {&tableBank(), static_cast<const dsp::TableBank*>(&other)}) {
            auto bands = [&](double f) {
                const auto b = bank->bands(f);
                h.add(b.level);
                h.add(b.fraction);
            };
            // This gives 20001 frequencies spaced 1.5 Hz apart, from -100 up past 48 kHz Nyquist.
            forEach(-100.0, 30000.0, 20000, bands);
            // This covers 27 binades (2^-10 to 2^16) times 64 points, which is 1728 frequencies.
            // Each returned 0.0 is hashed as well.
            binadeSweep(h, -10, 16, 6, [&](double f) { bands(f); return 0.0; });
            for (double f : {0.0, -0.0, kNaN, kInf, -kInf, 1e300, 23.4375, 46.875, 12000.0}) bands(f);
        }
    });
    // Cells for positions and bands across (and beyond) their ranges.
    list.add("dsp.table-bank.read", [](Hasher& h) {
        const dsp::TableBank& bank = tableBank();
        // The range starts at -1, an index below the first table.
        for (int32_t t = -1; t <= 9; ++t) {
            auto read = [&](double position) {
                for (uint32_t level : {0u, 3u, 8u, 9u, 40u}) {
                    // Every read uses the same band fraction of 0.375, so only the level varies
                    // across the inner loop.
                    const auto c = bank.read(t, position, {level, 0.375});
                    for (const float* p : {c.frameALevelA, c.frameBLevelA, c.frameALevelB, c.frameBLevelB})
                        h.add(static_cast<uint64_t>(p - bank.data.data()));
                    h.add(c.sizeA);
                    h.add(c.sizeB);
                    h.add(c.frameFraction);
                    h.add(c.levelFraction);
                }
            };
            // This gives 301 positions spaced 0.005 apart, reaching 0.25 beyond each end of 0 to
            // 1.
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
        // The last three settings are out of range on purpose: a negative table with a NaN
        // position and negative zoom, table 11 at position 3 with a single point, and a request
        // for zero points.
        static constexpr Setting kPictures[] = {{0, 0.0, 256, 1.0}, {1, 0.37, 300, 1.0}, {2, 1.0, 64, 0.25},
                                               {3, 0.5, 128, 0.5},  {4, 0.81, 200, 1.0}, {5, 0.12, 2048, 1.0},
                                               {6, 0.66, 97, 0.75}, {7, 0.93, 512, 1.0}, {8, 0.25, 33, 1.5},
                                               {-2, kNaN, 16, -1.0}, {11, 3.0, 1, 1.0},  {4, 0.5, 0, 1.0}};
        for (const Setting& s : kPictures) {
            const auto pic = dsp::TableBank::picture(s.table, s.position, s.n, s.zoom);
            // The size is hashed before the samples, so an empty picture still leaves its mark on
            // the hash.
            h.add(static_cast<uint64_t>(pic.size()));
            for (float v : pic) h.add(v);
        }
    });
    // Each table's voice at a low, middle and high pitch, gliding through the morph,
    // then with a pitch offset that sweeps in cents (bands every frame).
    for (int32_t t = 0; t < dsp::TableBank::kTables; ++t) {
        list.add("dsp.table-oscillator." + std::string(dsp::TableBank::names()[t]), [t](Hasher& h) {
            const dsp::TableBank& bank = tableBank();
            for (double f : {55.0, 440.0, 3520.0, -220.0}) {
                dsp::TableOscillator osc;
                osc.table = t;
                // The position starts at 0.1 and smooths toward 0.9 at 0.001. The position hashed
                // after 4096 frames records how far the glide got.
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
            osc.targetPosition = osc.position = 0.45;
            osc.setFrequency(261.6, &bank, 44100.0);
            for (int i = 0; i < kSignalFrames; ++i)
                h.add(osc.next(2400.0 * dmath::sin((6.283185307179586 * i) / kSignalFrames)));
            h.add(osc.phase);
        });
    }
    // This oscillator never gets setFrequency or a bank. Its increment is set directly, and the
    // offset alternates between 0 and 50 each frame.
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

// One group, named "wavetables", registers both the wavetable and the morphing-table workloads.
const WorkloadGroup kGroup("wavetables", [](WorkloadList& list) {
    wavetables(list);
    morphingTables(list);
});

} // namespace

} // namespace quillorn::determinism
