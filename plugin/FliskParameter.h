// One of the eight host-automatable macro parameters, "Flisk 1" to "Flisk 8".
//
// Each can be assigned to one parameter of one main-world block (the patch's
// "automation"); its name then carries the driven block type and parameter, which
// a host may read from any thread while the message thread changes it.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quillorn::plugin {

class FliskParameter : public juce::AudioParameterFloat {
public:
    // Parameter id "flisk" + number (version hint 1), name "Flisk " + number, 0 to 1,
    // default 0.
    explicit FliskParameter(int number);

    // "Flisk n", or "Flisk n · <assigned name>" once assigned, cut to at most
    // maximumLength characters. Any thread.
    juce::String getName(int maximumLength) const override;

    // Message thread; empty clears the assignment.
    void setAssignedName(const juce::String& text);
    juce::String assignedName() const;

    // Stores a value without telling the host or the listeners: no lock, no
    // allocation, so the audio thread may call it. The value is clamped to 0..1.
    void setValueQuietly(float normalised);

    const int number;

private:
    juce::String assigned;
    juce::CriticalSection nameLock;
};

// " · ": what joins the parts of a Flisk parameter's name (U+00B7 between spaces).
juce::String nameSeparator();

} // namespace quillorn::plugin
