// Building an engine at 44.1, 48 and 96 kHz:
// - First: the first engine at a rate, which also builds that rate's shared tables
//   (the band-limited wavetable bank, the morphing table bank, the default room
//   impulse), side by side on threads of their own.
// - Repeated: another engine at a rate seen before, built and freed in a loop, so
//   the allocator hands back memory the process already holds.
// - Rebuild: as the processor rebuilds, a new engine while the previous one still
//   lives, then the previous one freed: the allocator may have to take fresh pages
//   from the system, and the kernel's zeroing of them is then most of the time.
// Counters: the engine object's size, the heap bytes one engine holds (its pools,
// convolvers, kernels, compressors and buffers, and the object itself), and the
// heap bytes of one rate's shared tables.
#include "quillorn/engine.h"

#include "world/shared_tables.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

using quillorn::Engine;
using quillorn::EngineConfig;

namespace {

EngineConfig configAt(int rate) {
    EngineConfig c;
    c.sampleRate = rate;
    c.seed = 1;
    return c;
}

double heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

void BM_EngineConstructionFirst(benchmark::State& state) {
    const EngineConfig config = configAt(static_cast<int>(state.range(0)));
    double tableBytes = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        quillorn::dropSharedTables();
        const double before = heapInUse();
        state.ResumeTiming();
        auto engine = Engine::create(config);
        benchmark::DoNotOptimize(engine.get());
        state.PauseTiming();
        engine.reset();
        tableBytes = heapInUse() - before; // the tables stay in the cache
        state.ResumeTiming();
    }
    state.counters["shared_table_bytes"] = tableBytes;
}

void BM_EngineConstructionRepeated(benchmark::State& state) {
    const EngineConfig config = configAt(static_cast<int>(state.range(0)));
    Engine::create(config).reset(); // the rate has been seen
    double engineBytes = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        const double before = heapInUse();
        state.ResumeTiming();
        auto engine = Engine::create(config);
        benchmark::DoNotOptimize(engine.get());
        state.PauseTiming();
        engineBytes = heapInUse() - before;
        engine.reset();
        state.ResumeTiming();
    }
    state.counters["engine_heap_bytes"] = engineBytes;
    state.counters["sizeof_engine"] = static_cast<double>(sizeof(Engine));
}

void BM_EngineRebuild(benchmark::State& state) {
    const EngineConfig config = configAt(static_cast<int>(state.range(0)));
    auto previous = Engine::create(config);
    for (auto _ : state) {
        auto engine = Engine::create(config);
        benchmark::DoNotOptimize(engine.get());
        state.PauseTiming();
        previous = std::move(engine);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_EngineConstructionFirst)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EngineConstructionRepeated)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineRebuild)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);
