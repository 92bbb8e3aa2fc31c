// The convolver with the 2.5 s default impulse at 48 kHz, and building that kernel.
//
// BM_Convolver_DefaultImpulse_1024: stereo, 1024-frame calls; ns_per_frame is the
// average over whole 1024-frame blocks (each holds one tail step).
// BM_Convolver_DefaultImpulse_Worst128: stereo, 128-frame calls, each timed on its
// own; worst_step_us is the mean time of the costliest of the eight steps of a
// 1024-frame block (the one that runs the 2048-point tail transforms),
// mean_step_us the mean of all. 128 frames last 2667 us at 48 kHz.
#include "quillorn/dsp.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

using quillorn::dsp::ConvolutionKernel;
using quillorn::dsp::Convolver;

namespace {

constexpr double kRate = 48000.0;
const int kFrames = static_cast<int>(2.5 * kRate);

struct DefaultSetup {
    std::vector<float> impulseL, impulseR;
    ConvolutionKernel kernel;
    Convolver convolver;

    DefaultSetup() : impulseL(kFrames), impulseR(kFrames) {
        quillorn::dsp::makeDefaultImpulse(impulseL.data(), impulseR.data(), kFrames, kRate);
        kernel.reserve(kFrames);
        kernel.build(impulseL.data(), impulseR.data(), static_cast<unsigned>(kFrames), kRate, kRate);
        convolver.reserve(kernel.tailCapacity);
    }
};

std::vector<float> noise(int n, uint64_t seed) {
    quillorn::Pcg32 rng;
    rng.seed(seed, 1);
    std::vector<float> v(n);
    for (float& x : v) x = rng.nextFloat() - 0.5f;
    return v;
}

} // namespace

static void BM_Convolver_DefaultImpulse_1024(benchmark::State& state) {
    DefaultSetup s;
    constexpr int kBlock = 1024;
    const auto srcL = noise(kBlock, 1);
    const auto srcR = noise(kBlock, 2);
    std::vector<float> L(kBlock), R(kBlock);
    for (auto _ : state) {
        std::copy(srcL.begin(), srcL.end(), L.begin());
        std::copy(srcR.begin(), srcR.end(), R.begin());
        s.convolver.process(s.kernel, L.data(), R.data(), kBlock, 0.5, 0.5);
        benchmark::DoNotOptimize(L.data());
        benchmark::DoNotOptimize(R.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Convolver_DefaultImpulse_1024);

static void BM_Convolver_DefaultImpulse_Worst128(benchmark::State& state) {
    DefaultSetup s;
    constexpr int kStep = 128;
    constexpr int kSteps = 8; // 128-frame steps per 1024-frame block
    const auto srcL = noise(kStep, 3);
    const auto srcR = noise(kStep, 4);
    std::vector<float> L(kStep), R(kStep);
    double total[kSteps] = {};
    double slowest = 0.0;
    for (auto _ : state) {
        for (int i = 0; i < kSteps; ++i) {
            std::copy(srcL.begin(), srcL.end(), L.begin());
            std::copy(srcR.begin(), srcR.end(), R.begin());
            const auto t0 = std::chrono::steady_clock::now();
            s.convolver.process(s.kernel, L.data(), R.data(), kStep, 0.5, 0.5);
            benchmark::DoNotOptimize(L.data());
            benchmark::ClobberMemory();
            const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            total[i] += us;
            slowest = std::max(slowest, us);
        }
    }
    const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    double worst = 0.0;
    double sum = 0.0;
    for (double t : total) {
        worst = std::max(worst, t / n);
        sum += t / n;
    }
    state.SetItemsProcessed(state.iterations() * kSteps * kStep);
    // The costliest position in the block, averaged over the blocks: the step that
    // runs the tail transforms. slowest_call_us also holds scheduler noise.
    state.counters["worst_step_us"] = worst;
    state.counters["mean_step_us"] = sum / kSteps;
    state.counters["slowest_call_us"] = slowest;
}
BENCHMARK(BM_Convolver_DefaultImpulse_Worst128);

static void BM_ConvolutionKernel_Build_2500ms(benchmark::State& state) {
    DefaultSetup s;
    for (auto _ : state) {
        s.kernel.build(s.impulseL.data(), s.impulseR.data(), static_cast<unsigned>(kFrames), kRate, kRate);
        benchmark::DoNotOptimize(s.kernel.tailRe[1].data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ConvolutionKernel_Build_2500ms)->Unit(benchmark::kMillisecond);

// Resampling 44.1 kHz material to 48 kHz on top.
static void BM_ConvolutionKernel_Build_2500ms_Resampled(benchmark::State& state) {
    DefaultSetup s;
    for (auto _ : state) {
        s.kernel.build(s.impulseL.data(), s.impulseR.data(), static_cast<unsigned>(kFrames), 44100.0, kRate);
        benchmark::DoNotOptimize(s.kernel.tailRe[1].data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ConvolutionKernel_Build_2500ms_Resampled)->Unit(benchmark::kMillisecond);
