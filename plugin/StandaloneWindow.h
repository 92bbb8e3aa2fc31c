// The standalone application's main window: JUCE's standalone window (the
// editor, the device and the processor's state in the settings file), with our
// Options menu and Audio/MIDI settings, which offer the audio input.
//
// Message thread only.
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <functional>

namespace quillorn::plugin {

// The content of the Audio/MIDI settings dialog: the audio input switch above
// JUCE's device selector (output, input, rate, buffer, MIDI inputs).
class AudioSettingsPanel final : public juce::Component, private juce::ChangeListener {
public:
    explicit AudioSettingsPanel(juce::AudioDeviceManager& devices);
    ~AudioSettingsPanel() override;

    // Turns the input on or off as a click on the switch does.
    void switchInput(bool on);
    bool inputSwitchIsOn() const { return inputSwitch.getToggleState(); }
    // Why the last switch did not take ("" when it did).
    juce::String note() const { return noteLabel.getText(); }

    void resized() override;
    void paint(juce::Graphics& g) override;

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override;

    juce::AudioDeviceManager& devices;
    juce::ToggleButton inputSwitch{"Audio input (for Microphone and Audio In blocks)"};
    juce::Label noteLabel;
    juce::AudioDeviceSelectorComponent selector;
};

class StandaloneWindow final : public juce::StandaloneFilterWindow, private juce::ChangeListener {
public:
    // `settings` (not owned) holds the device setup and the processor's state;
    // `onSettingsChanged` hears of every change the window makes there (the device
    // setup, the processor reset to its default state), which the application saves.
    StandaloneWindow(const juce::String& title, juce::PropertySet* settings,
                     std::function<void()> onSettingsChanged = {});
    ~StandaloneWindow() override;

    void showAudioSettings();

private:
    // The Options button's menu.
    void buttonClicked(juce::Button* button) override;
    // A changed device setup goes into the settings at once.
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    // "Save current state..." and "Load a saved state...": a file the user picks.
    void chooseStateFile(bool saving);
    // Before a menu item replaces the patch: asks as the page asks before Open and
    // New when it holds unsaved changes (the editor's question); `go` runs once the
    // user saved or discarded them, or at once when there are none.
    void askBeforeReplacing(const juce::String& doing, std::function<void()> go);

    juce::PropertySet* settings;
    std::function<void()> onSettingsChanged;
};

} // namespace quillorn::plugin
