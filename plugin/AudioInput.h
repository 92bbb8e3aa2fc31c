// The standalone application's audio input: off until the user turns it on.
//
// The instrument's input bus is off by default, so the application opens its audio
// device without inputs, and Microphone and Audio In blocks hear silence. Turning
// the input on opens the device's input (the audio system's default input device,
// its first two channels); JUCE's processor player then enables the processor's
// input bus with as many channels as the device gives, and the world is prepared
// again. The choice lives in the device setup, which the application keeps in its
// settings (remember), so the next start opens the input again.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace quillorn::plugin::audioinput {

// Whether the open device takes audio in.
bool isOn(juce::AudioDeviceManager& devices);

// Turns the input on or off. Returns an empty text, or why it could not be done
// (no audio system, no input device, the device refused).
juce::String setOn(juce::AudioDeviceManager& devices, bool on);

// The settings key of the device setup: the one JUCE's standalone holder reads at
// start (and writes at its end).
inline constexpr const char* kSetupKey = "audioSetup";

// Writes the current device setup into `settings` under kSetupKey, so that a
// device choice survives even an end without a clean quit.
void remember(juce::AudioDeviceManager& devices, juce::PropertySet& settings);

} // namespace quillorn::plugin::audioinput
