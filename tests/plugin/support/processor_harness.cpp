/*
 * Builds processors the way a wrapper would, drives their audio callback, moves their state
 * through JSON and captures system log lines. renderBlocks repeats renderBlock, which takes the
 * processor's callback lock and outputs silence while the processor is suspended, and appends each
 * block's two channels. The state helpers go through getStateInformation and setStateInformation,
 * with restore dumping the JSON to text first. LogCapture installs its own sink through setLogSink
 * and puts the previous one back when destroyed.
 */
#include "plugin/support/processor_harness.h"

#include <gtest/gtest.h>

namespace quillorn::test {

std::unique_ptr<QuillornProcessor> makeProcessor(juce::AudioProcessor::WrapperType wrapper) {
    // The wrapper type applies only to the next processor constructed; resetting it afterwards
    // keeps it off processors made later.
    juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
    auto processor = std::make_unique<QuillornProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    // Tests never reach the sound service: those that download enable it towards
    // their own loopback server.
    processor->sampleLoader.allowDownloads(false);
    return processor;
}

void renderBlock(QuillornProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
    // The lock is held as a host holds it, so code taking the same lock cannot run in the middle
    // of a block.
    const juce::ScopedLock lock(processor.getCallbackLock());
    if (processor.isSuspended())
        buffer.clear();
    else
        processor.processBlock(buffer, midi);
}

Rendered renderBlocks(QuillornProcessor& processor, int blocks, int blockSize) {
    Rendered out;
    // Room for the whole run: 20 blocks of 512 frames reserve 10240 samples per channel.
    out.left.reserve(static_cast<std::size_t>(blocks * blockSize));
    out.right.reserve(static_cast<std::size_t>(blocks * blockSize));
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b) {
        // Each block starts from silence, so no earlier output becomes the next block's input.
        buffer.clear();
        renderBlock(processor, buffer, midi);
        out.left.insert(out.left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + blockSize);
        out.right.insert(out.right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + blockSize);
    }
    return out;
}

std::string savedText(QuillornProcessor& processor) {
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block.toString().toStdString();
}

nlohmann::json saved(QuillornProcessor& processor) {
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    const auto* bytes = static_cast<const char*>(block.getData());
    // nlohmann::json::parse throws when the saved bytes are not valid JSON.
    return nlohmann::json::parse(bytes, bytes + block.getSize());
}

void restore(QuillornProcessor& processor, const nlohmann::json& state) {
    restoreText(processor, state.dump());
}

void restoreText(QuillornProcessor& processor, const std::string& bytes) {
    processor.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
}

nlohmann::json blockOfKey(QuillornProcessor& processor, const std::string& key) {
    const auto* block = processor.blockJson(key);
    // A null JSON value stands for a key with no block; otherwise the block is copied out.
    return block == nullptr ? nlohmann::json() : *block;
}

uint32_t idOfKey(const QuillornProcessor& processor, const std::string& key) {
    // Linear scan of the id-to-key pairs; 0 serves as not found.
    for (const auto& [id, k] : processor.blockKeys)
        if (k == key) return id;
    return 0;
}

LogCapture::LogCapture() {
    previous = plugin::setLogSink([this](const juce::String& line) {
        // The sink may be called from other threads, so appends happen under the lock, and lines()
        // returns a copy.
        const std::lock_guard guard(lock);
        captured.push_back(line.toStdString());
    });
}

LogCapture::~LogCapture() {
    // Nested captures restore their sinks in reverse order of construction.
    plugin::setLogSink(std::move(previous));
}

std::vector<std::string> LogCapture::lines() const {
    const std::lock_guard guard(lock);
    return captured;
}

bool LogCapture::has(const std::string& prefix) const {
    for (const auto& line : lines())
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

} // namespace quillorn::test
