#include "quillorn/engine.h"

#include "dsp/fx_support.h"
#include "support/allocation_counter.h"
#include "support/engine_support.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace quillorn;
using gen::BlockType;
using quillorn::test::addBlock;
using quillorn::test::applyAll;
using quillorn::test::blockOf;
using quillorn::test::configureParam;
using quillorn::test::loadScenario;
using quillorn::test::countAllocations;
using quillorn::test::makeEngine;
using quillorn::test::moveBlock;
using quillorn::test::renderFrames;
using quillorn::test::setMaster;
using quillorn::test::startVoice;

namespace {

constexpr double kVoiceGain = 0.31498026247371824;
constexpr std::array<double, 4> kFlat = {0.0, 0.5, 1.0, 0.01}; // level 1 from the first frame

// 48 kHz without the master compressor: the output is the master bus times the
// master gain, exactly.
EngineConfig plain() {
    EngineConfig config;
    config.sampleRate = 48000;
    config.seed = 1;
    config.masterCompressor = false;
    return config;
}

std::unique_ptr<Engine> engineWithout() { return Engine::create(plain()); }

// Sample data of one constant value, or an impulse at frame `at`.
struct Constant {
    std::vector<float> data;
    explicit Constant(float value, uint32_t frames = 4096) : data(frames, value) {}
    SampleBuffer view() const { return {data.data(), nullptr, static_cast<uint32_t>(data.size()), 48000.0}; }
};

// The source.sample with that id loops `sample` at full level from now on: its
// chain carries value * kVoiceGain on both sides, every frame.
void playSteadily(Engine& e, uint32_t id, const Constant& sample) {
    ASSERT_TRUE(e.attachSample(id, sample.view()));
    startVoice(e, id, 0, 1.0);
    blockOf(e, id).voices[0].envelope = kFlat;
}

void addSteadySource(Engine& e, uint32_t id, double x, const Constant& sample) {
    e.apply(addBlock(id, BlockType::SourceSample, x, 0));
    playSteadily(e, id, sample);
}

float steady(float value) { return static_cast<float>(value * 1.0 * kVoiceGain * 1.0); }

} // namespace

// From the start the chains fade in over max(1, rate / 200) frames; a chunk never
// crosses the end of the fade, so the gain ramps exactly and then holds at 1.
TEST(Render, StartUpFadesInOverTheFadeLength) {
    for (int callSize : {1, 7, 200, 512, 4096}) {
        SCOPED_TRACE(callSize);
        auto e = engineWithout();
        const Constant half(0.5f);
        addSteadySource(*e, 1, 0, half);
        const auto out = renderFrames(*e, 1000, callSize);
        const float chain = steady(0.5f);
        for (int i = 0; i < 1000; ++i) {
            const double g = i < 240 ? i / 240.0 : 1.0;
            const float bus = i < 240 ? static_cast<float>(chain * g) : chain;
            ASSERT_EQ(out.left[i], static_cast<float>(bus * 0.25)) << i;
            ASSERT_EQ(out.right[i], out.left[i]) << i;
        }
    }
}

// A link change fades the changed chain out over 240 frames, switches, and fades
// the rebuilt chain in over 240 frames; the other chain plays on at full gain.
TEST(Render, ALinkChangeCrossfadesOnlyTheChainsThatChange) {
    // Sources a and b and a volume of 0 dB (a factor of exactly 1), each a chain of
    // its own, until the volume moves next to a at sample 1000.
    auto world = loadScenario("render/scenarios/crossfade.json", plain());
    Engine& e = *world.engine;
    const Constant a(0.5f), b(0.125f);
    playSteadily(e, world.id("a"), a);
    playSteadily(e, world.id("b"), b);
    renderFrames(e, 1000);
    ASSERT_EQ(e.fadeState, 0);
    ASSERT_EQ(e.routing.chainCount, 3);

    const auto out = renderFrames(e, 600, 64);
    const float ca = steady(0.5f), cb = steady(0.125f);
    for (int i = 0; i < 600; ++i) {
        double g = 1.0;
        if (i < 240) g = 1.0 - i / 240.0;        // fading out
        else if (i < 480) g = (i - 240) / 240.0; // fading in
        const float bus = static_cast<float>(ca * g) + cb;
        ASSERT_EQ(out.left[i], static_cast<float>(bus * 0.25)) << i;
    }
    EXPECT_EQ(e.fadeState, 0);
    EXPECT_EQ(e.routing.chainCount, 2);
}

