// The memory of samples: N sampler blocks of one processor on one ten-minute file
// (stereo, 48 kHz: 230 MB decoded) read one decoded copy, so that sixteen blocks
// take about the memory of one. Reported per run: the resident memory the loads
// added, the bytes the sample store holds, the decoded copies alive, and the time
// from the restore to the last block loaded. (Part of quillorn_processor_bench,
// whose main is in processor_bench.cpp.)
#include "PluginProcessor.h"
#include "SampleStore.h"
#include "SystemLog.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <string>

namespace {

using json = nlohmann::json;
using quillorn::plugin::QuillornProcessor;
namespace samplestore = quillorn::plugin::samplestore;

int64_t residentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    return 0;
}

// Ten minutes of stereo silence as a FLAC file of a few kilobytes, written once.
juce::File tenMinutes() {
    static const juce::File file = [] {
        auto f = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("quillorn-bench-ten-minutes.flac");
        f.deleteFile();
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer(flac.createWriterFor(new juce::FileOutputStream(f), 48000.0, 2, 16, {}, 0));
        juce::AudioBuffer<float> silence(2, 1 << 16);
        silence.clear();
        for (int64_t left = 600 * 48000; left > 0; left -= silence.getNumSamples())
            writer->writeFromAudioSampleBuffer(silence, 0, static_cast<int>(std::min<int64_t>(left, silence.getNumSamples())));
        return f;
    }();
    return file;
}

json blocksOnOneFile(int count, const juce::File& file) {
    json blocks = json::array();
    for (int i = 0; i < count; ++i)
        blocks.push_back({{"id", "s" + std::to_string(i)},
                          {"type", "source.sample"},
                          {"x", 4 * i},
                          {"y", 0},
                          {"params", {{"track", "file:ten.flac"}}}});
    const json ref = {{"provider", "file"}, {"name", "ten.flac"}, {"path", file.getFullPathName().toStdString()}};
    return {{"format", "quillorn.patch"}, {"version", 2}, {"seed", 1}, {"blocks", blocks}, {"refs", {{"file:ten.flac", ref}}}};
}

void BM_BlocksOnOneTenMinuteFile(benchmark::State& state) {
    const auto previous = quillorn::plugin::setLogSink([](const juce::String&) {});
    const juce::File file = tenMinutes();
    const std::string text = blocksOnOneFile(static_cast<int>(state.range(0)), file).dump();
    double addedMb = 0.0, storeMb = 0.0, copies = 0.0;
    for (auto _ : state) {
        const int64_t before = residentKb();
        auto processor = std::make_unique<QuillornProcessor>();
        processor->prepareToPlay(48000.0, 512);
        processor->setStateInformation(text.data(), static_cast<int>(text.size()));
        while (!processor->loadingKeys.empty()) juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
        state.PauseTiming();
        addedMb = static_cast<double>(residentKb() - before) / 1024.0;
        storeMb = static_cast<double>(samplestore::bytesInUse()) / (1 << 20);
        copies = samplestore::samplesHeld();
        processor.reset();
        state.ResumeTiming();
    }
    state.counters["resident MB added"] = addedMb;
    state.counters["store MB"] = storeMb;
    state.counters["decoded copies"] = copies;
    quillorn::plugin::setLogSink(previous);
}
BENCHMARK(BM_BlocksOnOneTenMinuteFile)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
