/*
 * Tests for what Engine::create sets up before any command arrives. Sizes of the delay-line pools,
 * kernels, convolvers, compressors and buffers follow from the sample rate and from whether the
 * engine is a stage; the kSizes table drives that check through expectPool. Further tests cover
 * the smoothing coefficients, the defaults of engine and block state, clamping of rates of zero or
 * less, and random-generator seeding. The last group covers the per-rate table cache: engines at
 * the same rate share one set, stage engines share their parent's, and engines keep their own
 * reference to the tables after the cache drops them.
 */
#include "quillorn/engine.h"

#include "support/engine_support.h"
#include "world/shared_tables.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <thread>

using namespace quillorn;
using quillorn::test::makeEngine;
using quillorn::test::makeStageEngine;

namespace {

// Expected channel count, line length and slot count of one FxPool.
struct PoolShape {
    int channels, length, slots;
};

// Checks the pool's shape, that its data holds channels × length × slots floats (reverb at 48000:
// 8 × 2048 × 32 = 524288) and that every owner is -1, so no slot is taken yet.
void expectPool(const Engine::FxPool& pool, PoolShape want, const char* name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(pool.channels, want.channels);
    EXPECT_EQ(pool.length, want.length);
    EXPECT_EQ(pool.slots, want.slots);
    EXPECT_EQ(pool.data.size(), static_cast<std::size_t>(want.channels) * want.length * want.slots);
    ASSERT_EQ(pool.owners.size(), static_cast<std::size_t>(want.slots));
    for (int16_t owner : pool.owners) EXPECT_EQ(owner, -1);
}

// One expected configuration per row: a rate, top-level or stage, and every size derived from
// them.
struct Sizes {
    int32_t rate;
    bool stage;
    PoolShape reverb, delay, chorus, shifter;
    // fade is 5 ms in frames, lookahead 6 ms and impulseFrames 2.5 s, so at 44100 these are 220
    // (220.5 truncated), 264 and 110250. stageBufferFloats is 0 in a stage engine.
    int fade, lookahead, impulseFrames, convolvers, compressors, stageBufferFloats;
};

// Pool lengths are the powers of two at or above 0.0367 sr + 4 (reverb), sr + 4
// (stereo delay), 0.0165 sr + 132 (chorus) and 0.1 sr + 4 (pitch shifter).
const Sizes kSizes[] = {
    {48000, false, {8, 2048, 32}, {3, 65536, 16}, {4, 1024, 32}, {4, 8192, 16}, 240, 288, 120000, 4, 16, 16384},
    {44100, false, {8, 2048, 32}, {3, 65536, 16}, {4, 1024, 32}, {4, 8192, 16}, 220, 264, 110250, 4, 16, 16384},
    {48000, true, {8, 2048, 8}, {3, 65536, 4}, {4, 1024, 8}, {4, 8192, 4}, 240, 288, 120000, 1, 4, 0},
    {44100, true, {8, 2048, 8}, {3, 65536, 4}, {4, 1024, 8}, {4, 8192, 4}, 220, 264, 110250, 1, 4, 0},
    {96000, false, {8, 4096, 32}, {3, 131072, 16}, {4, 2048, 32}, {4, 16384, 16}, 480, 576, 240000, 4, 16, 16384},
};

} // namespace

