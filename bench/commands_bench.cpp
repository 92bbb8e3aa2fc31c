// Command application on the audio thread:
// - one applyDueCommands of a full queue of 1024 AddBlocks into a dense world (a
//   grid 1.5 units apart of sources, effects, controllers, logic, power blocks and
//   LFOs, so every block links to dozens of others; the 513th and later find the
//   table full);
// - one MoveBlock in a 512-block world of the same kind that changes the moved
//   block's links (events, chain walk and the rest of a topology change);
// - the connections readout of such a world (4096 pairs asked for, as the
//   processor's snapshot does).
#include "quillorn/engine.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using quillorn::Command;
using quillorn::Engine;
using quillorn::EngineConfig;
using quillorn::gen::BlockType;

namespace {

constexpr BlockType kMix[] = {BlockType::SourceTone,   BlockType::FxFilter,     BlockType::FxReverb,
                              BlockType::SourceSample, BlockType::FxChord,      BlockType::InputComputerKeyboard,
                              BlockType::PowerToggle,  BlockType::PowerEmitter, BlockType::PowerPower,
                              BlockType::FxLfo,        BlockType::FxVolume,     BlockType::PowerGate};

Command addAt(uint32_t i) {
    Command c;
    c.type = Command::Type::AddBlock;
    c.id = i + 1;
    c.blockType = kMix[i % std::size(kMix)];
    c.x = 1.5 * (i % 23);
    c.y = 1.5 * (i / 23);
    return c;
}

std::unique_ptr<Engine> makeEngine() {
    EngineConfig config;
    config.sampleRate = 48000;
    return Engine::create(config);
}

std::unique_ptr<Engine> denseWorld() {
    auto e = makeEngine();
    for (uint32_t i = 0; i < 512; ++i) e->apply(addAt(i));
    e->clearEvents();
    return e;
}

void BM_ApplyDueCommands_1024AddBlocks(benchmark::State& state) {
    int links = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto e = makeEngine();
        for (uint32_t i = 0; i < 1024; ++i) (void)e->push(addAt(i));
        state.ResumeTiming();
        e->applyDueCommands();
        state.PauseTiming();
        links = e->connections(nullptr, 0); // keep the result alive
        benchmark::DoNotOptimize(links);
        e.reset();
        state.ResumeTiming();
    }
}

void BM_MoveBlock_512Blocks(benchmark::State& state) {
    auto e = denseWorld();
    Command move;
    move.type = Command::Type::MoveBlock;
    move.id = 256;
    bool away = false;
    for (auto _ : state) {
        away = !away;
        move.x = away ? 30.0 : 4.5; // between two crowded neighbourhoods
        move.y = away ? 30.0 : 4.5;
        e->apply(move);
        e->clearEvents();
    }
    benchmark::DoNotOptimize(e->chains.chainCount);
}

void BM_Connections_DenseWorld(benchmark::State& state) {
    auto e = denseWorld();
    std::vector<uint32_t> out(2 * 4096);
    int pairs = 0;
    for (auto _ : state) {
        pairs = e->connections(out.data(), 4096);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["pairs"] = pairs;
}

} // namespace

BENCHMARK(BM_ApplyDueCommands_1024AddBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveBlock_512Blocks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Connections_DenseWorld)->Unit(benchmark::kMicrosecond);