// A change during a fade-in turns it round from the gain it reached.
TEST(Render, AChangeDuringAFadeInFadesOutFromWhereItWas) {
    // The volume joins source a's chain at sample 200, 200 frames into the start-up
    // fade-in.
    auto world = loadScenario("render/scenarios/crossfade-reversed.json", plain());
    const Constant a(0.5f);
    playSteadily(*world.engine, world.id("a"), a);
    const auto out = renderFrames(*world.engine, 800, 50);
    const float ca = steady(0.5f);
    for (int i = 0; i < 800; ++i) {
        double g = 1.0;
        if (i < 200) g = i / 240.0;                      // fading in
        else if (i < 400) g = 1.0 - (40 + i - 200) / 240.0; // out from 200/240
        else if (i < 640) g = (i - 400) / 240.0;          // the new chain fades in
        ASSERT_EQ(out.left[i], static_cast<float>(static_cast<float>(ca * g) * 0.25)) << i;
    }
}

TEST(Render, MasterGainAndCompressorLatencyButNotOnTheDirectBus) {
    auto e = makeEngine(48000); // master compressor on: 288 frames of lookahead at 48 kHz
    ASSERT_EQ(e->master.lookahead, 288);
    std::vector<float> click(48000, 0.0f);
    click[0] = 1.0f;
    const SampleBuffer view{click.data(), nullptr, 48000, 48000.0};
    e->apply(addBlock(1, BlockType::SourceSample, 0, 0));
    ASSERT_TRUE(e->attachSample(1, view));
    configureParam(*e, 1, 5, 0.0); // no loop
    e->apply(addBlock(2, BlockType::SourceAudioIn, 100, 0));
    renderFrames(*e, 2400); // past the start-up fade

    startVoice(*e, 1, 0, 1.0);
    blockOf(*e, 1).voices[0].envelope = kFlat;
    std::vector<float> inL(2048, 0.0f), inR(2048, 0.0f), outL(2048), outR(2048);
    inL[10] = 0.5f;
    inR[10] = -0.25f;
    e->process(inL.data(), inR.data(), outL.data(), outR.data(), 2048);
    for (int i = 0; i < 2048; ++i) {
        SCOPED_TRACE(i);
        // The host input passes the master stage at unity, undelayed.
        const float host = i == 10 ? 0.5f : 0.0f;
        if (i != 288) {
            ASSERT_EQ(outL[i], host);
            ASSERT_EQ(outR[i], i == 10 ? -0.25f : 0.0f);
        } else {
            // The click comes out of the compressor 288 frames late, at the master
            // gain (far below the threshold, the compressor's gain is its makeup).
            EXPECT_GT(outL[i], 0.25f * kVoiceGain * 0.5f);
            EXPECT_EQ(outL[i], outR[i]);
        }
    }
}

// In a chain with host input the chain's own sources take the master gain inside
// the chain, before its effects; the host input keeps its block gain.
TEST(Render, HostChainScalesItsSourcesByTheMasterGain) {
    // A sample and an audio input (gain 2) share a volume of +6 dB.
    auto world = loadScenario("render/scenarios/host-chain.json", plain());
    Engine& e = *world.engine;
    const Constant a(0.5f);
    playSteadily(e, world.id("sample"), a);
    e.apply(setMaster(0.5));
    renderFrames(e, 2400);
    ASSERT_EQ(e.routing.chainCount, 1);
    std::vector<float> in(256, 0.125f), outL(256), outR(256);
    e.process(in.data(), nullptr, outL.data(), outR.data(), 256); // mono input
    const float chain = steady(0.5f) * 0.5f + 0.125f * 2.0f;
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(outL[i], static_cast<float>(chain * 2.0)) << i;
        ASSERT_EQ(outR[i], outL[i]) << i;
    }
}

