/*
 * Builds each macro's display name from its fixed number and an optional assigned name; the
 * message thread sets that name and any thread reads it under nameLock.
 */
#include "FliskParameter.h"

namespace quillorn::plugin {

juce::String nameSeparator() {
    return " " + juce::String::charToString(0x00B7) + " ";
}

FliskParameter::FliskParameter(int n)
    : juce::AudioParameterFloat(juce::ParameterID("flisk" + juce::String(n), 1), "Flisk " + juce::String(n),
                                juce::NormalisableRange<float>(0.0f, 1.0f), 0.0f),
      number(n) {}

juce::String FliskParameter::getName(int maximumLength) const {
    juce::String full = "Flisk " + juce::String(number);
    {
        const juce::ScopedLock lock(nameLock);
        // Only the read of assigned needs the lock, so a host reading the name never sees a
        // half-written string while setAssignedName runs.
        if (assigned.isNotEmpty()) full += nameSeparator() + assigned;
    }
    // jmax turns a negative maximumLength into 0, which gives an empty name.
    return full.substring(0, juce::jmax(0, maximumLength));
}

void FliskParameter::setAssignedName(const juce::String& text) {
    const juce::ScopedLock lock(nameLock);
    assigned = text;
}

juce::String FliskParameter::assignedName() const {
    const juce::ScopedLock lock(nameLock);
    return assigned;
}

void FliskParameter::setValueQuietly(float normalised) {
    // setValue is private in AudioParameterFloat, public in its base.
    static_cast<juce::AudioProcessorParameter&>(*this).setValue(juce::jlimit(0.0f, 1.0f, normalised));
}

} // namespace quillorn::plugin
