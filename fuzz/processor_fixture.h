// One prepared processor for the processor's fuzz targets, made once per run on
// the fuzzer's thread (which becomes JUCE's message thread), with a small world of
// two stage blocks to address.
#pragma once

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace quillorn::fuzz {

class ProcessorFixture {
public:
    // A small world the targets return to, so documents do not grow without end.
    static constexpr const char* kStart =
        R"({"blocks":[{"id":"t","type":"source.tone","x":0,"y":0},{"id":"s","type":"source.stage","x":12,"y":0},)"
        R"({"id":"r","type":"fx.reverb","x":3,"y":0},{"id":"m","type":"fx.lfo","x":6,"y":0}],)"
        R"("macros":[{"block":"s","blocks":[{"id":"i","type":"source.noise"}]}],)"
        R"("automation":[{"slot":1,"block":"r","param":"roomSize"}],"seed":2})";

    static constexpr double kRate = 2000.0;

    static ProcessorFixture& get() {
        static ProcessorFixture fixture;
        return fixture;
    }

    plugin::QuillornProcessor& processor() { return *made; }

    void reset() { made->setStateInformation(kStart, static_cast<int>(std::char_traits<char>::length(kStart))); }

    // One audio block as the wrappers run it.
    void renderBlock() {
        const juce::ScopedLock lock(made->getCallbackLock());
        buffer.clear();
        made->processBlock(buffer, midi);
    }

private:
    ProcessorFixture() {
        // Nothing of the program's folders may land in the real home folder.
        setenv("HOME", "/tmp", 1);
        made = std::make_unique<plugin::QuillornProcessor>();
        // Sampler blocks and "refs" of the fuzzed documents start downloads: they
        // fail at once instead of reaching out.
        made->sampleLoader.allowDownloads(false);
        reset();
        // A low rate keeps each rebuild's engine small.
        made->prepareToPlay(kRate, 64);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<plugin::QuillornProcessor> made;
    juce::AudioBuffer<float> buffer{2, 64};
    juce::MidiBuffer midi;
};

} // namespace quillorn::fuzz
