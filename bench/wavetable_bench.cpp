// Wavetables and the units that read them: building each bank (start-up latency:
// an engine builds both at every prepare), and one frame of each reader.
#include "bench_support.h"

#include "quillorn/dsp.h"

#include <benchmark/benchmark.h>

using quillorn::dsp::Lfo;
using quillorn::dsp::Oscillator;
using quillorn::dsp::TableBank;
using quillorn::dsp::TableOscillator;
using quillorn::dsp::Waveform;
using quillorn::dsp::WavetableBank;

namespace {

constexpr int kFrames = 1024;

const WavetableBank& bank48k() {
    static const WavetableBank bank(48000.0);
    return bank;
}

} // namespace

static void BM_WavetableBank_Build(benchmark::State& state) {
    for (auto _ : state) {
        WavetableBank bank(static_cast<double>(state.range(0)));
        benchmark::DoNotOptimize(bank.data.data());
    }
}
BENCHMARK(BM_WavetableBank_Build)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);

// Argument: the waveform (0 sine, 2 triangle).
static void BM_Lfo_Next(benchmark::State& state) {
    const WavetableBank& bank = bank48k();
    Lfo lfo;
    lfo.waveform = static_cast<Waveform>(state.range(0));
    lfo.frequency = 0.7;
    lfo.min = 200;
    lfo.max = 1800;
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kFrames; ++i) sum += lfo.next(bank);
        benchmark::DoNotOptimize(sum);
    }
    quillorn::bench::reportPerFrame(state, kFrames);
}
BENCHMARK(BM_Lfo_Next)->Arg(0)->Arg(2);

// Argument: the waveform (0 sine, 3 sawtooth).
static void BM_Oscillator_Next(benchmark::State& state) {
    const WavetableBank& bank = bank48k();
    Oscillator osc;
    osc.waveform = static_cast<Waveform>(state.range(0));
    osc.bank = &bank;
    osc.frequency = 329.63;
    osc.size = bank.size;
    osc.increment = bank.size * osc.frequency / bank.sampleRate;
    osc.lookup = bank.lookup(osc.waveform, osc.frequency);
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kFrames; ++i) sum += osc.next();
        benchmark::DoNotOptimize(sum);
    }
    quillorn::bench::reportPerFrame(state, kFrames);
}
BENCHMARK(BM_Oscillator_Next)->Arg(0)->Arg(3);

static void BM_TableBank_Build(benchmark::State& state) {
    for (auto _ : state) {
        TableBank bank(static_cast<double>(state.range(0)));
        benchmark::DoNotOptimize(bank.data.data());
    }
}
BENCHMARK(BM_TableBank_Build)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);

// Argument: the pitch offset in cents (0: the tuned bands; otherwise bands and a
// base-2 exponential every frame). The morph glides, so frames change as it runs.
static void BM_TableOscillator_Next(benchmark::State& state) {
    static const TableBank bank(48000.0);
    TableOscillator osc;
    osc.table = 3;
    osc.position = 0.2;
    osc.targetPosition = 0.8;
    osc.smoothing = 0.0001;
    osc.setFrequency(293.66, &bank, 48000.0);
    const auto cents = static_cast<double>(state.range(0));
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kFrames; ++i) sum += osc.next(cents);
        benchmark::DoNotOptimize(sum);
        if (osc.position > 0.79) osc.position = 0.2;
    }
    quillorn::bench::reportPerFrame(state, kFrames);
}
BENCHMARK(BM_TableOscillator_Next)->Arg(0)->Arg(7);
