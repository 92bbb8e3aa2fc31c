// Reading a patch document from outside text, as every road into the program does
// (patch::parseJson: the nesting pre-scan, then the parse), and bringing it within
// what a document keeps (patch::keepLoadable, which drops the blocks the loader
// would refuse, then patch::keepWithinBounds). Documents of 1/8, 1 and 8 times
// 10,000 blocks (about 1 MB of text at the middle size) in one array: time per
// entry stays flat, so eight times the entries cost about eight times the time.
// Counters: entries, bytes_per_second and ns_per_entry; the big-O line fits the
// time against the entries.
#include "quillorn/patch.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// A patch of `blocks` blocks, each with a few parameters, the way the page writes
// one: about 100 bytes a block.
std::string documentText(int blocks) {
    std::string text = R"({"format":"quillorn.patch","version":2,"seed":3,"tempo":120,"blocks":[)";
    for (int i = 0; i < blocks; ++i) {
        if (i > 0) text += ',';
        text += R"({"id":"b)" + std::to_string(i) + R"(","type":"source.tone","x":)" + std::to_string(i % 97) +
                R"(,"y":)" + std::to_string(i / 97) + R"(,"params":{"transpose":)" + std::to_string(i % 24 - 12) +
                R"(,"waveform":2,"fine":0.25}})";
    }
    return text + "]}";
}

void report(benchmark::State& state, int blocks, std::size_t bytes) {
    state.SetComplexityN(blocks);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["entries"] = blocks;
    state.counters["ns_per_entry"] = benchmark::Counter(static_cast<double>(state.iterations()) * blocks * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Document_Read(benchmark::State& state) {
    const int blocks = static_cast<int>(state.range(0));
    const std::string text = documentText(blocks);
    std::string error;
    for (auto _ : state) {
        nlohmann::json document;
        if (!quillorn::patch::parseJson(text, document, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(document);
    }
    report(state, blocks, text.size());
}
BENCHMARK(BM_Document_Read)->Arg(1250)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_Document_ReadAndBound(benchmark::State& state) {
    const int blocks = static_cast<int>(state.range(0));
    const std::string text = documentText(blocks);
    std::string error;
    std::vector<std::string> warnings;
    for (auto _ : state) {
        nlohmann::json document;
        if (!quillorn::patch::parseJson(text, document, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        warnings.clear();
        quillorn::patch::keepLoadable(document, warnings);
        quillorn::patch::keepWithinBounds(document, warnings);
        benchmark::DoNotOptimize(document);
    }
    report(state, blocks, text.size());
}
BENCHMARK(BM_Document_ReadAndBound)->Arg(1250)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

} // namespace