// A stage row builds a top-level parent first, because a stage engine is made from one, and then
// checks the stage engine. Stage engines get a quarter of the pooled slots (32 → 8, 16 → 4), one
// convolver and four compressors.
TEST(EngineConstruction, SizesFollowTheRate) {
    for (const Sizes& s : kSizes) {
        SCOPED_TRACE(testing::Message() << s.rate << (s.stage ? " stage" : " top level"));
        auto parent = makeEngine(s.rate);
        auto owned = s.stage ? makeStageEngine(*parent) : nullptr;
        const Engine& e = s.stage ? *owned : *parent;

        EXPECT_EQ(e.sampleRate, s.rate);
        expectPool(e.reverbPool, s.reverb, "reverb");
        expectPool(e.delayPool, s.delay, "stereo delay");
        expectPool(e.chorusPool, s.chorus, "chorus");
        expectPool(e.shifterPool, s.shifter, "pitch shifter");
        EXPECT_EQ(e.fadeLength, s.fade);
        EXPECT_EQ(e.master.lookahead, s.lookahead);
        ASSERT_NE(e.defaultKernel, nullptr);
        EXPECT_EQ(e.defaultKernel->length, s.impulseFrames);

        ASSERT_EQ(e.convolvers.size(), static_cast<std::size_t>(s.convolvers));
        ASSERT_EQ(e.kernels.size(), static_cast<std::size_t>(s.convolvers));
        for (int i = 0; i < s.convolvers; ++i) {
            // Every convolver is sized for the default kernel's tail, and every kernel buffer can
            // hold a full-length impulse but starts empty.
            EXPECT_EQ(e.convolvers[i].capacity, e.defaultKernel->tailCapacity);
            EXPECT_EQ(e.kernels[i].capacity, s.impulseFrames);
            EXPECT_EQ(e.kernels[i].length, 0);
            EXPECT_EQ(e.convolverOwners[i], -1);
        }
        ASSERT_EQ(e.compressors.size(), static_cast<std::size_t>(s.compressors));
        for (int i = 0; i < s.compressors; ++i) {
            EXPECT_EQ(e.compressors[i].lookahead, s.lookahead);
            EXPECT_EQ(e.compressorOwners[i], -1);
            // Set up exactly as the master bus compressor.
            EXPECT_EQ(std::memcmp(&e.compressors[i], &e.master, sizeof(e.master)), 0);
        }
        // 8 × 1024 floats in both kinds of engine, in line with the eight PowerSoundLaser slots
        // that both engine kinds have.
        EXPECT_EQ(e.listenBuffers.size(), 8u * 1024u);
        EXPECT_EQ(e.stageBuffers.size(), static_cast<std::size_t>(s.stageBufferFloats));
        for (int16_t owner : e.listenOwners) EXPECT_EQ(owner, -1);
        for (int16_t owner : e.stageOwners) EXPECT_EQ(owner, -1);
        for (const Engine* st : e.stages) EXPECT_EQ(st, nullptr);
        EXPECT_EQ(e.isStage, s.stage);
        // With the default config a top-level engine runs at gain 0.25 with its compressor on; a
        // stage engine runs at gain 1.0 with no compressor.
        EXPECT_EQ(e.masterGain, s.stage ? 1.0 : 0.25);
        EXPECT_EQ(e.compressorOn, !s.stage);
    }
}

// smoothCoef follows a 5 ms time constant and listenCoef a 50 ms one. At 48000, 0.005 × 48000 =
// 240, so smoothCoef = 1 − exp(−1/240) ≈ 0.004158. The 1e-15 tolerance requires the same result as
// std::exp, rate 1 included.
TEST(EngineConstruction, CoefficientsAgreeWithTheLibraryExponential) {
    for (int32_t rate : {1, 8000, 44100, 48000, 192000}) {
        auto e = makeEngine(rate);
        const double sr = rate;
        EXPECT_NEAR(e->smoothCoef, 1.0 - std::exp(-1.0 / (0.005 * sr)), 1e-15) << rate;
        EXPECT_NEAR(e->listenCoef, std::exp(-1.0 / (0.05 * sr)), 1e-15) << rate;
    }
}

TEST(EngineConstruction, MasterCompressorSwitchAndStageEnginesNeverCompress) {
    EngineConfig config;
    config.sampleRate = 48000;
    config.masterCompressor = false;
    EXPECT_FALSE(Engine::create(config)->compressorOn);
    config.masterCompressor = true;
    auto top = Engine::create(config);
    EXPECT_TRUE(top->compressorOn);
    // A stage engine stays uncompressed even though masterCompressor is still true.
    config.isStage = true;
    config.parent = top.get();
    EXPECT_FALSE(Engine::create(config)->compressorOn);

    config.hostInputMode = false;
    EXPECT_FALSE(Engine::create(config)->hostInputMode);
}

