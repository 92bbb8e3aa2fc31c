// The "ql_snapshot" payload of a full Snapshot (every array at its limit: about
// 25,000 numbers), written by the editor's direct writer, and the same payload
// built as JUCE variants and written by juce::JSON, for comparison.
#include "EditorSend.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace {

using quillorn::plugin::Snapshot;

// Sets every count to its limit and fills each entry from its index, so the payload has its full
// length and the numbers differ from one another.
std::unique_ptr<Snapshot> fullSnapshot() {
    auto s = std::make_unique<Snapshot>();
    s->particleCount = Snapshot::kMaxParticles;
    for (int i = 0; i < s->particleCount; ++i)
        s->particles[static_cast<size_t>(i)] = {0.37f * static_cast<float>(i), -1.3f * static_cast<float>(i) / 7.0f,
                                                2.0f + static_cast<float>(i % 97) / 97.0f};
    s->connectionCount = Snapshot::kMaxConnections;
    // Two moduli keep the pairs from repeating in step: i = 0 gives (1, 2), i = 512 gives (1, 5).
    for (int i = 0; i < s->connectionCount; ++i)
        s->connections[static_cast<size_t>(i)] = {static_cast<uint32_t>(i % 512 + 1), static_cast<uint32_t>(i % 509 + 2)};
    s->poweredCount = Snapshot::kMaxPowered;
    for (int i = 0; i < s->poweredCount; ++i) s->powered[static_cast<size_t>(i)] = static_cast<uint32_t>(i + 1);
    s->beamCount = Snapshot::kMaxBeams;
    // 3 / (i + 1) makes x2 a value that shrinks as i grows, e.g. 1.5 at i = 1.
    for (int i = 0; i < s->beamCount; ++i)
        s->beams[static_cast<size_t>(i)] = {0.1f * static_cast<float>(i), 0.2f, 3.0f / static_cast<float>(i + 1), -4.5f};
    s->playheadCount = Snapshot::kMaxPlayheads;
    for (int i = 0; i < s->playheadCount; ++i) s->playheads[static_cast<size_t>(i)] = {static_cast<float>(i + 1), 0.013f * static_cast<float>(i)};
    s->monitorCount = Snapshot::kMaxMonitors;
    for (int i = 0; i < s->monitorCount; ++i) s->monitors[static_cast<size_t>(i)] = {static_cast<float>(i + 1), {0.5f, 0.25f, 1.0f / 3.0f, 7.0f}};
    return s;
}

// Times page::writeSnapshot alone, on a snapshot built once outside the loop.
void SnapshotDirect(benchmark::State& state) {
    const auto s = fullSnapshot();
    std::string out;
    // The same string is handed to every write; the bytes counter reports its size after the last
    // one.
    for (auto _ : state) {
        quillorn::plugin::page::writeSnapshot(*s, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(SnapshotDirect)->Unit(benchmark::kMicrosecond);

void SnapshotThroughVariants(benchmark::State& state) {
    const auto s = fullSnapshot();
    size_t bytes = 0;
    for (auto _ : state) {
        // Building the variants sits inside the timed loop, so it is weighed along with writing.
        // The var made from this object below owns it, and the object is freed when that var goes
        // away at the end of each iteration.
        auto* o = new juce::DynamicObject;
        o->setProperty("view", static_cast<int>(s->stage));
        juce::Array<juce::var> particles, connections, powered, beams, playheads, monitors;
        for (int i = 0; i < s->particleCount; ++i) {
            const auto& p = s->particles[static_cast<size_t>(i)];
            // Flattened: three numbers per particle go into one array, not an array per particle.
            particles.add(static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.value));
        }
        for (int i = 0; i < s->connectionCount; ++i) {
            const auto& c = s->connections[static_cast<size_t>(i)];
            // Ids go in as int64 so that a uint32 above INT_MAX cannot wrap negative in an int
            // var.
            connections.add(static_cast<juce::int64>(c.a), static_cast<juce::int64>(c.b));
        }
        for (int i = 0; i < s->poweredCount; ++i) powered.add(static_cast<juce::int64>(s->powered[static_cast<size_t>(i)]));
        for (int i = 0; i < s->beamCount; ++i) {
            const auto& b = s->beams[static_cast<size_t>(i)];
            beams.add(static_cast<double>(b.x1), static_cast<double>(b.y1), static_cast<double>(b.x2), static_cast<double>(b.y2));
        }
        for (int i = 0; i < s->playheadCount; ++i) {
            const auto& p = s->playheads[static_cast<size_t>(i)];
            playheads.add(static_cast<double>(p.block), static_cast<double>(p.position));
        }
        for (int i = 0; i < s->monitorCount; ++i) {
            const auto& m = s->monitors[static_cast<size_t>(i)];
            // Each monitor adds its block and then each of its values, one after another.
            monitors.add(static_cast<double>(m.block));
            for (float v : m.values) monitors.add(static_cast<double>(v));
        }
        o->setProperty("particles", particles);
        o->setProperty("connections", connections);
        o->setProperty("powered", powered);
        o->setProperty("beams", beams);
        o->setProperty("playheads", playheads);
        o->setProperty("monitors", monitors);
        // true writes it all on one line, without indentation.
        const juce::String text = juce::JSON::toString(juce::var(o), true);
        // Counted as UTF-8 bytes so it can be compared with the direct writer's string size.
        bytes = static_cast<size_t>(text.getNumBytesAsUTF8());
        benchmark::DoNotOptimize(text.toRawUTF8());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(SnapshotThroughVariants)->Unit(benchmark::kMicrosecond);

} // namespace
