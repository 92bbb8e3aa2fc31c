#include "AudioInput.h"

namespace quillorn::plugin::audioinput {

bool isOn(juce::AudioDeviceManager& devices) {
    const auto* device = devices.getCurrentAudioDevice();
    return device != nullptr && device->getActiveInputChannels().countNumberOfSetBits() > 0;
}

juce::String setOn(juce::AudioDeviceManager& devices, bool on) {
    auto* type = devices.getCurrentDeviceTypeObject();
    if (type == nullptr)
        return "No audio system is available.";
    auto setup = devices.getAudioDeviceSetup();
    // The channels are named, not left to the manager's default, which counts the
    // inputs the processor had when the device was first opened: none.
    setup.useDefaultInputChannels = false;
    setup.inputChannels.clear();
    if (on) {
        if (type->hasSeparateInputsAndOutputs()) {
            if (setup.inputDeviceName.isEmpty()) {
                const auto names = type->getDeviceNames(true);
                if (names.isEmpty())
                    return "The audio system " + type->getTypeName() + " offers no input.";
                setup.inputDeviceName = names[juce::jlimit(0, names.size() - 1, type->getDefaultDeviceIndex(true))];
            }
        } else {
            setup.inputDeviceName = setup.outputDeviceName;
        }
        setup.inputChannels.setRange(0, 2, true);
    } else if (type->hasSeparateInputsAndOutputs()) {
        setup.inputDeviceName.clear();
    }
    if (const auto error = devices.setAudioDeviceSetup(setup, true); error.isNotEmpty())
        return error;
    if (on && !isOn(devices))
        return "The input device " + setup.inputDeviceName + " gives no channels.";
    return {};
}

void remember(juce::AudioDeviceManager& devices, juce::PropertySet& settings) {
    // Nothing chosen yet (the device the manager picked by itself): what is
    // stored stays.
    if (const auto state = devices.createStateXml())
        settings.setValue(kSetupKey, state.get());
}

} // namespace quillorn::plugin::audioinput