// The processor passes one buffer as input and output: each chunk's input is read
// before its output is written.
TEST(Render, InputAndOutputMayShareMemory) {
    // An audio input into a reverb, and a microphone (host input mode).
    auto separate = loadScenario("render/scenarios/host-in-place.json");
    auto shared = loadScenario("render/scenarios/host-in-place.json");
    const test::Stereo in = test::noise(5000, 0.5f);
    std::vector<float> outL(5000), outR(5000);
    std::vector<float> ioL = in.L, ioR = in.R;
    for (int done = 0, k = 0; done < 5000; ++k) {
        const int n = std::min({37 + 300 * (k % 3), 5000 - done});
        separate.engine->process(in.L.data() + done, in.R.data() + done, outL.data() + done, outR.data() + done, n);
        shared.engine->process(ioL.data() + done, ioR.data() + done, ioL.data() + done, ioR.data() + done, n);
        done += n;
    }
    EXPECT_EQ(ioL, outL);
    EXPECT_EQ(ioR, outR);
    EXPECT_NE(outL, std::vector<float>(5000, 0.0f));
}

TEST(Render, OnlyARightInputFeedsOnlyTheRight) {
    auto e = engineWithout();
    e->apply(addBlock(1, BlockType::SourceAudioIn, 0, 0));
    renderFrames(*e, 2400);
    std::vector<float> in(64, 0.25f), outL(64), outR(64);
    e->process(nullptr, in.data(), outL.data(), outR.data(), 64);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(outL[i], 0.0f);
        EXPECT_EQ(outR[i], 0.25f);
    }
}

TEST(Render, StageGainIsHeldBetweenZeroAndFour) {
    for (auto [gain, applied] : std::vector<std::pair<double, float>>{{5.0, 4.0f}, {-1.0, 0.0f}, {0.5, 0.5f}}) {
        SCOPED_TRACE(gain);
        // A stage whose world plays one sample source.
        auto world = loadScenario("render/scenarios/stage.json", plain());
        const uint32_t stage = world.id("stage");
        Engine& inner = *world.stages.at(stage);
        inner.applyDueCommands(); // its patch is queued
        configureParam(*world.engine, stage, 0, gain);
        const Constant a(0.5f);
        playSteadily(inner, world.loaded.stages.at(0).second->idOf("inner"), a);
        renderFrames(*world.engine, 2400);
        const auto out = renderFrames(*world.engine, 64);
        // The stage's own master gain is 1 and it has no compressor.
        for (float v : out.left) ASSERT_EQ(v, static_cast<float>(steady(0.5f) * applied * 0.25));
        EXPECT_EQ(inner.eventCount, 0); // a stage's events are not kept
    }
}

TEST(Render, FilterOutputGainOnlyWhenItIsNotOne) {
    for (auto [type, gain] : std::vector<std::pair<double, double>>{{3.0, 6.0}, {0.0, 6.0}}) {
        auto e = engineWithout();
        const Constant a(0.5f);
        addSteadySource(*e, 1, 0, a);
        e->apply(addBlock(2, BlockType::FxFilter, 3, 0));
        configureParam(*e, 2, 1, gain);
        configureParam(*e, 2, 2, type);
        renderFrames(*e, 2400);
        dsp::BiquadChainFx<1> ref = blockOf(*e, 2).filter;
        const float filterGain = blockOf(*e, 2).filterGain;
        const auto out = renderFrames(*e, 32);
        for (int i = 0; i < 32; ++i) {
            float L = steady(0.5f), R = L;
            ref.process(&L, &R, 1);
            if (type == 3.0) L *= static_cast<float>(dmath::exp10(6.0 / 20.0));
            else EXPECT_EQ(filterGain, 1.0f);
            ASSERT_EQ(out.left[i], static_cast<float>(L * 0.25)) << i;
        }
    }
}

