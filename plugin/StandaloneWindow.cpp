#include "StandaloneWindow.h"

#include "AudioInput.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "StateFile.h"
#include "SystemLog.h"

namespace quillorn::plugin {
namespace {

constexpr int kSwitchHeight = 28;
constexpr int kNoteHeight = 22;
constexpr int kMargin = 10;

} // namespace

// ---- Audio/MIDI settings ------------------------------------------------------------

AudioSettingsPanel::AudioSettingsPanel(juce::AudioDeviceManager& d)
    : devices(d),
      // Inputs: none to two (the processor's input bus is stereo), shown in stereo
      // pairs; MIDI inputs shown, no MIDI output (the instrument makes none).
      selector(d, 0, 2, 0, 2, true, false, true, false) {
    setOpaque(true);
    inputSwitch.setToggleState(audioinput::isOn(devices), juce::dontSendNotification);
    inputSwitch.onClick = [this] { switchInput(inputSwitch.getToggleState()); };
    noteLabel.setColour(juce::Label::textColourId, juce::Colours::orange);
    addAndMakeVisible(inputSwitch);
    addAndMakeVisible(noteLabel);
    addAndMakeVisible(selector);
    devices.addChangeListener(this);
    setSize(520, 560);
}

AudioSettingsPanel::~AudioSettingsPanel() {
    devices.removeChangeListener(this);
}

void AudioSettingsPanel::switchInput(bool on) {
    const auto error = audioinput::setOn(devices, on);
    noteLabel.setText(error, juce::dontSendNotification);
    if (error.isNotEmpty())
        systemLog("instrument: audio input not turned " + juce::String(on ? "on" : "off") + " (" + error + ")");
    inputSwitch.setToggleState(audioinput::isOn(devices), juce::dontSendNotification);
}

void AudioSettingsPanel::changeListenerCallback(juce::ChangeBroadcaster*) {
    // The selector's own input choices move the switch too.
    inputSwitch.setToggleState(audioinput::isOn(devices), juce::dontSendNotification);
}

void AudioSettingsPanel::paint(juce::Graphics& g) {
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}

void AudioSettingsPanel::resized() {
    auto r = getLocalBounds().reduced(kMargin, kMargin);
    inputSwitch.setBounds(r.removeFromTop(kSwitchHeight));
    noteLabel.setBounds(r.removeFromTop(kNoteHeight));
    selector.setBounds(r);
}

// ---- The window -----------------------------------------------------------------------

StandaloneWindow::StandaloneWindow(const juce::String& title, juce::PropertySet* s, std::function<void()> changed)
    : juce::StandaloneFilterWindow(title,
                                   juce::LookAndFeel::getDefaultLookAndFeel().findColour(
                                       juce::ResizableWindow::backgroundColourId),
                                   s, false),
      settings(s), onSettingsChanged(std::move(changed)) {
    // JUCE's holder mutes the input against feedback, with its switch shown only
    // for processors that have an input when created; ours turns its input bus on
    // later, and only what Microphone and Audio In blocks take reaches the output.
    pluginHolder->getMuteInputValue().setValue(false);
    getDeviceManager().addChangeListener(this);
    // JUCE's holder opened the device the settings name, or a default: a start
    // without sound says so where it can be read.
    if (getDeviceManager().getCurrentAudioDevice() == nullptr)
        systemLog("instrument: no audio device could be opened (" +
                  getDeviceManager().getCurrentAudioDeviceType() + "); see Options, Audio/MIDI Settings");
}

StandaloneWindow::~StandaloneWindow() {
    getDeviceManager().removeChangeListener(this);
}

void StandaloneWindow::changeListenerCallback(juce::ChangeBroadcaster*) {
    if (settings == nullptr)
        return;
    audioinput::remember(getDeviceManager(), *settings);
    if (onSettingsChanged)
        onSettingsChanged();
}

void StandaloneWindow::showAudioSettings() {
    juce::DialogWindow::LaunchOptions o;
    o.content.setOwned(new AudioSettingsPanel(getDeviceManager()));
    o.dialogTitle = "Audio/MIDI Settings";
    o.dialogBackgroundColour = o.content->getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
    o.escapeKeyTriggersCloseButton = true;
    o.useNativeTitleBar = true;
    o.resizable = false;
    o.launchAsync();
}

void StandaloneWindow::buttonClicked(juce::Button* button) {
    auto& devices = getDeviceManager();
    juce::PopupMenu menu;
    menu.addItem("Audio/MIDI Settings...", [this] { showAudioSettings(); });
    menu.addItem("Audio input", true, audioinput::isOn(devices), [this] {
        auto& d = getDeviceManager();
        const bool on = !audioinput::isOn(d);
        if (const auto error = audioinput::setOn(d, on); error.isNotEmpty()) {
            systemLog("instrument: audio input not turned " + juce::String(on ? "on" : "off") + " (" + error + ")");
            juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Audio input", error);
        }
    });
    menu.addSeparator();
    menu.addItem("Save current state...", [this] { chooseStateFile(true); });
    // Both replace the patch: unsaved changes are asked about first.
    menu.addItem("Load a saved state...",
                 [this] { askBeforeReplacing("loading a saved state", [this] { chooseStateFile(false); }); });
    menu.addSeparator();
    menu.addItem("Reset to default state", [this] {
        askBeforeReplacing("resetting to the default state", [this] {
            systemLog("instrument: reset to the default state");
            resetToDefaultState();
            if (onSettingsChanged)
                onSettingsChanged();
        });
    });
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(button));
}

