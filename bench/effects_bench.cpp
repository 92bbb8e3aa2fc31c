// The stereo effect units at their default settings on 1024-frame blocks, with
// delay memory of the engine pools' line lengths at 48 kHz. ns per stereo frame is
// reported as the inverse of the frame rate ("ns_per_frame").
#include "quillorn/dsp.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

using namespace quillorn::dsp;

namespace {

constexpr int kFrames = 1024;

struct Block {
    std::vector<float> L, R, sourceL, sourceR;

    Block() : L(kFrames), R(kFrames), sourceL(kFrames), sourceR(kFrames) {
        quillorn::Pcg32 rng;
        for (int i = 0; i < kFrames; ++i) {
            sourceL[i] = rng.nextFloat() - 0.5f;
            sourceR[i] = rng.nextFloat() - 0.5f;
        }
    }
    // A fresh input each block, so recursive units never settle into silence. The
    // copy (8 KB) is timed with the unit: about 0.1 ns per frame.
    void refill() {
        L = sourceL;
        R = sourceR;
    }
};

template <std::size_t N>
std::vector<float> lend(std::array<DelayLine, N>& lines, uint64_t length) {
    std::vector<float> memory(N * length);
    for (std::size_t i = 0; i < N; ++i) lines[i].bind(memory.data() + i * length, length);
    return memory;
}

template <typename Process>
void run(benchmark::State& state, Process process) {
    Block block;
    for (auto _ : state) {
        block.refill();
        process(block.L.data(), block.R.data(), kFrames);
        benchmark::DoNotOptimize(block.L.data());
        benchmark::DoNotOptimize(block.R.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

static void BM_BitCrusherFx(benchmark::State& state) {
    BitCrusherFx fx;
    run(state, [&](float* L, float* R, int n) { fx.process(L, R, n); });
}
BENCHMARK(BM_BitCrusherFx);

static void BM_DistortionFx(benchmark::State& state) {
    DistortionFx fx;
    run(state, [&](float* L, float* R, int n) { fx.process(L, R, n); });
}
BENCHMARK(BM_DistortionFx);

static void BM_PingPongFx(benchmark::State& state) {
    PingPongFx fx;
    const auto memory = lend(fx.lines, 65536);
    run(state, [&](float* L, float* R, int n) { fx.process(L, R, n); });
}
BENCHMARK(BM_PingPongFx);

static void BM_FreeverbFx(benchmark::State& state) {
    FreeverbFx fx;
    const auto memory = lend(fx.lines, 2048);
    run(state, [&](float* L, float* R, int n) { fx.process(L, R, n); });
}
BENCHMARK(BM_FreeverbFx);

static void BM_AutoWahFx(benchmark::State& state) {
    AutoWahFx fx;
    run(state, [&](float* L, float* R, int n) { fx.process(L, R, n); });
}
BENCHMARK(BM_AutoWahFx);

static void BM_ChompFx(benchmark::State& state) {
    ChompFx fx;
    run(state, [&](float* L, float* R, int n) { fx.process(L, R, n); });
}
BENCHMARK(BM_ChompFx);
