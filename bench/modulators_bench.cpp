// Modulation and configuration on the audio thread:
// - one modulator pass of 64 free-running sine LFOs, each on the frequency of its
//   own fx.filter (a log slider), so every pass writes 64 parameters and runs 64
//   configurations with a Biquad::set on both channels; counters: ns per LFO and
//   the share of one core the pass takes at 240 ticks a second;
// - one configuration (a parameter change) of a block of each of a few types,
//   from the cheapest (a volume) to the dearest (nine wavetable voices).
#include "quillorn/engine.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using quillorn::Block;
using quillorn::Command;
using quillorn::Engine;
using quillorn::EngineConfig;
using quillorn::gen::BlockType;

namespace {

std::unique_ptr<Engine> makeEngine() {
    EngineConfig config;
    config.sampleRate = 48000;
    return Engine::create(config);
}

void add(Engine& e, uint32_t id, BlockType type, double x, double y) {
    Command c;
    c.type = Command::Type::AddBlock;
    c.id = id;
    c.blockType = type;
    c.x = x;
    c.y = y;
    e.apply(c);
}

void set(Engine& e, uint32_t id, int param, double value) {
    Command c;
    c.type = Command::Type::SetParam;
    c.id = id;
    c.param = static_cast<uint8_t>(param);
    c.value = value;
    e.apply(c);
}

void BM_Modulators_64LfosOnFilterFrequencies(benchmark::State& state) {
    auto e = makeEngine();
    constexpr int kLfos = 64;
    for (uint32_t k = 0; k < kLfos; ++k) {
        const double x = 100.0 * k;
        add(*e, 1000 + k, BlockType::FxFilter, x, 0);
        add(*e, k + 1, BlockType::FxLfo, x + 3, 0);
        set(*e, k + 1, 1, 1000 + k);     // targetBlock
        set(*e, k + 1, 2, 0);            // targetParam: frequency
        set(*e, k + 1, 5, 0.5 + 0.1 * k); // rate, Hz
        set(*e, k + 1, 7, 0.4);          // depth
    }
    e->runModulators(); // every parameter is modulated from here on
    int moved = 0;
    for (int a = 0; a < e->activeCount; ++a) moved += e->blocks[static_cast<std::size_t>(e->active[a])].modulatedMask != 0;
    if (moved != kLfos) {
        state.SkipWithError("not every LFO reaches its filter");
        return;
    }
    for (auto _ : state) {
        e->runModulators();
        benchmark::DoNotOptimize(e->blocks[0].filter.left[0].b0);
    }
    state.SetItemsProcessed(state.iterations() * kLfos);
    state.counters["ns_per_lfo"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kLfos, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Ticks run 240 times a second: the pass's share of one core.
    state.counters["core_share_at_240Hz"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 240.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Modulators_64LfosOnFilterFrequencies);

// One parameter change's configuration of a block of the given type.
void BM_ConfigureDsp(benchmark::State& state) {
    const auto type = static_cast<BlockType>(state.range(0));
    auto e = makeEngine();
    add(*e, 1, type, 0, 0);
    Block& b = e->blocks[static_cast<std::size_t>(e->slotOf(1))];
    // A later change: not the creation tick.
    float L[256], R[256];
    e->process(L, R, 256);
    b.changedParam = 0;
    for (auto _ : state) {
        e->configureDsp(b);
        benchmark::ClobberMemory();
    }
    b.changedParam = 255;
    state.SetLabel(std::string(quillorn::gen::kBlocks[static_cast<std::size_t>(type)].id));
}
BENCHMARK(BM_ConfigureDsp)
    ->Arg(static_cast<int>(BlockType::FxVolume))
    ->Arg(static_cast<int>(BlockType::FxFilter))
    ->Arg(static_cast<int>(BlockType::FxEq))
    ->Arg(static_cast<int>(BlockType::FxPhaser))
    ->Arg(static_cast<int>(BlockType::FxReverb))
    ->Arg(static_cast<int>(BlockType::FxCompressor))
    ->Arg(static_cast<int>(BlockType::FxChomp))
    ->Arg(static_cast<int>(BlockType::SourceTone))
    ->Arg(static_cast<int>(BlockType::SourceWavetable));

} // namespace
