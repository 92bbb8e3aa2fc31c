// The processor's audio cycle: whole audio callbacks of a busy world played with
// MIDI and a running host transport, the snapshot for the page, and the MIDI
// router with its MPE parsers on their own. At 48 kHz a 512-frame callback has
// 10.67 ms.
#include "MidiRouter.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
using quillorn::plugin::QuillornProcessor;

// A host that plays on at 120 bpm.
class Playing : public juce::AudioPlayHead {
public:
    double ppq = 0.0;
    juce::Optional<PositionInfo> getPosition() const override {
        PositionInfo info;
        info.setIsPlaying(true);
        info.setBpm(120.0);
        info.setPpqPosition(ppq);
        return info;
    }
};

// Emitters, lasers and prisms around sources and effects, with MIDI controllers
// (one in MPE mode) and a computer keyboard playing sources.
json busyPatch() {
    json blocks = json::array();
    const auto add = [&](const std::string& id, const std::string& type, double x, double y, json params = json::object()) {
        blocks.push_back({{"id", id}, {"type", type}, {"x", x}, {"y", y}, {"params", params}});
    };
    for (int i = 0; i < 6; ++i) {
        const double x = 40.0 * i;
        const std::string n = std::to_string(i);
        add("emitter" + n, "power.emitter", x, 0, {{"angle", 90}, {"speed", 4}, {"rate", 2}, {"range", 200}, {"selfPoweredMode", true}});
        add("tone" + n, "source.tone", x, 12, {{"transpose", i}});
        add("filter" + n, "fx.filter", x + 3, 12);
        add("reverb" + n, "fx.reverb", x + 6, 12);
        add("laser" + n, "power.laser", x, -20, {{"angle", -90}, {"range", 300}, {"rotate", 100}});
        add("power" + n, "power.power", x + 2, -21);
        add("wave" + n, "source.wavetable", x + 10, -20);
        add("prism" + n, "power.prism", x, 30, {{"streams", 3}});
    }
    add("midi", "input.midi-controller", 300, 0, {{"isPolyphonic", true}});
    add("midi-tone", "source.tone", 303, 0);
    add("mpe", "input.midi-controller", 400, 0, {{"mpe", true}});
    add("mpe-wave", "source.wavetable", 403, 0);
    add("keys", "input.computer-keyboard", 500, 0);
    add("keys-noise", "source.noise", 503, 0);
    return {{"format", "quillorn.patch"}, {"version", 2}, {"seed", 7}, {"tempo", 120}, {"blocks", blocks}};
}

std::unique_ptr<QuillornProcessor> busyProcessor(int blockSize) {
    auto processor = std::make_unique<QuillornProcessor>();
    const std::string state = busyPatch().dump();
    processor->setStateInformation(state.data(), static_cast<int>(state.size()));
    processor->prepareToPlay(48000.0, blockSize);
    return processor;
}

// Notes coming and going on four channels, a bend, pressure and slide per block.
juce::MidiBuffer midiOfBlock(int b) {
    juce::MidiBuffer midi;
    const int channel = 1 + b % 4;
    midi.addEvent(juce::MidiMessage::noteOn(channel, 48 + (b * 7) % 36, 0.8f), 0);
    midi.addEvent(juce::MidiMessage::noteOff(1 + (b + 2) % 4, 48 + ((b - 6) * 7 + 144) % 36), 64);
    midi.addEvent(juce::MidiMessage::pitchWheel(channel, (b * 997) % 16384), 128);
    midi.addEvent(juce::MidiMessage::channelPressureChange(channel, b % 128), 256);
    midi.addEvent(juce::MidiMessage::controllerEvent(channel, 74, (b * 3) % 128), 384);
    return midi;
}

void BM_AudioCallback_BusyWorldWithMidi(benchmark::State& state) {
    const int blockSize = static_cast<int>(state.range(0));
    auto processor = busyProcessor(blockSize);
    Playing host;
    processor->setPlayHead(&host);
    std::vector<juce::MidiBuffer> midi;
    for (int b = 0; b < 64; ++b) midi.push_back(midiOfBlock(b));
    juce::AudioBuffer<float> buffer(2, blockSize);
    int b = 0;
    for (auto _ : state) {
        processor->processBlock(buffer, midi[static_cast<std::size_t>(b % 64)]);
        host.ppq += blockSize / 48000.0 * 2.0;
        ++b;
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
    state.counters["particles"] = processor->mainEngine()->particleCount;
}
BENCHMARK(BM_AudioCallback_BusyWorldWithMidi)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

void BM_PublishSnapshot(benchmark::State& state) {
    auto processor = busyProcessor(512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer none;
    for (int b = 0; b < 400; ++b) processor->processBlock(buffer, none); // four seconds: the world fills up
    for (auto _ : state) {
        processor->publishSnapshot();
        benchmark::DoNotOptimize(processor->takeSnapshot());
    }
    state.counters["particles"] = processor->mainEngine()->particleCount;
    state.counters["beams"] = processor->mainEngine()->beamCount;
}
BENCHMARK(BM_PublishSnapshot)->Unit(benchmark::kMicrosecond);

// Eight MPE targets, each holding ten notes on each of the fifteen member
// channels: one master bend fans out to 1,200 expressions.
void BM_MidiRouter_MasterBendFanOut(benchmark::State& state) {
    struct Count final : quillorn::CommandSink {
        int64_t commands = 0;
        void send(const quillorn::Command&) override { ++commands; }
    } sink;
    quillorn::MidiRouter router;
    router.count = quillorn::MidiRouter::kMaxTargets;
    for (auto& target : router.targets) {
        target.parser.mpe = true;
        for (int c = 1; c <= 15; ++c)
            for (int n = 0; n < 10; ++n) target.parser.channels[static_cast<std::size_t>(c)].held[static_cast<std::size_t>(40 + n)] = true;
    }
    uint8_t bend[3] = {0xE0, 0, 64};
    for (auto _ : state) {
        bend[1] = static_cast<uint8_t>((bend[1] + 1) & 0x7F);
        router.handle(bend, 3, sink);
    }
    state.counters["expressions"] = benchmark::Counter(static_cast<double>(sink.commands), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MidiRouter_MasterBendFanOut)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // The processor needs JUCE's message manager (its timers), not a running loop.
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
