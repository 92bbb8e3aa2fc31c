// The stereo effect units on 1024-frame blocks at 48 kHz, configured as a fresh
// block with its default parameters configures them, with delay memory of the
// engine pools' line lengths. ns per stereo frame is reported as the inverse of
// the frame rate ("ns_per_frame").
#include "bench_support.h"

#include "quillorn/dsp.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

using namespace quillorn::dsp;

namespace {

constexpr int kFrames = 1024;
constexpr double kRate = 48000.0;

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

// The Lfo units read it only for table waveforms; it is built once, outside timing.
const WavetableBank& bank48k() {
    static const WavetableBank bank(48000.0);
    return bank;
}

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
    quillorn::bench::reportPerFrame(state, kFrames);
}

} // namespace

static void BM_BitCrusherFx(benchmark::State& state) {
    BitCrusherFx fx;
    fx.set(7, 0.5);
    run(state, [&](float* L, float* R, int n) { fx.process(L, R, n); });
}
BENCHMARK(BM_BitCrusherFx);

static void BM_DistortionFx(benchmark::State& state) {
    DistortionFx fx;
    fx.k = 0.65 * 100;
    const MixGains g = equalPowerMix(0.75);
    fx.dry = g.dry;
    fx.wet = g.wet;
    run(state, [&](float* L, float* R, int n) { fx.process(L, R, n); });
}
BENCHMARK(BM_DistortionFx);

static void BM_PingPongFx(benchmark::State& state) {
    PingPongFx fx;
    const auto memory = lend(fx.lines, 65536);
    fx.configure(0.25, 0.4, 0.5, kRate, true);
    run(state, [&](float* L, float* R, int n) { fx.process(L, R, n); });
}
BENCHMARK(BM_PingPongFx);

static void BM_FreeverbFx(benchmark::State& state) {
    FreeverbFx fx;
    const auto memory = lend(fx.lines, 2048);
    fx.configure(0.5, kRate);
    fx.roomSize = 0.5;
    fx.setDampening(0.7);
    run(state, [&](float* L, float* R, int n) { fx.process(L, R, n); });
}
BENCHMARK(BM_FreeverbFx);

static void BM_AutoWahFx(benchmark::State& state) {
    AutoWahFx fx;
    fx.configure(5, 100, 0.3, 0.75, 0.3, kRate);
    run(state, [&](float* L, float* R, int n) { fx.process(L, R, n); });
}
BENCHMARK(BM_AutoWahFx);

static void BM_ChompFx(benchmark::State& state) {
    ChompFx fx;
    const double rate = 101 - 13; // ms between jumps
    fx.sampleRate = kRate;
    fx.interval = static_cast<int64_t>(rate * kRate / 1000);
    fx.nextJump = fx.interval;
    fx.rng.seed(1, 50187);
    fx.left.set(Biquad::Peaking, 88, fx.q, fx.gain, kRate);
    fx.right = fx.left;
    run(state, [&](float* L, float* R, int n) { fx.process(L, R, n); });
}
BENCHMARK(BM_ChompFx);

static void BM_PhaserFx(benchmark::State& state) {
    const WavetableBank& bank = bank48k();
    PhaserFx fx;
    fx.configure(1.8, 3.2, 400, 0.5, kRate, true);
    run(state, [&](float* L, float* R, int n) { fx.process(L, R, n, bank); });
}
BENCHMARK(BM_PhaserFx);

static void BM_ChorusFx(benchmark::State& state) {
    const WavetableBank& bank = bank48k();
    ChorusFx fx;
    const auto memory = lend(fx.lines, 1024);
    fx.configure(1.5, 1.5, 0.75, 0.4, kRate, true);
    run(state, [&](float* L, float* R, int n) { fx.process(L, R, n, bank); });
}
BENCHMARK(BM_ChorusFx);

static void BM_PitchShiftFx(benchmark::State& state) {
    const WavetableBank& bank = bank48k();
    PitchShiftFx fx;
    const auto memory = lend(fx.lines, 8192);
    fx.configure(6.9, 0.5, kRate, true);
    run(state, [&](float* L, float* R, int n) { fx.process(L, R, n, bank); });
}
BENCHMARK(BM_PitchShiftFx);