TEST(Render, CompressorBlockReadoutFallsTwentyDecibelsASecond) {
    auto e = engineWithout();
    const Constant full(1.0f / static_cast<float>(kVoiceGain));
    addSteadySource(*e, 1, 0, full);
    e->apply(addBlock(2, BlockType::FxCompressor, 3, 0));
    renderFrames(*e, 2400, 200);
    EXPECT_NEAR(blockOf(*e, 2).readout[0], 0.0f, 1e-5); // a full-scale chunk reads 0 dB at once
    EXPECT_LT(blockOf(*e, 2).readout[1], 0.0f);          // and the compressor is working

    blockOf(*e, 1).voices[0].envelopeStage = 0; // silence
    renderFrames(*e, 24000, 200);                // half a second
    EXPECT_NEAR(blockOf(*e, 2).readout[0], -10.0f, 1e-3);
    renderFrames(*e, 48000 * 10, 1024);
    EXPECT_EQ(blockOf(*e, 2).readout[0], -100.0f);
}

// A pitch LFO runs whether it is in a chain of its own (unlinked), in no chain of
// the routing yet (added while a fade-out runs) or in a source's chain.
TEST(Render, PitchLfosKeepTheirPhaseRunningWhereverTheyAre) {
    auto e = engineWithout();
    e->apply(addBlock(1, BlockType::FxVibrato, 0, 0));
    configureParam(*e, 1, 0, 3.0); // 3 Hz: a cycle in 16,000 frames
    e->apply(addBlock(2, BlockType::SourceTone, 100, 0));
    e->apply(addBlock(3, BlockType::FxVolume, 200, 0));
    renderFrames(*e, 8000);
    EXPECT_NEAR(blockOf(*e, 1).pitchLfo.phase, 0.5, 1e-9);

    e->apply(moveBlock(3, 103, 0)); // the tone's chain fades out ...
    e->apply(addBlock(4, BlockType::FxScuzz, 300, 0));
    configureParam(*e, 4, 1, 480.0); // 480 Hz: a cycle in 100 frames
    renderFrames(*e, 1);
    ASSERT_EQ(e->fadeState, 1);
    ASSERT_LT(e->routing.chainOf[e->slotOf(4)], 0); // ... before the scuzz enters the routing
    renderFrames(*e, 239 + 25);
    ASSERT_GE(e->routing.chainOf[e->slotOf(4)], 0);
    EXPECT_NEAR(blockOf(*e, 4).pitchLfo.phase, 0.65, 1e-9);
    EXPECT_NEAR(blockOf(*e, 1).pitchLfo.phase, 0.5 + 265 * 3.0 / 48000, 1e-9);

    e->apply(moveBlock(1, 103, 3)); // into the tone's chain
    renderFrames(*e, 4000 - 265);
    EXPECT_NEAR(blockOf(*e, 1).pitchLfo.phase, 0.75, 1e-9);
}

TEST(Render, SoundLaserHearsTheChainsOfItsSourceAndDecays) {
    auto e = engineWithout();
    const Constant a(0.5f);
    addSteadySource(*e, 1, 0, a);
    e->apply(addBlock(2, BlockType::PowerSoundLaser, 3, 0)); // band 0: unfiltered
    renderFrames(*e, 2400);
    Block& laser = blockOf(*e, 2);
    EXPECT_EQ(laser.level, static_cast<double>(steady(0.5f))); // the mono sum of the chain
    blockOf(*e, 1).voices[0].envelopeStage = 0;
    // Silence from the next frame: 50 ms later the level is e^-1 of what it was.
    const double before = laser.level;
    renderFrames(*e, 2400);
    EXPECT_NEAR(laser.level, before * std::exp(-1.0), 1e-4 * before);

    // Band 3 (above 2.5 kHz) hears little of a constant signal.
    blockOf(*e, 1).voices[0].envelopeStage = 3;
    configureParam(*e, 2, 2, 3.0);
    renderFrames(*e, 19200);
    EXPECT_LT(laser.level, 0.01 * before);
}

