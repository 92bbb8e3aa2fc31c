// Determinism workloads of the engine core: a world's construction state and its
// clock over rates from 1 Hz up; command streams that build, edit and tear down
// worlds, hashed on what commands and links decide (test::hashLayout). The command
// streams run no ticks on a populated world, so that what later mechanisms of the
// tick do never moves these hashes.
#include "determinism/harness.h"

#include "quillorn/engine.h"

#include "support/engine_support.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quillorn::determinism {

namespace {

using gen::BlockType;

void hashCompressor(Hasher& h, const dsp::MasterCompressor& c) {
    for (double v : {c.sampleRate, c.linearThreshold, c.slope, c.k, c.kneeThresholdDb, c.kneeThreshold,
                     c.yKneeThresholdDb, c.makeupGain, c.attackFrames, c.satReleaseFrames, c.kA, c.kB, c.kC, c.kD,
                     c.kE, c.detectorAverage, c.compressorGain})
        h.add(v);
    h.add(c.lookahead);
    h.add(c.readIndex);
    h.add(c.writeIndex);
}

void hashPool(Hasher& h, const Engine::FxPool& p) {
    h.add(p.channels);
    h.add(p.slots);
    h.add(p.length);
    h.add(static_cast<uint64_t>(p.data.size()));
}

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
    const dsp::ConvolutionKernel& room = *e.defaultKernel;
    h.add(static_cast<int32_t>(room.length));
    h.add(static_cast<int32_t>(room.tailParts));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < room.length; ++i) h.add(room.impulse[ch][i]);
    h.add(e.wavetables->sampleRate);
    h.add(e.tables->nyquist);
    h.add(static_cast<uint64_t>(e.stageBuffers.size()));
}

// A block of every type far apart, then the generators and slots they were given.
void hashAddedBlocks(Hasher& h, Engine& e) {
    for (uint32_t t = 0; t < gen::kBlockTypeCount; ++t)
        e.apply(test::addBlock(1000 + t * 7919, static_cast<BlockType>(t), 100.0 * t, -50.0 * t));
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
    for (int32_t rate : {1, 8000, 22050, 44100, 48000, 96000}) {
        list.add("engine.construction/" + std::to_string(rate), [rate](Hasher& h) {
            auto e = test::makeEngine(rate, 0x5eed0000u + static_cast<uint64_t>(rate));
            hashConstruction(h, *e);
            hashAddedBlocks(h, *e);
        });
    }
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
            for (uint32_t id = 1; id <= 40; ++id)
                (void)e->push(test::addBlock(id, BlockType::FxVolume, 10.0 * id, 0, int64_t{id} * id * 37 - 1));
            const int total = std::clamp(2 * rate, 5000, 100000);
            std::vector<float> L(4096), R(4096);
            static constexpr unsigned kSizes[] = {1, 7, 183, 512, 1024, 4096, 0, 333, 2000};
            int done = 0;
            for (int call = 0; done < total; ++call) {
                const unsigned n = std::min<unsigned>(kSizes[call % std::size(kSizes)], static_cast<unsigned>(total - done));
                e->process(L.data(), R.data(), n);
                done += static_cast<int>(n);
                h.add(e->sampleCounter);
                h.add(e->tick);
                h.add(e->hostOffset);
                h.add(e->beat);
            }
            for (uint32_t id = 1; id <= 40; ++id) {
                const int slot = e->slotOf(id);
                h.add(static_cast<int32_t>(slot));
                if (slot >= 0) h.add(e->blocks[slot].createdAt);
            }
        });
    }
}

