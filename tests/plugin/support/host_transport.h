// A host's play head for tests: what the processor reads of the host's transport
// (tempo, playing, beat position), set by the test before each audio block.
//
//     HostTransport host;
//     processor->setPlayHead(&host);
//     host.play(16.0, 120.0);
//     renderBlock(*processor, buffer, midi);
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace quillorn::test {

class HostTransport : public juce::AudioPlayHead {
public:
    // The host plays at `ppq` beats, with a tempo unless none is given.
    void play(double ppq, std::optional<double> bpm = std::nullopt) {
        info = {};
        info.setIsPlaying(true);
        info.setPpqPosition(ppq);
        if (bpm) info.setBpm(*bpm);
        reporting = true;
    }
    void stop(std::optional<double> bpm = std::nullopt) {
        info = {};
        info.setIsPlaying(false);
        if (bpm) info.setBpm(*bpm);
        reporting = true;
    }
    // A play head that returns no position.
    void silent() { reporting = false; }

    juce::Optional<PositionInfo> getPosition() const override {
        if (!reporting) return {};
        return info;
    }

private:
    PositionInfo info;
    bool reporting = true;
};

} // namespace quillorn::test
