// The audio cycle: the framework's audio callback renders the main engine into the
// host's buffer, in segments up to each MIDI event.
//
// Audio thread, under the framework's callback lock. Nothing here takes a lock of
// its own or allocates: commands are records on the stack applied at once, the
// output goes into the host buffer or preallocated scratch.
//
// Built so far: Flisk automation, MIDI control changes (learn and the learned
// slots), sample-accurate segments. The host tempo and transport, power following
// the transport, the MIDI router, the computer-keyboard copy of notes, recording
// capture and the snapshots join this cycle where their comments stand.
#include "PluginProcessor.h"

#include <algorithm>

namespace quillorn::plugin {

void QuillornProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
    const juce::ScopedNoDenormals noDenormals;
    lastAudioMs.exchange(nowMs());
    const int n = buffer.getNumSamples();
    if (engine == nullptr) {
        if (!buffer.hasBeenCleared()) buffer.clear();
        return;
    }

    applyAutomation();
    // Host tempo and transport, power following the transport and the MIDI
    // router's sync come here.

    int rendered = 0;
    for (const auto event : midi) {
        const int position = std::clamp(event.samplePosition, 0, n);
        if (position > rendered) {
            render(buffer, rendered, position);
            rendered = position;
        }
        if (event.numBytes < 2) continue;
        const auto status = event.data[0];
        if (status < 0x80 || status > 0xEF) continue; // channel messages only
        if ((status & 0xF0) == 0xB0 && event.numBytes >= 3)
            controllerChange(event.data[1] & 0x7F, static_cast<float>(event.data[2] & 0x7F) / 127.0f);
        // The MIDI router's targets and the computer-keyboard copy of notes come here.
    }
    render(buffer, rendered, n);
    engine->clearEvents();
    // The snapshot for the page is published here.
}

void QuillornProcessor::render(juce::AudioBuffer<float>& buffer, int first, int end) {
    const int channels = buffer.getNumChannels();
    const int chunk = static_cast<int>(monoRight.size());
    if (channels == 0 || chunk == 0 || engine == nullptr) return;
    const bool hasInput = getTotalNumInputChannels() > 0;
    const bool oneInput = getTotalNumInputChannels() == 1;

    for (int a = first; a < end;) {
        const int k = std::min(end - a, chunk);
        float* left = buffer.getWritePointer(0, a);
        float* right = channels >= 2 ? buffer.getWritePointer(1, a) : monoRight.data();
        // The engine reads the host input from the memory it then overwrites with
        // its output; it takes each chunk's input before writing that chunk.
        const float* inLeft = hasInput ? left : nullptr;
        const float* inRight = hasInput ? (channels < 2 || oneInput ? left : right) : nullptr;
        engine->process(inLeft, inRight, left, right, static_cast<unsigned>(k));
        // A running recording captures these k frames here.
        a += k;
    }
}

void QuillornProcessor::applyNow(const Command& command) {
    engine->applyDueCommands();
    engine->apply(command);
}

} // namespace quillorn::plugin