void StandaloneWindow::askBeforeReplacing(const juce::String& doing, std::function<void()> go) {
    // The answer comes later: the window may be gone by then (the application quit).
    juce::Component::SafePointer<StandaloneWindow> safe(this);
    auto goOn = [safe, go = std::move(go)] {
        if (safe != nullptr) go();
    };
    auto* processor = dynamic_cast<QuillornProcessor*>(getAudioProcessor());
    if (processor == nullptr) return;
    if (auto* editor = dynamic_cast<QuillornEditor*>(processor->getActiveEditor())) {
        editor->askBeforeReplacing(doing, std::move(goOn));
        return;
    }
    // No editor to save from: Discard or Cancel.
    if (!processor->unsavedChanges.load()) {
        goOn();
        return;
    }
    juce::AlertWindow::showOkCancelBox(
        juce::MessageBoxIconType::QuestionIcon, "Unsaved changes",
        "This patch has changes that are not saved. Discard them before " + doing + "?", "Discard", "Cancel", this,
        juce::ModalCallbackFunction::create([goOn = std::move(goOn)](int discard) {
            if (discard == 1) goOn();
        }));
}

// As JUCE's holder does, with its chooser and the file last used; the file is
// written and read as statefile says.
void StandaloneWindow::chooseStateFile(bool saving) {
    auto& holder = *pluginHolder;
    holder.stateFileChooser = std::make_unique<juce::FileChooser>(
        saving ? "Save current state" : "Load a saved state", holder.getLastFile());
    const int mode = juce::FileBrowserComponent::canSelectFiles |
                      (saving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting
                              : juce::FileBrowserComponent::openMode);
    holder.stateFileChooser->launchAsync(mode, [this, saving](const juce::FileChooser& chooser) {
        const juce::File file = chooser.getResult();
        auto* processor = getAudioProcessor();
        if (file == juce::File() || processor == nullptr)
            return;
        pluginHolder->setLastFile(chooser);
        const juce::String failure = saving ? statefile::save(*processor, file) : statefile::load(*processor, file);
        if (failure.isEmpty())
            return;
        systemLog("instrument: state not " + juce::String(saving ? "saved to " : "loaded from ") +
                  file.getFullPathName() + " (" + failure + ")");
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon,
                                               saving ? "Error whilst saving" : "Error whilst loading", failure);
    });
}

} // namespace quillorn::plugin
