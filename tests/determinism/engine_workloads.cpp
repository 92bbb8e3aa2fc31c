// Determinism workloads of the engine core: a world's construction state and its
// clock, over rates from 1 Hz up.
#include "determinism/harness.h"

#include "quillorn/engine.h"

#include "support/engine_support.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quillorn::determinism {

namespace {

using gen::BlockType;

// Hashes the compressor's doubles in one fixed order, then its lookahead and ring indices;
// reordering any of them changes every construction hash.
void hashCompressor(Hasher& h, const dsp::MasterCompressor& c) {
    for (double v : {c.sampleRate, c.linearThreshold, c.slope, c.k, c.kneeThresholdDb, c.kneeThreshold,
                     c.yKneeThresholdDb, c.makeupGain, c.attackFrames, c.satReleaseFrames, c.kA, c.kB, c.kC, c.kD,
                     c.kE, c.detectorAverage, c.compressorGain})
        h.add(v);
    h.add(c.lookahead);
    h.add(c.readIndex);
    h.add(c.writeIndex);
}

// Only the pool's shape and buffer size are hashed, not its contents.
void hashPool(Hasher& h, const Engine::FxPool& p) {
    h.add(p.channels);
    h.add(p.slots);
    h.add(p.length);
    h.add(static_cast<uint64_t>(p.data.size()));
}

// Captures everything construction sets: coefficients, the RNG state, the master compressor, the
// four effect pools, the per-slot convolvers, kernels and compressors, and the default room
// impulse.
void hashConstruction(Hasher& h, const Engine& e) {
    h.add(e.sampleRate);
    h.add(e.smoothCoef);
    h.add(e.listenCoef);
    h.add(e.fadeLength);
    h.add(e.masterGain);
    h.add(static_cast<uint32_t>(e.compressorOn));
    h.add(e.rng.state);
    h.add(e.rng.inc);
    hashCompressor(h, e.master);
    for (const Engine::FxPool* p : {&e.reverbPool, &e.delayPool, &e.chorusPool, &e.shifterPool}) hashPool(h, *p);
    h.add(static_cast<uint64_t>(e.convolvers.size()));
    for (const dsp::Convolver& c : e.convolvers) h.add(static_cast<int32_t>(c.capacity));
    for (const dsp::ConvolutionKernel& k : e.kernels) h.add(static_cast<int32_t>(k.capacity));
    for (const dsp::MasterCompressor& c : e.compressors) hashCompressor(h, c);
    // Dereferenced without a check, so every engine built here must have a default kernel.
    const dsp::ConvolutionKernel& room = *e.defaultKernel;
    h.add(static_cast<int32_t>(room.length));
    h.add(static_cast<int32_t>(room.tailParts));
    // Both channels, room.length samples each, are hashed.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < room.length; ++i) h.add(room.impulse[ch][i]);
    h.add(e.wavetables->sampleRate);
    h.add(e.tables->nyquist);
    h.add(static_cast<uint64_t>(e.stageBuffers.size()));
}

// A block of every type far apart, then the generators and slots they were given.
void hashAddedBlocks(Hasher& h, Engine& e) {
    // One block of each type, with ids spaced by 7919 and positions spread per type; for example,
    // type 2 gets id 15838 at (200, -100).
    for (uint32_t t = 0; t < gen::kBlockTypeCount; ++t)
        e.apply(test::addBlock(1000 + t * 7919, static_cast<BlockType>(t), 100.0 * t, -50.0 * t));
    // Walks the blocks in active order and hashes what apply gave each one: slot, seeds,
    // parameters and voice noise states.
    for (int i = 0; i < e.activeCount; ++i) {
        const Block& b = e.blocks[e.active[i]];
        h.add(b.id);
        h.add(b.serial);
        h.add(static_cast<int32_t>(b.dspSlot));
        h.add(b.rng.state);
        for (double p : b.params) h.add(p);
        for (const Voice& v : b.voices) h.add(v.noiseRng.state);
        h.add(b.readout[0]);
        h.add(b.baseAngle);
    }
}

void construction(WorkloadList& list) {
    // Each rate gets its own seed, 0x5eed0000 plus the rate, so the rates never share an RNG
    // stream.
    for (int32_t rate : {1, 8000, 22050, 44100, 48000, 96000}) {
        list.add("engine.construction/" + std::to_string(rate), [rate](Hasher& h) {
            auto e = test::makeEngine(rate, 0x5eed0000u + static_cast<uint64_t>(rate));
            hashConstruction(h, *e);
            hashAddedBlocks(h, *e);
        });
    }
    // A stage engine is built from a parent, and it is hashed the same way as the rate engines.
    list.add("engine.construction/stage", [](Hasher& h) {
        auto parent = test::makeEngine(44100, 99);
        auto stage = test::makeStageEngine(*parent);
        hashConstruction(h, *stage);
        hashAddedBlocks(h, *stage);
    });
}

// Timed commands and odd call sizes: where the ticks fall, where each chunk
// starts, how the beat advances and when each command was applied.
void tickGrid(WorkloadList& list) {
    for (int32_t rate : {1, 100, 239, 240, 241, 11025, 44100, 48000, 250000}) {
        list.add("engine.tick-grid/" + std::to_string(rate), [rate](Hasher& h) {
            auto e = test::makeEngine(rate);
            // 40 timed commands at id*id*37 - 1 frames: id 1 at 36, id 40 at 59199.
            for (uint32_t id = 1; id <= 40; ++id)
                (void)e->push(test::addBlock(id, BlockType::FxVolume, 10.0 * id, 0, int64_t{id} * id * 37 - 1));
            // Twice the rate, clamped to 5000..100000: rate 1 runs 5000 frames, 44100 runs 88200,
            // and 250000 runs 100000.
            const int total = std::clamp(2 * rate, 5000, 100000);
            std::vector<float> L(4096), R(4096);
            // Cycles through these sizes, including a call of 0 frames.
            static constexpr unsigned kSizes[] = {1, 7, 183, 512, 1024, 4096, 0, 333, 2000};
            int done = 0;
            for (int call = 0; done < total; ++call) {
                // The last call is clipped so that done lands exactly on total.
                const unsigned n = std::min<unsigned>(kSizes[call % std::size(kSizes)], static_cast<unsigned>(total - done));
                e->process(L.data(), R.data(), n);
                done += static_cast<int>(n);
                h.add(e->sampleCounter);
                h.add(e->tick);
                h.add(e->hostOffset);
                h.add(e->beat);
            }
            for (uint32_t id = 1; id <= 40; ++id) {
                // A negative slot means the block is absent, and only present blocks have a
                // createdAt hashed.
                const int slot = e->slotOf(id);
                h.add(static_cast<int32_t>(slot));
                if (slot >= 0) h.add(e->blocks[slot].createdAt);
            }
        });
    }
}

} // namespace

// The construction workloads are listed before the tick-grid ones, in that order.
void engineWorkloads(WorkloadList& list) {
    construction(list);
    tickGrid(list);
}

} // namespace quillorn::determinism
