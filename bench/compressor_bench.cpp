// The compressor with the master settings at 48 kHz, stereo 1024-frame calls, on
// noise that stays below the threshold (-30 dBFS peak) and on noise driven well
// above the knee (+6 dBFS peak): above the knee every frame pays a log2 and an exp2
// more in the static curve.
#include "bench_support.h"

#include "quillorn/dsp.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using quillorn::dsp::MasterCompressor;

static void runCompressor(benchmark::State& state, float peak) {
    MasterCompressor c;
    c.prepare(48000.0); // the master bus's settings
    constexpr int kFrames = 1024;
    std::vector<float> srcL(kFrames), srcR(kFrames), L(kFrames), R(kFrames);
    quillorn::Pcg32 rng;
    for (int i = 0; i < kFrames; ++i) {
        srcL[i] = (rng.nextFloat() * 2.0f - 1.0f) * peak;
        srcR[i] = (rng.nextFloat() * 2.0f - 1.0f) * peak;
    }
    for (auto _ : state) {
        std::copy(srcL.begin(), srcL.end(), L.begin());
        std::copy(srcR.begin(), srcR.end(), R.begin());
        c.process(L.data(), R.data(), kFrames);
        benchmark::DoNotOptimize(L.data());
        benchmark::DoNotOptimize(R.data());
        benchmark::ClobberMemory();
    }
    quillorn::bench::reportPerFrame(state, kFrames);
}

static void BM_MasterCompressor_BelowKnee(benchmark::State& state) { runCompressor(state, 0.0316f); }
BENCHMARK(BM_MasterCompressor_BelowKnee);

static void BM_MasterCompressor_AboveKnee(benchmark::State& state) { runCompressor(state, 2.0f); }
BENCHMARK(BM_MasterCompressor_AboveKnee);
