// Determinism workloads of configuration, modulation and rendering: every block
// type's unit settings from its defaults and over sweeps of its parameters, LFO
// worlds hashed tick by tick, and whole worlds rendered for seconds, hashed frame by
// frame.
#include "determinism/fixtures.h"
#include "determinism/harness.h"

#include "catalogue/param_index.h"
#include "quillorn/engine.h"

#include "support/engine_support.h"
#include "support/patch_support.h"

#include <cstdio>
#include <string>
#include <vector>

namespace quillorn::determinism {

namespace {

using gen::BlockType;

// Only the five coefficients are hashed, which is what configuration sets.
void hashBiquad(Hasher& h, const dsp::Biquad& b) {
    for (double v : {b.b0, b.b1, b.b2, b.a1, b.a2}) h.add(v);
}

// The phase is hashed along with the settings, so tick-by-tick hashes show the LFO advancing.
void hashLfo(Hasher& h, const dsp::Lfo& l) {
    for (double v : {l.frequency, l.phaseOffset, l.min, l.max, l.sampleRate, l.phase}) h.add(v);
    h.add(static_cast<uint32_t>(l.waveform));
}

// Every setting configuration writes, for the block's type.
void hashSettings(Hasher& h, const Engine& e, const Block& b) {
    // Types with no case here hash only their voices below.
    switch (b.type) {
    case BlockType::FxAutoWah: {
        const dsp::AutoWahFx& w = b.wah;
        for (double v : {w.dry, w.wet, w.attackRate, w.releaseRate, w.minFrequency, w.maxFrequency, w.inputBoost,
                         w.sampleRate})
            h.add(v);
        hashBiquad(h, w.followerLeft);
        hashBiquad(h, w.peakLeft);
        for (const dsp::Biquad& q : w.lowpassLeft) hashBiquad(h, q);
        break;
    }
    case BlockType::FxBitCrusher:
        for (double v : {b.crusher.step, b.crusher.dry, b.crusher.wet}) h.add(v);
        break;
    case BlockType::FxChomp: {
        const dsp::ChompFx& c = b.chomp;
        hashBiquad(h, c.left);
        hashBiquad(h, c.right);
        for (double v : {c.centre, c.q, c.gain, c.sampleRate}) h.add(v);
        for (int64_t v : {c.counter, c.nextJump, c.interval}) h.add(v);
        h.add(c.rng.state);
        h.add(c.rng.inc);
        break;
    }
    case BlockType::FxChopper:
        hashLfo(h, b.chopperLfo[0]);
        hashLfo(h, b.chopperLfo[1]);
        for (double v : {b.chopperDry, b.chopperWet, b.chopperDepth}) h.add(v);
        break;
    case BlockType::FxChorus:
        hashLfo(h, b.chorus.lfoLeft);
        hashLfo(h, b.chorus.lfoRight);
        for (double v : {b.chorus.dry, b.chorus.wet, b.chorus.feedback, b.chorus.sampleRate}) h.add(v);
        break;
    case BlockType::FxCompressor:
        // A compressor block's settings live in the engine's compressors pool at its slot; a block
        // without one (slot below 0) adds nothing here.
        if (b.dspSlot >= 0) {
            const dsp::MasterCompressor& c = e.compressors[static_cast<std::size_t>(b.dspSlot)];
            for (double v : {c.linearThreshold, c.slope, c.k, c.kneeThresholdDb, c.kneeThreshold, c.yKneeThresholdDb,
                             c.makeupGain, c.attackFrames, c.satReleaseFrames, c.kA, c.kB, c.kC, c.kD, c.kE})
                h.add(v);
        }
        break;
    case BlockType::FxDistortion:
        for (double v : {b.distortion.k, b.distortion.dry, b.distortion.wet}) h.add(v);
        break;
    case BlockType::FxEq:
        for (int s = 0; s < 4; ++s) {
            hashBiquad(h, b.eq.left[s]);
            hashBiquad(h, b.eq.right[s]);
        }
        break;
    // This type reuses the eq field, and only its first two left stages are hashed.
    case BlockType::PowerSoundLaser:
        hashBiquad(h, b.eq.left[0]);
        hashBiquad(h, b.eq.left[1]);
        break;
    case BlockType::FxFilter:
        hashBiquad(h, b.filter.left[0]);
        hashBiquad(h, b.filter.right[0]);
        h.add(b.filterGain);
        break;
    case BlockType::FxPhaser:
        hashLfo(h, b.phaser.lfoLeft);
        hashLfo(h, b.phaser.lfoRight);
        for (double v : {b.phaser.dry, b.phaser.wet, b.phaser.q, b.phaser.sampleRate}) h.add(v);
        break;
    case BlockType::FxPitchShifter:
        for (const dsp::Lfo* l : {&b.shifter.lfoA, &b.shifter.lfoB, &b.shifter.lfoFade}) hashLfo(h, *l);
        for (double v : {b.shifter.dry, b.shifter.wet, b.shifter.sampleRate}) h.add(v);
        break;
    case BlockType::FxReverb:
        for (double v : {b.reverb.dry, b.reverb.wet, b.reverb.roomSize, b.reverb.sampleRate}) h.add(v);
        hashBiquad(h, b.reverb.damping[0]);
        hashBiquad(h, b.reverb.allpassLeft[0]);
        break;
    case BlockType::FxScuzz:
    case BlockType::FxVibrato: hashLfo(h, b.pitchLfo); break;
    case BlockType::FxStereoDelay:
        for (double v : {b.delay.dry, b.delay.wet, b.delay.feedback, b.delay.delay, b.delay.targetDelay,
                         b.delay.smoothing, b.delay.sampleRate})
            h.add(v);
        break;
    case BlockType::FxVolume: h.add(b.volumeGain); break;
    default: break;
    }
    // Voices are hashed for every block type, after the per-type settings.
    for (const Voice& v : b.voices) {
        for (double x : v.envelope) h.add(x);
        h.add(v.envelopeRate);
        h.add(v.noiseColour);
        h.add(static_cast<uint32_t>(v.oscillator.waveform));
        h.add(v.tableOscillator.table);
        for (double x : {v.tableOscillator.targetPosition, v.tableOscillator.position, v.tableOscillator.smoothing})
            h.add(x);
    }
}

// Values a parameter is swept over: its slider's ends and middle, past both ends,
// and a few that no slider gives.
std::vector<double> sweepValues(const gen::ParamInfo& p) {
    // Raw values for every parameter, including ±1e6 far outside any slider, so limits applied to
    // raw input are hashed.
    std::vector<double> values = {0.0, 1.0, -1.0, 0.5, 2.5, 7.0, 1e6, -1e6};
    // Points along the slider's span, including half a span past each end; for min 20 and max
    // 20000 the span is 19980, giving 20, 5015, 10010, 20000, -9970 and 29990.
    if (p.transform != gen::Transform::None) {
        const double span = p.max - p.min;
        for (double s : {0.0, 0.25, 0.5, 1.0, -0.5, 1.5}) values.push_back(p.min + s * span);
    }
    values.push_back(p.defaultValue);
    return values;
}

void configuration(WorkloadList& list) {
    for (uint32_t t = 0; t < gen::kBlockTypeCount; ++t) {
        const gen::BlockInfo& info = gen::kBlocks[t];
        const auto type = static_cast<BlockType>(t);
        // Defaults at two rates, since rate-dependent settings such as filter coefficients differ
        // between them.
        list.add("configure.defaults/" + std::string(info.id), [type](Hasher& h) {
            for (int32_t rate : {44100, 48000}) {
                auto e = test::makeEngine(rate, 77);
                e->apply(test::addBlock(5, type));
                hashSettings(h, *e, test::blockOf(*e, 5));
            }
        });
        // A type without parameters gets a defaults workload but no sweep.
        if (info.paramCount == 0) continue;
        list.add("configure.sweep/" + std::string(info.id), [type, &info](Hasher& h) {
            auto e = test::makeEngine(48000, 77);
            e->apply(test::addBlock(5, type));
            // Fresh: every change in the creation tick; then later changes.
            for (bool later : {false, true}) {
                // The second pass runs one tick first, so the same changes reach a block that
                // already exists rather than one in its creation tick.
                if (later) test::runTicks(*e, 1);
                for (int i = 0; i < info.paramCount; ++i) {
                    for (double v : sweepValues(info.params[i])) {
                        test::configureParam(*e, 5, i, v);
                        hashSettings(h, *e, test::blockOf(*e, 5));
                    }
                    // Each parameter is put back to its default before the next one is swept, so
                    // each sweep starts from the same settings as a fresh block.
                    test::configureParam(*e, 5, i, info.params[i].defaultValue);
                }
            }
        });
    }
}

// LFO worlds: targets on linear, log, angle and reversed sliders, several LFOs on
// one parameter, synced and free, moved in and out of reach; hashed every tick.
void modulators(WorkloadList& list) {
    list.add("modulators.world", [](Hasher& h) {
        auto e = test::makeEngine(48000, 9);
        struct Target {
            uint32_t id;
            BlockType type;
            int param;
        };
        // Targets take ids from 101 and the 21 LFOs take ids 1 to 21 (three per target), so the
        // two ranges never collide.
        const Target targets[] = {{101, BlockType::FxFilter, 0},    {102, BlockType::FxVolume, 0},
                                  {103, BlockType::PowerLaser, 0},  {104, BlockType::FxChomp, 0},
                                  {105, BlockType::PowerEmitter, 2}, {106, BlockType::InputComputerKeyboard, 1},
                                  {107, BlockType::SourceWavetable, 1}};
        uint32_t lfo = 1;
        double x = 0.0;
        for (const Target& t : targets) {
            e->apply(test::addBlock(t.id, t.type, x, 0));
            for (int k = 0; k < 3; ++k) {
                const uint32_t id = lfo++;
                // Parameter 1 gets the target's id and parameter 2 its parameter index; only the
                // middle LFO of each three (k == 1) gets 1.0 for parameter 4.
                test::applyAll(*e, {test::addBlock(id, BlockType::FxLfo, x + 2 + k, 1),
                                    test::setParam(id, 1, t.id), test::setParam(id, 2, t.param),
                                    test::setParam(id, 3, (id * 7) % 5), test::setParam(id, 4, k == 1 ? 1.0 : 0.0),
                                    test::setParam(id, 5, 0.3 + 1.7 * id), test::setParam(id, 6, 0.25 * id),
                                    test::setParam(id, 7, 0.15 * k + 0.3), test::setParam(id, 8, 0.1 * id)});
            }
            // Each target and its three LFOs sit 100 units from the next group.
            x += 100.0;
        }
        for (int tick = 0; tick < 480; ++tick) {
            // LFO 2 is the middle LFO of target 101.
            if (tick == 100) e->apply(test::moveBlock(2, 40, 40));         // one LFO leaves its target
            if (tick == 200) e->apply(test::setParam(102, 0, 12.0));      // the own value of a moved parameter
            if (tick == 300) e->apply(test::moveBlock(2, 3, 1));           // and comes back
            if (tick == 350) e->apply(test::tempo(97.0));
            // LFO 5 belongs to target 102; from this tick it is skipped below because its slot is
            // gone.
            if (tick == 400) e->apply(test::removeBlock(5));
            test::runTicks(*e, 1);
            for (const Target& t : targets) {
                const Block& b = test::blockOf(*e, t.id);
                h.add(b.params[static_cast<std::size_t>(t.param)]);
                h.add(b.modulatedMask);
                h.add(b.baseAngle);
            }
            for (uint32_t id = 1; id < lfo; ++id) {
                if (e->slotOf(id) < 0) continue;
                const Block& b = test::blockOf(*e, id);
                h.add(b.lfoPhase);
                for (float r : b.readout) h.add(r);
            }
        }
        hashSettings(h, *e, test::blockOf(*e, 101));
        hashSettings(h, *e, test::blockOf(*e, 104));
    });
}

void hashAudio(Hasher& h, const test::Audio& a) {
    for (std::size_t i = 0; i < a.left.size(); ++i) {
        h.add(a.left[i]);
        h.add(a.right[i]);
    }
}

std::vector<float> noiseSample(uint32_t frames, uint64_t seed) {
    std::vector<float> s(frames);
    Pcg32 rng;
    rng.seed(seed, 11);
    for (float& v : s) v = rng.nextFloat() * 2.0f - 1.0f;
    return s;
}

// Renders `seconds` of the world in call sizes that vary, with host input noise,
// hashing every frame. Before each call, `during(engine, from, to)` may change the
// world: the frames rendered so far went from `from` to `to` since the last call,
// so a change due at frame T is made once, when from < T <= to.
template <typename During>
void renderWorld(Hasher& h, Engine& e, double seconds, During during) {
    // For example, 3 s at 44100 Hz gives 132300 frames.
    const int frames = static_cast<int>(seconds * e.sampleRate);
    const std::vector<float> inL = noiseSample(static_cast<uint32_t>(frames), 1);
    const std::vector<float> inR = noiseSample(static_cast<uint32_t>(frames), 2);
    test::Audio out{std::vector<float>(static_cast<std::size_t>(frames)), std::vector<float>(static_cast<std::size_t>(frames))};
    static constexpr int kSizes[] = {512, 1, 333, 4096, 64, 1000};
    int done = 0;
    int last = -1;
    for (int call = 0; done < frames; ++call) {
        // On the first call from is -1 and to is 0, so a change due at frame 0 fires before
        // anything renders.
        during(e, last, done);
        last = done;
        // One cycle of sizes covers 6006 frames; the final call is cut to what remains.
        const int n = std::min(kSizes[call % std::size(kSizes)], frames - done);
        e.process(inL.data() + done, inR.data() + done, out.left.data() + done, out.right.data() + done,
                  static_cast<unsigned>(n));
        done += n;
    }
    hashAudio(h, out);
}

void soundVoices(Engine& e, uint32_t id, int count, double pitch) {
    // Each voice is half the base pitch higher than the last: 220 gives 220, 330, 440 and 550.
    for (int v = 0; v < count; ++v) test::startVoice(e, id, v, pitch * (1.0 + 0.5 * v));
}

void rendering(WorkloadList& list) {
    // Each voice type alone through a filter, its voices in their envelopes.
    const BlockType sources[] = {BlockType::SourceTone,      BlockType::SourceWavetable, BlockType::SourceNoise,
                                 BlockType::SourceSample,    BlockType::SourceRecorder,  BlockType::SourceSampleGen,
                                 BlockType::SourceGranular,  BlockType::SourceMicrophone};
    for (BlockType type : sources) {
        list.add("render.source/" + std::string(gen::kBlocks[static_cast<std::size_t>(type)].id), [type](Hasher& h) {
            EngineConfig config;
            config.sampleRate = 44100;
            config.seed = 4;
            // The existing comment gives the reason for turning host input mode off.
            config.hostInputMode = false; // the microphone's own gate
            auto e = Engine::create(config);
            const std::vector<float> sample = noiseSample(48000 * 2, 3);
            e->apply(test::addBlock(1, type, 0, 0));
            (void)e->attachSample(1, SampleBuffer{sample.data(), nullptr, 96000, 48000.0});
            e->apply(test::addBlock(2, BlockType::FxFilter, 3, 0));
            e->apply(test::addBlock(3, BlockType::FxVibrato, 0, 3));
            const bool hz = type == BlockType::SourceTone || type == BlockType::SourceWavetable;
            soundVoices(*e, 1, 4, hz ? 220.0 : 0.75);
            renderWorld(h, *e, 3.0, [](Engine& w, int from, int to) {
                Block& b = test::blockOf(w, 1);
                // Voices 0 and 1 are released; stage 4 is set only for a voice whose envelope had
                // started, and one still at stage 0 stays there.
                if (from < 30000 && to >= 30000) // releases, then a glide and a new gate
                    for (int v = 0; v < 2; ++v) {
                        b.voices[v].on = 0;
                        b.voices[v].releaseLevel = b.voices[v].envelopeLevel;
                        b.voices[v].envelopeStage = b.voices[v].envelopeStage != 0 ? 4 : 0;
                    }
                if (from < 60000 && to >= 60000) {
                    // The glide spans 4000 frames with step (1.5p - p) / 4000 = p / 8000; for the
                    // tone source voice 2 sits at 440, so the target is 660 and the step 0.055.
                    b.voices[2].glideTarget = b.voices[2].pitch * 1.5;
                    b.voices[2].glideLeft = 4000;
                    b.voices[2].glideStep = (b.voices[2].glideTarget - b.voices[2].pitch) / 4000;
                    // A new voice, index 5, starts at voice 2's pitch before the glide moves it.
                    test::startVoice(w, 1, 5, b.voices[2].pitch);
                }
            });
        });
    }

    // Each noise colour alone, its four voices sounding: the pink filter runs two
    // streams per voice, which the WebAssembly build once rendered with other bits.
    static constexpr const char* kColours[] = {"white", "pink", "brown"};
    // The colour index is passed as the waveform parameter, in the order of kColours.
    for (int colour = 0; colour < 3; ++colour) {
        list.add(std::string("render.noise/") + kColours[colour], [colour](Hasher& h) {
            EngineConfig config;
            config.seed = 15;
            auto e = Engine::create(config);
            e->apply(test::addBlock(1, BlockType::SourceNoise, 0, 0));
            // The parameter index is looked up by name rather than written as a number.
            e->apply(test::setParam(1, paramIndex(BlockType::SourceNoise, "waveform"), colour));
            soundVoices(*e, 1, 4, 0.75);
            renderWorld(h, *e, 2.0, [](Engine&, int, int) {});
        });
    }

    // The dense world of the rendering tests: every source and effect type, sound
    // lasers listening, a stage world, host input, and a script that moves, removes
    // and changes blocks while it plays.
    list.add("render.dense-world", [](Hasher& h) {
        const std::string_view name = "render/scenarios/dense-world.json";
        nlohmann::json scenario;
        std::string error;
        // On a parse failure the error is printed and the scenario stays empty JSON, yet the
        // workload still runs.
        for (const Fixture& f : fixtures())
            if (f.name == name && !patch::parseJson(f.text, scenario, error)) std::fprintf(stderr, "%s\n", error.c_str());
        // The patch and its script are loaded into a 48000 Hz world.
        test::World world = test::loadWorld(scenario["patch"], &scenario["script"], 48000);
        const std::vector<float> sample = noiseSample(44100, 5);
        const SampleBuffer view{sample.data(), nullptr, 44100, 44100.0};
        auto sound = [&](Engine& e) {
            for (int a = 0; a < e.activeCount; ++a) {
                const Block& b = e.blocks[e.active[a]];
                // Only blocks whose kind is AudioSource get the sample and voices.
                if (gen::kBlocks[static_cast<std::size_t>(b.type)].kind != gen::BlockKind::AudioSource) continue;
                (void)e.attachSample(b.id, view);
                const bool hz = b.type == BlockType::SourceTone || b.type == BlockType::SourceWavetable;
                soundVoices(e, b.id, 3, hz ? 110.0 : 0.9);
            }
        };
        sound(*world.engine);
        for (auto& [id, stage] : world.stages) {
            // The existing comment gives the reason the stage's commands are applied before
            // sounding it.
            stage->applyDueCommands(); // its patch is queued
            sound(*stage);
        }
        (void)world.engine->attachSample(world.id("convolver"), view); // a room of its own
        renderWorld(h, *world.engine, 4.0, [](Engine& w, int from, int to) {
            // At frame 150000 (3.125 s at 48000 Hz) the master is set to 0.6, midway through the
            // four seconds.
            if (from < 150000 && to >= 150000) w.apply(test::setMaster(0.6));
        });
    });
}

// Every scenario of the tick and note tests rendered for two seconds: worlds in
// which particles, beams, presses, notes and arpeggios open the voices, heard frame
// by frame.
void scenarioAudio(WorkloadList& list) {
    // Fixtures under both prefixes are picked, each becoming its own workload named after the
    // fixture.
    for (const std::string_view prefix : {std::string_view("tick/scenarios/"), std::string_view("voices/scenarios/")}) {
        for (const Fixture& f : fixtures()) {
            if (f.name.substr(0, prefix.size()) != prefix) continue;
            list.add("render.scenario/" + std::string(f.name), [&f](Hasher& h) {
                nlohmann::json scenario;
                std::string error;
                // A parse error is printed but the world is still built and rendered.
                if (!patch::parseJson(f.text, scenario, error)) std::fprintf(stderr, "%s\n", error.c_str());
                test::World world = test::scenarioWorld(scenario);
                renderWorld(h, *world.engine, 2.0, [](Engine&, int, int) {});
            });
        }
    }
}

// The four builders are registered together under the group name "render".
void renderGroup(WorkloadList& list) {
    configuration(list);
    modulators(list);
    rendering(list);
    scenarioAudio(list);
}

const WorkloadGroup kGroup("render", renderGroup);

} // namespace

} // namespace quillorn::determinism
