// Shared reporting for the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace quillorn::bench {

// Reports `framesPerIteration` frames per iteration as items, and the time per
// frame as the counter "ns_per_frame" (the inverse of the frame rate).
inline void reportPerFrame(benchmark::State& state, int64_t framesPerIteration) {
    const int64_t frames = state.iterations() * framesPerIteration;
    state.SetItemsProcessed(frames);
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace quillorn::bench
