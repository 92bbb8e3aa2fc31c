// The standalone application's audio input, on a device manager whose only audio
// system is a fake one: turned on from the Audio/MIDI settings, it opens the
// input device and JUCE's processor player gives the processor its input bus;
// the device setup it leaves in the settings opens the input again at the next
// start, as JUCE's standalone holder opens the device.
#include "AudioInput.h"
#include "StandaloneWindow.h"

#include "plugin/support/processor_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace quillorn::plugin {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// A device with two outputs and, when opened with the input device "mic", that
// device's inputs. Starting it only tells the callback it is about to start.
class FakeDevice final : public juce::AudioIODevice {
public:
    FakeDevice(const juce::String& output, const juce::String& input, int inputs)
        : juce::AudioIODevice(output.isNotEmpty() ? output : input, "Fake"), inputName(input), available(inputs) {}
    ~FakeDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return {"out 1", "out 2"}; }
    juce::StringArray getInputChannelNames() override {
        juce::StringArray names;
        for (int i = 0; i < available; ++i) names.add("in " + juce::String(i + 1));
        return names;
    }
    juce::Array<double> getAvailableSampleRates() override { return {kRate}; }
    juce::Array<int> getAvailableBufferSizes() override { return {kBlock}; }
    int getDefaultBufferSize() override { return kBlock; }
    juce::String open(const juce::BigInteger& ins, const juce::BigInteger& outs, double, int) override {
        activeIn = ins;
        activeIn.setRange(available, 64, false);
        activeOut = outs;
        activeOut.setRange(2, 64, false);
        opened = true;
        return {};
    }
    void close() override {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start(juce::AudioIODeviceCallback* c) override {
        if (c == nullptr) return;
        c->audioDeviceAboutToStart(this);
        callback = c;
    }
    void stop() override {
        if (auto* c = std::exchange(callback, nullptr)) c->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return kBlock; }
    double getCurrentSampleRate() override { return kRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOut; }
    juce::BigInteger getActiveInputChannels() const override { return activeIn; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    const juce::String inputName;

private:
    int available;
    bool opened = false;
    juce::BigInteger activeIn, activeOut;
    juce::AudioIODeviceCallback* callback = nullptr;
};

// Speakers, and a microphone of `inputs` channels (none: no input device).
class FakeSystem final : public juce::AudioIODeviceType {
public:
    explicit FakeSystem(int micChannels) : juce::AudioIODeviceType("Fake"), inputs(micChannels) {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool wantInputNames) const override {
        if (!wantInputNames) return {"speakers"};
        return inputs > 0 ? juce::StringArray("mic") : juce::StringArray();
    }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override {
        auto* fake = dynamic_cast<FakeDevice*>(device);
        if (fake == nullptr) return -1;
        return asInput ? (fake->inputName == "mic" ? 0 : -1) : 0;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& output, const juce::String& input) override {
        return new FakeDevice(output, input, input == "mic" ? inputs : 0);
    }

private:
    int inputs;
};

// One start of the application's audio: a processor as the standalone makes it,
// played by JUCE's processor player from a device manager opened as JUCE's
// standalone holder opens it (no input channels asked for: the bus is off, and
// the remembered setup, if any).
struct Start {
    Start(int micChannels, const juce::PropertySet& settings) {
        devices.addAudioDeviceType(std::make_unique<FakeSystem>(micChannels));
        devices.addAudioCallback(&player);
        const auto remembered = settings.getXmlValue(audioinput::kSetupKey);
        error = devices.initialise(0, 2, remembered.get(), true).toStdString();
        player.setProcessor(processor.get());
    }
    ~Start() {
        player.setProcessor(nullptr);
        devices.removeAudioCallback(&player);
    }
    int processorInputs() const { return processor->getTotalNumInputChannels(); }

    std::unique_ptr<QuillornProcessor> processor = test::makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    juce::AudioDeviceManager devices;
    juce::AudioProcessorPlayer player;
    std::string error;
};

class StandaloneAudioInput : public ::testing::Test {
protected:
    // The settings panel is a component: no X connection for it.
    void SetUp() override { setenv("DISPLAY", "no-display:", 1); }
    juce::PropertySet settings;
};

TEST_F(StandaloneAudioInput, TheSwitchOpensTheInputAndTheNextStartRemembersIt) {
    const struct {
        int micChannels;
        int expected;
    } cases[] = {{2, 2}, {1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.micChannels);
        settings.clear();
        {
            Start first(c.micChannels, settings);
            ASSERT_EQ(first.error, "");
            EXPECT_FALSE(audioinput::isOn(first.devices));
            EXPECT_EQ(first.processorInputs(), 0);

            AudioSettingsPanel panel(first.devices);
            EXPECT_FALSE(panel.inputSwitchIsOn());
            panel.switchInput(true);
            EXPECT_EQ(panel.note(), "");
            EXPECT_TRUE(panel.inputSwitchIsOn());
            EXPECT_EQ(first.processorInputs(), c.expected);
            EXPECT_GT(first.processor->getSampleRate(), 0.0); // prepared again with its input
            audioinput::remember(first.devices, settings);
        }
        {
            Start second(c.micChannels, settings);
            EXPECT_TRUE(audioinput::isOn(second.devices));
            EXPECT_EQ(second.processorInputs(), c.expected);

            AudioSettingsPanel panel(second.devices);
            EXPECT_TRUE(panel.inputSwitchIsOn());
            panel.switchInput(false);
            EXPECT_FALSE(panel.inputSwitchIsOn());
            EXPECT_EQ(second.processorInputs(), 0);
            audioinput::remember(second.devices, settings);
        }
        Start third(c.micChannels, settings);
        EXPECT_FALSE(audioinput::isOn(third.devices));
        EXPECT_EQ(third.processorInputs(), 0);
    }
}

TEST_F(StandaloneAudioInput, WithoutAnInputDeviceTheSwitchSaysWhy) {
    Start start(0, settings);
    AudioSettingsPanel panel(start.devices);
    panel.switchInput(true);
    EXPECT_FALSE(panel.inputSwitchIsOn());
    EXPECT_EQ(panel.note(), "The audio system Fake offers no input.");
    EXPECT_EQ(start.processorInputs(), 0);
}

TEST_F(StandaloneAudioInput, NothingChosenYetLeavesTheRememberedSetupAlone) {
    settings.setValue(audioinput::kSetupKey, "<DEVICESETUP deviceType=\"Fake\"/>");
    juce::AudioDeviceManager devices;
    devices.addAudioDeviceType(std::make_unique<FakeSystem>(2));
    ASSERT_EQ(devices.initialise(0, 2, nullptr, true), "");
    audioinput::remember(devices, settings);
    EXPECT_EQ(settings.getValue(audioinput::kSetupKey), "<DEVICESETUP deviceType=\"Fake\"/>");
}

} // namespace
} // namespace quillorn::plugin
