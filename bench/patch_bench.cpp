// The engine on whole patches (bench/patches), loaded and played as the processor
// plays them, in 512-frame calls at 48 kHz after two seconds of warm-up:
// - dense-typical: 12 clusters of tones with filter, chorus, reverb, synced delay
//   and compressor, and emitters (130 blocks, about 50 voices);
// - poly: eight polyphonic MIDI controllers holding nine notes on 32 sources;
// - particles-max: 4096 particles in flight over 256 blocks;
// - stages: eight stage blocks with sub-patches.
// Counters: realtime_factor (audio seconds per wall second on one core),
// ns_per_frame, worst_call_ms (the slowest single call; a call has 10.67 ms) and
// what the world holds (voices sounding, particles).
//
// BM_Patch_Construction: loading a patch into a new engine at 48 kHz, as a
// rebuild does (parse, build the engine, queue and apply, bind stage worlds).
#include "quillorn/engine.h"
#include "quillorn/player.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quillorn::Engine;
using quillorn::gen::BlockType;

constexpr int kRate = 48000;
constexpr unsigned kCall = 512;

std::string readFile(const std::string& name) {
    std::ifstream in(std::string(QUILLORN_BENCH_PATCHES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Patch {
    const char* name;
    const char* script; // or null
};
constexpr Patch kPatches[] = {
    {"dense-typical", nullptr},
    {"poly", "poly.script.json"},
    {"particles-max", nullptr},
    {"stages", nullptr},
};

bool load(quillorn::patch::Player& player, const Patch& p, std::string& error) {
    nlohmann::json document, script;
    if (!quillorn::patch::parseJson(readFile(std::string(p.name) + ".quillorn"), document, error)) return false;
    if (p.script != nullptr && !quillorn::patch::parseJson(readFile(p.script), script, error)) return false;
    return player.load(document, p.script != nullptr ? &script : nullptr, kRate, error);
}

int voicesSounding(const Engine& e) {
    int n = 0;
    for (int32_t i = 0; i < e.activeCount; ++i) {
        const quillorn::Block& b = e.blocks[e.active[static_cast<std::size_t>(i)]];
        for (const quillorn::Voice& v : b.voices) n += v.envelopeStage != 0 ? 1 : 0;
        if (b.type == BlockType::SourceStage)
            if (const Engine* inner = e.stage(b.id)) n += voicesSounding(*inner);
    }
    return n;
}

void BM_Patch_Render(benchmark::State& state) {
    const Patch& p = kPatches[state.range(0)];
    state.SetLabel(p.name);
    quillorn::patch::Player player;
    std::string error;
    if (!load(player, p, error)) {
        state.SkipWithError(("cannot load " + std::string(p.name) + ": " + error).c_str());
        return;
    }
    std::vector<float> L(kCall), R(kCall);
    for (int i = 0; i < 2 * kRate / static_cast<int>(kCall); ++i) player.process(nullptr, nullptr, L.data(), R.data(), kCall);

    double worst = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        player.process(nullptr, nullptr, L.data(), R.data(), kCall);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(L[0]);
        worst = std::max(worst, std::chrono::duration<double, std::milli>(end - start).count());
    }
    const double frames = static_cast<double>(state.iterations()) * kCall;
    state.counters["realtime_factor"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["worst_call_ms"] = worst;
    state.counters["voices"] = voicesSounding(*player.engine());
    state.counters["particles"] = player.engine()->particleCount;
}
BENCHMARK(BM_Patch_Render)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_Patch_Construction(benchmark::State& state) {
    const Patch& p = kPatches[state.range(0)];
    state.SetLabel(p.name);
    std::string error;
    for (auto _ : state) {
        quillorn::patch::Player player;
        if (!load(player, p, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(player.engine());
    }
}
BENCHMARK(BM_Patch_Construction)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace
