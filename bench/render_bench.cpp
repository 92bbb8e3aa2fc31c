// Rendering:
// - the source pass of one block of each voice type with all nine voices sounding,
//   1024 frames at a time; counter: ns per voice and frame;
// - a whole dense world through Engine::process in 512-frame calls at 48 kHz: 16
//   chains, each a source with nine sounding voices into a filter and one of the
//   delay or reverb effects, with the master compressor; counter: how many times
//   faster than real time one core renders it;
// - a large idle world (512 blocks, every one its own chain, nothing sounding):
//   the fixed cost of walking chains and buses.
#include "quillorn/engine.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using quillorn::Block;
using quillorn::Command;
using quillorn::Engine;
using quillorn::EngineConfig;
using quillorn::SampleBuffer;
using quillorn::Voice;
using quillorn::gen::BlockType;

namespace {

constexpr int kRate = 48000;

std::unique_ptr<Engine> makeEngine() {
    EngineConfig config;
    config.sampleRate = kRate;
    return Engine::create(config);
}

Block& add(Engine& e, uint32_t id, BlockType type, double x, double y) {
    Command c;
    c.type = Command::Type::AddBlock;
    c.id = id;
    c.blockType = type;
    c.x = x;
    c.y = y;
    e.apply(c);
    return e.blocks[static_cast<std::size_t>(e.slotOf(id))];
}

// Every voice held in sustain at its own pitch, tuned as a gate leaves it.
void soundAllVoices(Engine& e, Block& b) {
    for (int i = 0; i < quillorn::kVoicesPerBlock; ++i) {
        Voice& v = b.voices[static_cast<std::size_t>(i)];
        const bool hz = b.type == BlockType::SourceTone || b.type == BlockType::SourceWavetable;
        v.on = 1;
        v.onStamp = static_cast<uint64_t>(i + 1);
        v.envelopeStage = 3;
        v.envelopeLevel = 0.5;
        v.pitch = hz ? 110.0 * (i + 2) : 0.5 + 0.125 * i;
        v.samplePlaying = 1;
        e.applyPitch(b, v);
    }
}

std::vector<float> noiseSample(std::size_t frames) {
    std::vector<float> s(frames);
    quillorn::Pcg32 rng;
    rng.seed(3, 3);
    for (float& v : s) v = rng.nextFloat() - 0.5f;
    return s;
}

void BM_Render_SourceVoices(benchmark::State& state) {
    const auto type = static_cast<BlockType>(state.range(0));
    auto e = makeEngine();
    const std::vector<float> sample = noiseSample(kRate * 4);
    Block& b = add(*e, 1, type, 0, 0);
    (void)e->attachSample(1, SampleBuffer{sample.data(), nullptr, static_cast<uint32_t>(sample.size()), 44100.0});
    soundAllVoices(*e, b);
    constexpr int kFrames = Engine::kChunkFrames;
    for (auto _ : state) {
        e->chainHasPitchMod = false;
        if (type == BlockType::SourceGranular) e->renderGranular(b, kFrames);
        else e->renderSourceVoices(b, kFrames);
        benchmark::DoNotOptimize(e->chainL[0]);
    }
    const double voiceFrames = static_cast<double>(state.iterations()) * kFrames *
                               (type == BlockType::SourceGranular ? 1 : quillorn::kVoicesPerBlock);
    state.counters["ns_per_voice_frame"] =
        benchmark::Counter(voiceFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::string(quillorn::gen::kBlocks[static_cast<std::size_t>(type)].id));
}
BENCHMARK(BM_Render_SourceVoices)
    ->Arg(static_cast<int>(BlockType::SourceTone))
    ->Arg(static_cast<int>(BlockType::SourceWavetable))
    ->Arg(static_cast<int>(BlockType::SourceNoise))
    ->Arg(static_cast<int>(BlockType::SourceSample))
    ->Arg(static_cast<int>(BlockType::SourceGranular));

void renderCalls(benchmark::State& state, Engine& e) {
    constexpr unsigned kCall = 512;
    std::vector<float> L(kCall), R(kCall);
    for (int i = 0; i < 100; ++i) e.process(L.data(), R.data(), kCall); // past the start-up fades
    for (auto _ : state) {
        e.process(L.data(), R.data(), kCall);
        benchmark::DoNotOptimize(L[0]);
    }
    // Seconds of audio per second of rendering.
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kCall / kRate, benchmark::Counter::kIsRate);
}

void BM_Render_DenseWorld(benchmark::State& state) {
    auto e = makeEngine();
    const std::vector<float> sample = noiseSample(kRate * 4);
    const SampleBuffer view{sample.data(), nullptr, static_cast<uint32_t>(sample.size()), 44100.0};
    const BlockType sources[] = {BlockType::SourceTone, BlockType::SourceWavetable, BlockType::SourceNoise,
                                 BlockType::SourceSample};
    const BlockType effects[] = {BlockType::FxReverb, BlockType::FxStereoDelay, BlockType::FxChorus,
                                 BlockType::FxPhaser};
    uint32_t id = 1;
    for (int k = 0; k < 16; ++k) {
        const double x = 100.0 * k;
        Block& source = add(*e, id, sources[k % 4], x, 0);
        (void)e->attachSample(id++, view);
        soundAllVoices(*e, source);
        add(*e, id++, BlockType::FxFilter, x + 3, 0);
        add(*e, id++, effects[k % 4], x, 3);
    }
    renderCalls(state, *e);
}
BENCHMARK(BM_Render_DenseWorld);

void BM_Render_IdleWorld512(benchmark::State& state) {
    auto e = makeEngine();
    for (uint32_t i = 0; i < 512; ++i)
        add(*e, i + 1, i % 2 ? BlockType::PowerVoid : BlockType::FxVolume, 100.0 * (i % 23), 100.0 * (i / 23));
    renderCalls(state, *e);
}
BENCHMARK(BM_Render_IdleWorld512);

} // namespace
