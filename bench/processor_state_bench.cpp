// The processor's message-thread work, which a host or the page waits for: an
// engine rebuild (every prepareToPlay, restored state and opened patch), saving and
// restoring the state, and a batch of page commands; and the audio cycle's cost of
// eight host parameters that change every block. (Part of quillorn_processor_bench,
// whose main is in processor_bench.cpp.)
#include "PluginProcessor.h"
#include "SystemLog.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace {

using json = nlohmann::json;
using quillorn::plugin::QuillornProcessor;

// The processor logs a line at every prepare; here they would drown the figures.
struct QuietLog {
    QuietLog() : previous(quillorn::plugin::setLogSink([](const juce::String&) {})) {}
    ~QuietLog() { quillorn::plugin::setLogSink(std::move(previous)); }
    quillorn::plugin::LogSink previous;
};

std::unique_ptr<QuillornProcessor> makeProcessor(juce::AudioProcessor::WrapperType wrapper) {
    juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
    auto processor = std::make_unique<QuillornProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

void restore(QuillornProcessor& processor, const json& state) {
    const std::string text = state.dump();
    processor.setStateInformation(text.data(), static_cast<int>(text.size()));
}

// `count` tone blocks on a grid, each with three parameters: four load commands a
// block, so 400 blocks need well over the command queue's 1024 slots.
json gridPatch(int count) {
    json blocks = json::array();
    for (int i = 0; i < count; ++i)
        blocks.push_back({{"id", "t" + std::to_string(i)},
                          {"type", "source.tone"},
                          {"x", (i % 20) * 3},
                          {"y", (i / 20) * 3},
                          {"params", {{"transpose", i % 12}, {"waveform", i % 4}, {"fine", 0.1}}}});
    return {{"format", "quillorn.patch"}, {"version", 2}, {"seed", 1}, {"blocks", blocks}};
}

// Eight reverbs after a tone, each driven by one Flisk slot.
json automatedPatch() {
    json patch = gridPatch(1);
    json automation = json::array();
    for (int slot = 1; slot <= 8; ++slot) {
        const std::string key = "r" + std::to_string(slot);
        patch["blocks"].push_back({{"id", key}, {"type", "fx.reverb"}, {"x", 1 + slot}, {"y", 0}});
        automation.push_back({{"slot", slot}, {"block", key}, {"param", "roomSize"}});
    }
    patch["automation"] = automation;
    return patch;
}

void processOne(QuillornProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
    const juce::ScopedLock lock(processor.getCallbackLock());
    processor.processBlock(buffer, midi);
}

void BM_RebuildDemoPatch(benchmark::State& state) {
    const QuietLog quiet;
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    for (auto _ : state) processor->prepareToPlay(48000.0, 512);
}
BENCHMARK(BM_RebuildDemoPatch)->Unit(benchmark::kMillisecond);

void BM_RebuildGridPatch(benchmark::State& state) {
    const QuietLog quiet;
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Undefined);
    restore(*processor, gridPatch(static_cast<int>(state.range(0))));
    for (auto _ : state) processor->prepareToPlay(48000.0, 512);
    state.counters["blocks"] = static_cast<double>(processor->mainEngine()->activeCount);
}
BENCHMARK(BM_RebuildGridPatch)->Arg(40)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_SaveState(benchmark::State& state) {
    const QuietLog quiet;
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Undefined);
    restore(*processor, gridPatch(static_cast<int>(state.range(0))));
    juce::MemoryBlock saved;
    for (auto _ : state) {
        processor->getStateInformation(saved);
        benchmark::DoNotOptimize(saved.getData());
    }
    state.counters["bytes"] = static_cast<double>(saved.getSize());
}
BENCHMARK(BM_SaveState)->Arg(40)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_RestoreState(benchmark::State& state) {
    const QuietLog quiet;
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Undefined);
    processor->prepareToPlay(48000.0, 512);
    restore(*processor, gridPatch(static_cast<int>(state.range(0))));
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    for (auto _ : state) processor->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
}
BENCHMARK(BM_RestoreState)->Arg(40)->Arg(400)->Unit(benchmark::kMillisecond);

// 64 parameter changes of the page in one "ql_commands" (a slider dragged over many
// selected blocks): queued into the engine and written into the document.
void BM_PageCommands(benchmark::State& state) {
    const QuietLog quiet;
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Undefined);
    restore(*processor, gridPatch(64));
    processor->prepareToPlay(48000.0, 512);
    json commands = json::array();
    for (const auto& [id, key] : processor->blockKeys)
        commands.push_back({{"type", 3}, {"id", id}, {"param", 0}, {"value", 0.25}});
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    for (auto _ : state) {
        processor->applyUiCommands(commands);
        state.PauseTiming();
        processOne(*processor, buffer, midi); // the engine takes the queued commands
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(commands.size()));
}
BENCHMARK(BM_PageCommands)->Unit(benchmark::kMicrosecond);

// One 256-frame audio block of a tone through eight reverbs whose Flisk slots
// change every block (range 1) or stay (range 0).
void BM_AutomatedBlock(benchmark::State& state) {
    const QuietLog quiet;
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Undefined);
    restore(*processor, automatedPatch());
    processor->prepareToPlay(48000.0, 256);
    const bool changing = state.range(0) != 0;
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    float value = 0.0f;
    for (auto _ : state) {
        if (changing) {
            value = value >= 1.0f ? 0.0f : value + 1.0f / 64.0f;
            for (auto* parameter : processor->fliskParams) parameter->setValueQuietly(value); // as a host automates
        }
        processOne(*processor, buffer, midi);
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_AutomatedBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
