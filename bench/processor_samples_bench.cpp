// The memory of samples: N sampler blocks of one processor on one ten-minute file
// (stereo, 48 kHz: 230 MB decoded) read one decoded copy, so that sixteen blocks
// take about the memory of one. Reported per run: the resident memory the loads
// added, the bytes the sample store holds, the decoded copies alive, and the time
// from the restore to the last block loaded.
//
// The speed of a load: a ten-minute FLAC file (noise and a tone, stereo, 48 kHz)
// and a two-second WAV file, written at start, loaded by the sample loader (its
// sample reader decodes them, their frames come back through a pipe) against the
// same decoding in this process as the loader did it before (the decoder's blocks,
// then the whole copy, then the peaks); and the cost of a reader itself (a
// 100-frame file, where the decoding is nothing). Wall time: a reader's work is
// another process's. (Part of quillorn_processor_bench, whose main is in
// processor_bench.cpp.)
#include "PluginProcessor.h"
#include "SampleStore.h"
#include "Samples.h"
#include "SystemLog.h"
#include "sample_decoder.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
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

// ---- The speed of a load -------------------------------------------------------------

// `seconds` of stereo at 48 kHz, a tone under noise (so that FLAC has work to do),
// written once as `name` in the format its extension says.
juce::File toneInNoise(const std::string& name, double seconds) {
    auto file = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("quillorn-bench-" + name);
    if (file.existsAsFile()) return file;
    std::unique_ptr<juce::AudioFormat> format;
    if (file.hasFileExtension("flac"))
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format->createWriterFor(new juce::FileOutputStream(file), 48000.0, 2, 16, {}, 0));
    std::minstd_rand noise(7);
    std::uniform_real_distribution<float> level(-0.2f, 0.2f);
    juce::AudioBuffer<float> chunk(2, 1 << 16);
    int64_t frame = 0;
    for (auto left = static_cast<int64_t>(seconds * 48000.0); left > 0;) {
        const int count = static_cast<int>(std::min<int64_t>(left, chunk.getNumSamples()));
        for (int i = 0; i < count; ++i, ++frame)
            for (int c = 0; c < 2; ++c)
                chunk.setSample(c, i, 0.5f * static_cast<float>(std::sin(0.0432 * static_cast<double>(frame))) + level(noise));
        writer->writeFromAudioSampleBuffer(chunk, 0, count);
        left -= count;
    }
    return file;
}

juce::File benchFile(int64_t which) {
    switch (which) {
    case 0: return toneInNoise("ten-minutes.flac", 600.0);
    case 1: return toneInNoise("two-seconds.wav", 2.0);
    default: return toneInNoise("hundred-frames.wav", 100.0 / 48000.0);
    }
}

const char* benchFileName(int64_t which) {
    return which == 0 ? "ten-minute FLAC" : which == 1 ? "two-second WAV" : "100-frame WAV";
}

// The decoding in this process, as the loader did it before its readers.
void BM_SampleLoad_InProcess(benchmark::State& state) {
    const juce::File file = benchFile(state.range(0));
    quillorn::decoder::silenceLibraryMessages();
    for (auto _ : state) {
        quillorn::decoder::FileSource source(file.getFullPathName().toStdString());
        quillorn::decoder::DecodedAudio decoded;
        if (quillorn::decoder::decode(source, quillorn::decoder::Options{}, decoded) != quillorn::decoder::Status::Decoded) {
            state.SkipWithError("not decoded");
            return;
        }
        const int64_t frames = decoded.frames();
        std::unique_ptr<float[]> whole(new float[static_cast<std::size_t>(frames * decoded.channels())]);
        for (int c = 0; c < decoded.channels(); ++c) decoded.takeChannel(c, whole.get() + c * frames);
        std::vector<float> peaks;
        const int64_t count = std::min<int64_t>(frames, quillorn::plugin::SampleLoader::kMaxPeaks);
        for (int64_t i = 0; i < count; ++i)
            for (int c = 0; c < decoded.channels(); ++c) {
                const int64_t from = frames * i / count, to = std::max(frames * (i + 1) / count, from + 1);
                const auto range = juce::FloatVectorOperations::findMinAndMax(whole.get() + c * frames + from,
                                                                              static_cast<int>(to - from));
                peaks.push_back(std::max(-range.getStart(), range.getEnd()));
            }
        benchmark::DoNotOptimize(peaks.data());
    }
    state.SetLabel(benchFileName(state.range(0)));
}
BENCHMARK(BM_SampleLoad_InProcess)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sample loader: a reader decodes, the frames come back into the sample's memory.
void BM_SampleLoad_Reader(benchmark::State& state) {
    const juce::File file = benchFile(state.range(0));
    const auto previous = quillorn::plugin::setLogSink([](const juce::String&) {});
    quillorn::plugin::SampleLoader loader;
    for (auto _ : state) {
        std::shared_ptr<quillorn::plugin::LoadedSample> sample;
        bool done = false;
        loader.loadFile(file, [&](std::shared_ptr<quillorn::plugin::LoadedSample> got, std::string) {
            sample = std::move(got);
            done = true;
        });
        while (!done) juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        if (sample == nullptr) {
            state.SkipWithError("not loaded");
            break;
        }
        state.PauseTiming();
        sample.reset(); // the next load decodes again
        state.ResumeTiming();
    }
    state.SetLabel(benchFileName(state.range(0)));
    quillorn::plugin::setLogSink(previous);
}
BENCHMARK(BM_SampleLoad_Reader)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
