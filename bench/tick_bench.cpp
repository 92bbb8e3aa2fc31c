// One control tick of a busy world: 4096 live particles against 512 blocks, and
// against 64, with the particle pass looking blocks up in its grid (as the engine
// runs) and, for comparison, testing every block for every particle. The tick
// budget is 1/240 s = 4.17 ms; one tick should stay well under 1 ms.
//
// The world: blocks on a grid 8 units apart (so few of them link), cycling through
// sources, logic blocks, voids, gates and prisms that take particles and effects
// that let them pass; 4096 particles spread over the same area with random
// directions and long lives. Every iteration starts from the same particles.
#include "quillorn/engine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

using quillorn::Command;
using quillorn::Engine;
using quillorn::EngineConfig;
using quillorn::gen::BlockType;

namespace {

constexpr BlockType kCycle[] = {BlockType::SourceTone,  BlockType::PowerCounter, BlockType::FxReverb,
                                BlockType::PowerVoid,   BlockType::SourceNoise,  BlockType::PowerGate,
                                BlockType::FxFilter,    BlockType::PowerChance,  BlockType::PowerPrism,
                                BlockType::PowerToggle, BlockType::FxVolume,     BlockType::SourceWavetable};

std::unique_ptr<Engine> busyWorld(int blockCount, std::vector<Engine::Particle>& particles) {
    EngineConfig config;
    config.sampleRate = 48000;
    config.seed = 1;
    auto e = Engine::create(config);
    const int side = static_cast<int>(std::ceil(std::sqrt(blockCount)));
    for (int i = 0; i < blockCount; ++i) {
        Command c;
        c.type = Command::Type::AddBlock;
        c.id = static_cast<uint32_t>(i + 1);
        c.blockType = kCycle[i % std::size(kCycle)];
        c.x = 8.0 * (i % side);
        c.y = 8.0 * (i / side);
        e->apply(c);
    }
    quillorn::Pcg32 rng;
    rng.seed(7, 11);
    const double extent = 8.0 * side;
    particles.resize(Engine::kMaxParticles);
    for (Engine::Particle& p : particles) {
        p.x = rng.nextDouble() * extent;
        p.y = rng.nextDouble() * extent;
        const double a = rng.nextDouble() * quillorn::dmath::kTwoPi;
        p.vx = 0.1 * quillorn::dmath::cos(a);
        p.vy = 0.1 * quillorn::dmath::sin(a);
        p.life = 100000;
        p.value = 2.5f;
    }
    return e;
}

void BM_TickWithParticles(benchmark::State& state) {
    std::vector<Engine::Particle> particles;
    auto e = busyWorld(static_cast<int>(state.range(0)), particles);
    e->particleGrid = state.range(1) != 0;
    int64_t taken = 0;
    for (auto _ : state) {
        std::copy(particles.begin(), particles.end(), e->particles.begin());
        e->particleCount = Engine::kMaxParticles;
        e->eventCount = 0;
        e->runTick();
        ++e->tick;
        taken += Engine::kMaxParticles - e->particleCount;
    }
    state.counters["particles_taken_per_tick"] = static_cast<double>(taken) / static_cast<double>(state.iterations());
}

} // namespace

// Args: blocks, grid (1) or every block (0).
BENCHMARK(BM_TickWithParticles)->ArgNames({"blocks", "grid"})->Args({512, 1})->Args({512, 0})->Args({64, 1})->Args({64, 0})->Unit(benchmark::kMicrosecond);
