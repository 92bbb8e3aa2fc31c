// What processor tests share: making a processor as a wrapper does, driving its
// audio callback as the wrappers do, its saved state as JSON, and the log lines it
// writes.
//
//     auto processor = makeProcessor();
//     restore(*processor, fixtureJson("plugin/processor/patches/stages.json"));
//     processor->prepareToPlay(48000, 512);
//     auto audio = renderBlocks(*processor, 20, 512);
#pragma once

#include "PluginProcessor.h"
#include "SystemLog.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillorn::test {

using plugin::QuillornProcessor;

// A processor made as the given wrapper makes one (the wrapper type is set before
// construction), with downloads off.
std::unique_ptr<QuillornProcessor> makeProcessor(
    juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Undefined);

// One audio callback as the wrappers make it: under the processor's callback lock,
// and silence while processing is suspended.
void renderBlock(QuillornProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

// `blocks` callbacks of `blockSize` frames into a stereo buffer with no MIDI; the
// output of all of them, left then right per block appended.
struct Rendered {
    std::vector<float> left, right;
};
Rendered renderBlocks(QuillornProcessor& processor, int blocks, int blockSize);

// The saved state, parsed; and restoring from a JSON value or from bytes.
nlohmann::json saved(QuillornProcessor& processor);
std::string savedText(QuillornProcessor& processor);
void restore(QuillornProcessor& processor, const nlohmann::json& state);
void restoreText(QuillornProcessor& processor, const std::string& bytes);

// The document a block key names in the processor's patch (a copy; null if none).
nlohmann::json blockOfKey(QuillornProcessor& processor, const std::string& key);
// The main-world engine id of a block key (0 when the key has none).
uint32_t idOfKey(const QuillornProcessor& processor, const std::string& key);

// Collects the lines written to the system log while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // Whether some line starts with `prefix`.
    bool has(const std::string& prefix) const;

private:
    mutable std::mutex lock;
    std::vector<std::string> captured;
    plugin::LogSink previous;
};

} // namespace quillorn::test