// A random stream of every kind of command at a clock that an empty world has run
// forward, partly queued (applied in bursts, as at a tick boundary) and partly
// applied at once; then everything removed. Hashed after every burst.
void commandStream(Hasher& h, uint64_t seed, double area) {
    auto e = test::makeEngine(44100, seed);
    test::renderFrames(*e, 30011, 777); // an empty world: only the clock moves
    Pcg32 rng;
    rng.seed(seed, 11);
    const auto pick = [&](uint32_t n) { return rng.nextU32() % n; };
    const auto position = [&] { return rng.nextDouble() * area; };
    uint32_t nextId = 1;
    for (int burst = 0; burst < 60; ++burst) {
        for (int i = 0; i < 24; ++i) {
            const uint32_t someId = 1 + pick(nextId);
            // Every draw in its own statement: the order in which a call's
            // arguments are evaluated differs between compilers.
            const uint32_t kind = pick(14);
            const uint32_t a = pick(gen::kBlockTypeCount);
            const double x = position();
            const double y = position();
            const double v = rng.nextDouble();
            const uint32_t otherId = 1 + pick(nextId);
            const bool flag = pick(2) == 0;
            const bool reanchor = pick(4) == 0;
            const double atBeat = pick(3) == 0 ? v * 16.0 : -1.0;
            Command c;
            switch (kind) {
            case 0:
            case 1:
            case 2:
            case 3: c = test::addBlock(nextId++, static_cast<BlockType>(a), x, y); break;
            case 4:
            case 5: c = test::moveBlock(someId, x, y); break;
            case 6: c = test::setParam(someId, static_cast<int>(a % 17), v * 200.0 - 100.0); break;
            case 7: c = test::relink(someId, otherId); break;
            case 8: c = test::removeBlock(someId); break;
            case 9: c = test::press(someId, flag); break;
            case 10: c = test::tempo(v * 500.0, atBeat, reanchor); break;
            case 11: c = test::setMaster(v * 6.0 - 1.0); break;
            case 12: c = test::worldPower(a % 3 != 0, flag); break;
            default: c = test::resetLogic(flag ? 0 : someId); break;
            }
            c.atSample = pick(3) == 0 ? e->sampleCounter - pick(1000) : -1; // all due

            if (pick(5) == 0) e->apply(c);
            else (void)e->push(c);
        }
        e->applyDueCommands();
        test::hashLayout(h, *e);
        e->clearEvents();
    }
    for (uint32_t id = 1; id < nextId; ++id) e->apply(test::removeBlock(id));
    test::hashLayout(h, *e);
}

void commands(WorkloadList& list) {
    list.add("engine.commands/sparse", [](Hasher& h) { commandStream(h, 1, 120.0); });
    list.add("engine.commands/dense", [](Hasher& h) { commandStream(h, 2, 12.0); });
    // A full grid one unit apart: every block has dozens of neighbours.
    list.add("engine.commands/full-grid", [](Hasher& h) {
        auto e = test::makeEngine(48000, 3);
        Pcg32 rng;
        rng.seed(3, 5);
        for (uint32_t id = 1; id <= 520; ++id) {
            const auto type = static_cast<BlockType>(rng.nextU32() % gen::kBlockTypeCount);
            e->apply(test::addBlock(id, type, (id - 1) % 23, (id - 1) / 23));
        }
        test::hashLayout(h, *e);
        e->clearEvents();
        for (int i = 0; i < 200; ++i) {
            const uint32_t id = 1 + rng.nextU32() % 512;
            const double x = rng.nextDouble() * 23.0;
            const double y = rng.nextDouble() * 23.0;
            const uint32_t other = 1 + rng.nextU32() % 512;
            e->apply(test::moveBlock(id, x, y));
            if (i % 3 == 0) e->apply(test::relink(id, other));
            if (i % 20 == 19) {
                test::hashLayout(h, *e);
                e->clearEvents();
            }
        }
    });
    // Tempo, power and reset forwarded into stage worlds, after their queues.
    list.add("engine.commands/stages", [](Hasher& h) {
        auto e = test::makeEngine(48000, 4);
        test::renderFrames(*e, 12345, 1000);
        std::vector<std::unique_ptr<Engine>> inner;
        for (uint32_t id = 1; id <= 3; ++id) {
            e->apply(test::addBlock(id, BlockType::SourceStage, 30.0 * id, 0));
            inner.push_back(test::makeStageEngine(*e));
            (void)e->attachStage(id, inner.back().get());
        }
        const Command stream[] = {test::tempo(90, 3.5), test::worldPower(false, true), test::resetLogic(0),
                                  test::tempo(200, 1.0, true), test::worldPower(false), test::worldPower(true),
                                  test::setParam(2, 1, 1.0), test::tempo(55)};
        uint32_t id = 1;
        for (const Command& c : stream) {
            for (auto& s : inner) {
                (void)s->push(test::addBlock(id, BlockType::FxVolume, id, 0));
                s->particleCount = static_cast<int32_t>(id);
            }
            ++id;
            e->apply(c);
            test::hashLayout(h, *e);
            for (auto& s : inner) test::hashLayout(h, *s);
        }
    });
}

const WorkloadGroup kGroup("engine", [](WorkloadList& list) {
    construction(list);
    tickGrid(list);
    commands(list);
});

} // namespace

} // namespace quillorn::determinism
