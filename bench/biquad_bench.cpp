// A four-stage equaliser chain on stereo 1024-frame blocks, in ns per frame.
#include "bench_support.h"

#include "quillorn/dsp.h"

#include <benchmark/benchmark.h>

#include <vector>

using quillorn::dsp::Biquad;
using quillorn::dsp::BiquadChainFx;

static void BM_BiquadChainFx4_Stereo1024(benchmark::State& state) {
    BiquadChainFx<4> chain;
    // The four stages are set at 48 kHz, the same rate that the frame counts are measured against.
    chain.set(0, Biquad::Lowshelf, 120, 0, 4, 48000);
    chain.set(1, Biquad::Peaking, 900, 1.2, -5, 48000);
    chain.set(2, Biquad::Peaking, 3500, 0.8, 3, 48000);
    chain.set(3, Biquad::Highshelf, 9000, 0, -2, 48000);
    constexpr int kFrames = 1024;
    std::vector<float> L(kFrames), R(kFrames);
    quillorn::Pcg32 rng;
    for (int i = 0; i < kFrames; ++i) {
        L[i] = rng.nextFloat() - 0.5f;
        R[i] = rng.nextFloat() - 0.5f;
    }
    // L and R are filled once and never refilled, so each timed call works on the buffers as the
    // previous call left them.
    for (auto _ : state) {
        chain.process(L.data(), R.data(), kFrames);
        // These two calls, with ClobberMemory, stop the compiler from treating the filtered
        // samples as unused and dropping the work.
        benchmark::DoNotOptimize(L.data());
        benchmark::DoNotOptimize(R.data());
        benchmark::ClobberMemory();
    }
    // Each iteration counts as 1024 frames, so ns_per_frame is the time for one stereo frame, not
    // one block.
    quillorn::bench::reportPerFrame(state, kFrames);
}
BENCHMARK(BM_BiquadChainFx4_Stereo1024);