// A dense world: every source type and every effect, sound lasers listening, a
// stage world, and a script that moves, removes and changes blocks while it plays;
// three voices of every source sounding.
test::World denseWorld(const std::vector<float>& sample) {
    test::World world = loadScenario("render/scenarios/dense-world.json");
    const SampleBuffer view{sample.data(), nullptr, static_cast<uint32_t>(sample.size()), 44100.0};
    auto sound = [&](Engine& e) {
        for (int a = 0; a < e.activeCount; ++a) {
            const Block& b = e.blocks[e.active[a]];
            if (gen::kBlocks[static_cast<std::size_t>(b.type)].kind != gen::BlockKind::AudioSource) continue;
            (void)e.attachSample(b.id, view);
            const bool hz = b.type == BlockType::SourceTone || b.type == BlockType::SourceWavetable;
            for (int v = 0; v < 3; ++v) startVoice(e, b.id, v, hz ? 110.0 * (v + 2) : 0.5 + 0.25 * v);
        }
    };
    sound(*world.engine);
    for (auto& [id, stage] : world.stages) {
        stage->applyDueCommands(); // its patch is queued
        sound(*stage);
    }
    return world;
}

std::vector<float> denseSample() {
    std::vector<float> s(44100);
    Pcg32 rng;
    rng.seed(5, 5);
    for (float& v : s) v = rng.nextFloat() - 0.5f;
    return s;
}

test::Audio renderDense(int callSize, int frames) {
    const std::vector<float> sample = denseSample();
    test::World world = denseWorld(sample);
    const test::Stereo in = test::noise(frames, 0.25f);
    test::Audio out{std::vector<float>(frames), std::vector<float>(frames)};
    for (int done = 0; done < frames;) {
        const int n = std::min(callSize, frames - done);
        world.engine->process(in.L.data() + done, in.R.data() + done, out.left.data() + done,
                              out.right.data() + done, static_cast<unsigned>(n));
        done += n;
    }
    return out;
}

TEST(Render, CallSizeDoesNotChangeTheAudio) {
    const int frames = 60000; // past the script's first change
    const test::Audio whole = renderDense(4096, frames);
    for (int callSize : {1, 37, 512}) {
        const test::Audio pieces = renderDense(callSize, frames);
        EXPECT_EQ(pieces.left, whole.left) << callSize;
        EXPECT_EQ(pieces.right, whole.right) << callSize;
    }
    float peak = 0.0f;
    for (float v : whole.left) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
}

TEST(Render, FlushToZeroDoesNotChangeTheAudio) {
#ifdef QUILLORN_TEST_HAS_FTZ
    const test::Audio normal = renderDense(512, 96000);
    const test::Audio flushing = test::withFlushToZero([] { return renderDense(512, 96000); });
    EXPECT_EQ(std::memcmp(normal.left.data(), flushing.left.data(), normal.left.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(normal.right.data(), flushing.right.data(), normal.right.size() * sizeof(float)), 0);
#else
    GTEST_SKIP() << "no flush-to-zero control on this platform";
#endif
}

TEST(Render, SecondsOfADenseWorldAllocateNothing) {
    const std::vector<float> sample = denseSample();
    test::World world = denseWorld(sample);
    Engine* e = world.engine.get();
    std::vector<float> L(48000 * 3), R(48000 * 3);
    const std::vector<float> in(48000 * 3, 0.1f);
    EXPECT_EQ(countAllocations([&] {
                  for (std::size_t done = 0; done < L.size(); done += 480)
                      e->process(in.data() + done, in.data() + done, L.data() + done, R.data() + done, 480);
              }),
              0);
}
