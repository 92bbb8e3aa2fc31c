// ns per catalogue lookup and slider mapping. Lookups by text run in the loaders
// (linear over 47 rows and at most 15 keys); the mappings run on the audio thread
// for automation and modulators.
#include "quillorn/catalogue.h"

#include "catalogue/slider.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace quillorn::gen;

namespace {

// Every id, as heap strings so the compiler cannot fold the comparisons.
std::vector<std::string> allIds() {
    // One id per row of kBlocks, in table order, so the loop below tries every row equally often.
    std::vector<std::string> ids;
    for (const BlockInfo& b : kBlocks) ids.emplace_back(b.id);
    return ids;
}

} // namespace

static void BM_catalogue_findType_every_id(benchmark::State& state) {
    const auto ids = allIds();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(findType(ids[i]));
        // Wraps the index: with n ids, i runs 0 .. n-1, and the step after n-1 gives 0.
        i = i + 1 == ids.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

static void BM_catalogue_findType_unknown(benchmark::State& state) {
    std::string id = "input.touchpaD";
    for (auto _ : state) {
        // Passing id to DoNotOptimize inside the loop makes the compiler treat it as possibly
        // changed each time, so findType cannot be hoisted out of the loop.
        benchmark::DoNotOptimize(id);
        benchmark::DoNotOptimize(findType(id));
    }
    state.SetItemsProcessed(state.iterations());
}

static void BM_catalogue_findParam_every_key_of_15(benchmark::State& state) {
    std::vector<std::string> keys;
    // Keys come from the same block type's table that findParam searches, so every lookup is made
    // with a key taken from that table.
    for (const ParamInfo& p : kParamsFxRandomNote) keys.emplace_back(p.key);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(findParam(BlockType::FxRandomNote, keys[i]));
        i = i + 1 == keys.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

static void BM_catalogue_mapAutomation(benchmark::State& state) {
    double x = 0.0;
    for (auto _ : state) {
        double out = 0.0;
        // The result and out both go through DoNotOptimize, so neither the return value nor the
        // written output can be dropped.
        benchmark::DoNotOptimize(mapAutomation(BlockType::PowerEmitter, 0, x, out));
        benchmark::DoNotOptimize(out);
        // x steps by 0.001 from 0 and restarts once it reaches 1.0, so roughly a thousand
        // different inputs are mapped in each sweep.
        x = x >= 1.0 ? 0.0 : x + 0.001;
    }
    state.SetItemsProcessed(state.iterations());
}

static void BM_catalogue_toSlider_log(benchmark::State& state) {
    const ParamInfo& p = kParamsFxFilter[0];
    double v = 20.0;
    for (auto _ : state) {
        double out = 0.0;
        benchmark::DoNotOptimize(quillorn::toSlider(p, v, out));
        benchmark::DoNotOptimize(out);
        // v grows by 1 % per iteration: 20 × 1.01^k reaches 20000 when k is about
        // ln(1000)/ln(1.01) ≈ 694.2, so after 695 steps it restarts at 20.
        v = v >= 20000.0 ? 20.0 : v * 1.01;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_catalogue_findType_every_id);
BENCHMARK(BM_catalogue_findType_unknown);
BENCHMARK(BM_catalogue_findParam_every_key_of_15);
BENCHMARK(BM_catalogue_mapAutomation);
BENCHMARK(BM_catalogue_toSlider_log);