TEST(EngineConstruction, StartsEmptyAtItsDefaults) {
    // The second argument is the patch seed, read back as seed below.
    auto e = makeEngine(48000, 7);
    EXPECT_FALSE(e->steppingArps);
    EXPECT_EQ(e->outsideKeys.glide, 0.05);
    EXPECT_TRUE(e->outsideKeys.polyphonic);
    EXPECT_FALSE(e->outsideKeys.keysSetPitch);
    EXPECT_EQ(e->samplesAtSync, 0);
    EXPECT_EQ(e->tickAtSync, 0u);
    EXPECT_EQ(e->sampleCounter, 0);
    EXPECT_EQ(e->tick, 0u);
    EXPECT_EQ(e->bpm, 120.0);
    EXPECT_TRUE(e->running);
    EXPECT_EQ(e->beat, 0.0);
    EXPECT_EQ(e->nextSerial, 1u);
    EXPECT_EQ(e->seed, 7u);
    EXPECT_EQ(e->writeIndex.load(), 0u);
    EXPECT_EQ(e->readIndex.load(), 0u);
    // Every unused ring slot holds atSample -1, type 0 and id 0.
    for (const Command& c : e->ring) {
        ASSERT_EQ(c.atSample, -1);
        ASSERT_EQ(static_cast<int>(c.type), 0);
        ASSERT_EQ(c.id, 0u);
    }
    EXPECT_EQ(e->activeCount, 0);
    EXPECT_EQ(e->particleCount, 0);
    EXPECT_EQ(e->eventCount, 0);
    EXPECT_EQ(e->droppedEvents, 0u);
    EXPECT_EQ(e->beamCount, 0);
    EXPECT_EQ(e->chains.chainCount, 0);
    EXPECT_EQ(e->graph.ageCounter, 0u);
    EXPECT_EQ(e->fadeState, 0);
    EXPECT_FALSE(e->routingChanged);
    for (const Block& b : e->blocks) {
        ASSERT_FALSE(b.inUse);
        ASSERT_EQ(b.dspSlot, -1);
    }
}

TEST(EngineConstruction, DefaultBlock) {
    auto e = makeEngine();
    // An untouched block from the pool that no command has claimed yet.
    const Block& b = e->blocks[511];
    EXPECT_EQ(b.lastSlot, -1);
    EXPECT_EQ(b.voiceCount, 1);
    EXPECT_EQ(b.monoVoice, -1);
    EXPECT_EQ(b.lastMonoVoice, -1);
    EXPECT_EQ(b.monoReleasedAt, -1);
    EXPECT_EQ(b.dspSlot, -1);
    EXPECT_EQ(b.changedParam, 255);
    EXPECT_FALSE(b.configured);
    for (double p : b.params) EXPECT_EQ(p, 0.0);
    for (const Voice& v : b.voices) {
        EXPECT_EQ(v.note, -1);
        EXPECT_EQ(v.envelope[0], 0.01);
        EXPECT_EQ(v.envelope[1], 0.5);
        EXPECT_EQ(v.envelope[2], 0.5);
        EXPECT_EQ(v.envelope[3], 0.01);
        // Voices start at the engine's rate, 48000 here, before any configuration.
        EXPECT_EQ(v.envelopeRate, 48000.0);
        EXPECT_EQ(v.gain, 1.0);
        EXPECT_EQ(v.velocityGain, 1.0);
        EXPECT_EQ(v.startGain, 1.0);
        EXPECT_EQ(v.slideCoefficient, 1.0);
        EXPECT_EQ(v.grainPosition, -1.0);
        EXPECT_EQ(v.noiseColour, 2);
        EXPECT_EQ(v.envelopeStage, 0);
    }
    for (const Grain& g : b.grains) EXPECT_EQ(g.increment, 1.0);
    for (const Block::ArrNote& n : b.arrNotes) {
        EXPECT_EQ(n.randomPick, -1);
        EXPECT_EQ(n.chord.root, -1000);
        EXPECT_EQ(n.chord.key, 255);
    }
    // Units at their own defaults until first configured: pass-through filters.
    EXPECT_EQ(b.filter.left[0].b0, 1.0);
    EXPECT_EQ(b.reverb.sampleRate, 48000.0);
    // Reverb lines have no memory until a pool slot is bound to them.
    EXPECT_FALSE(b.reverb.lines[0].bound());
}

// A rate of 0 or less would make process loop forever and divide by zero.
TEST(EngineConstruction, ClampsTheRateToAtLeastOne) {
    // INT_MIN is included, so clamping does not depend on negating the rate.
    for (int32_t rate : {0, -1, -48000, INT_MIN}) {
        SCOPED_TRACE(rate);
        auto e = makeEngine(rate);
        EXPECT_EQ(e->sampleRate, 1);
        EXPECT_EQ(e->fadeLength, 1);
        EXPECT_EQ(e->master.lookahead, 0);
        // At rate 1, 2.5 s is 2.5 frames, and truncation gives 2. The fade likewise clamps to 1
        // and the 6 ms lookahead rounds down to 0.
        EXPECT_EQ(e->defaultKernel->length, 2); // 2.5 frames
        EXPECT_TRUE(std::isfinite(e->smoothCoef));
        EXPECT_TRUE(std::isfinite(e->listenCoef));
        // Rendering must finish: 1000 frames advance sampleCounter by exactly 1000.
        auto out = quillorn::test::renderFrames(*e, 1000);
        EXPECT_EQ(e->sampleCounter, 1000);
        // 240 ticks fall on every sample at 1 Hz.
        EXPECT_EQ(e->tick, 240000u);
    }
}

TEST(EngineConstruction, SeedsGiveTheirGeneratorStates) {
    // The engine's stream is the reference generator's default stream, so this
    // seed leaves the reference initialiser's default state.
    auto e = makeEngine(48000, 0x853c49e6748fea9bull);
    EXPECT_EQ(e->rng.state, 0xea1b84321029ee21ull);
    EXPECT_EQ(e->rng.inc, 0xb47c73972972b7b7ull);

    // Edge seeds 0, 1 and all ones must each equal a direct Pcg32::seed call with the same fixed
    // stream argument.
    for (uint64_t seed : {0ull, 1ull, 0xffffffffffffffffull}) {
        auto other = makeEngine(44100, seed);
        Pcg32 want;
        want.seed(seed, 15726070495360670683ull);
        EXPECT_EQ(other->rng.state, want.state);
        EXPECT_EQ(other->rng.inc, want.inc);
    }
}

TEST(EngineConstruction, StageEnginesShareTheirParentsTables) {
    auto parent = makeEngine(48000);
    auto stage = makeStageEngine(*parent);
    // These are pointer comparisons: the stage receives the parent's objects, not copies.
    EXPECT_EQ(stage->tables, parent->tables);
    EXPECT_EQ(stage->wavetables, parent->wavetables);
    EXPECT_EQ(stage->defaultKernel, parent->defaultKernel);
}

// A stage engine may outlive its parent: it holds the tables itself. (Run under
// the sanitizers, this also proves the teardown clean.)
TEST(EngineConstruction, StageEngineDestroyedAfterItsParent) {
    auto parent = makeEngine(22050);
    auto stage = makeStageEngine(*parent);
    const dsp::TableBank* tables = stage->tables.get();
    // With the parent released and the cache emptied, the stage's own reference is the only one
    // keeping the tables alive.
    parent.reset();
    quillorn::dropSharedTables();
    EXPECT_EQ(stage->tables.get(), tables);
    EXPECT_GT(stage->tables->data.size(), 0u);
    // 2.5 s at 22050 Hz is 55125 frames.
    EXPECT_EQ(stage->defaultKernel->length, 55125);
    auto out = quillorn::test::renderFrames(*stage, 4096);
    stage.reset();
}

TEST(SharedTables, OneSetPerRateSharedByEveryEngine) {
    auto a = makeEngine(48000);
    auto b = makeEngine(48000, 99);
    // Same rate, different seeds: still one shared set of objects.
    EXPECT_EQ(a->tables, b->tables);
    EXPECT_EQ(a->wavetables, b->wavetables);
    EXPECT_EQ(a->defaultKernel, b->defaultKernel);

    auto c = makeEngine(32000);
    EXPECT_NE(c->tables, a->tables);
    EXPECT_NE(c->wavetables, a->wavetables);
    EXPECT_NE(c->defaultKernel, a->defaultKernel);
    EXPECT_EQ(c->wavetables->sampleRate, 32000.0);
    // The morphing tables do not depend on the rate; their Nyquist limit does.
    EXPECT_EQ(c->tables->nyquist, 16000.0);
    EXPECT_EQ(a->tables->nyquist, 24000.0);
    EXPECT_EQ(c->tables->data, a->tables->data);
}

TEST(SharedTables, EnginesKeepTheirTablesWhenTheCacheForgets) {
    auto a = makeEngine(16000);
    const auto held = a->wavetables;
    // The cache forgets its entry, but a's pointer still holds the old tables.
    quillorn::dropSharedTables();
    auto b = makeEngine(16000);
    EXPECT_EQ(a->wavetables, held);
    EXPECT_NE(b->wavetables, held); // built afresh
    // The rebuilt tables are new objects but hold the same data.
    EXPECT_EQ(b->wavetables->data, held->data);
}

TEST(SharedTables, ThreadsAskingAtOnceGetTheSameTables) {
    // Emptying the cache first makes both threads ask for a rate that has no entry.
    quillorn::dropSharedTables();
    SharedTables first, second;
    std::thread t1([&] { first = sharedTablesFor(24000); });
    std::thread t2([&] { second = sharedTablesFor(24000); });
    t1.join();
    t2.join();
    // Both threads receive the same objects, so the cache keeps a single set for 24000.
    EXPECT_EQ(first.tables, second.tables);
    EXPECT_EQ(first.wavetables, second.wavetables);
    EXPECT_EQ(first.defaultKernel, second.defaultKernel);
}
