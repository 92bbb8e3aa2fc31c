// The effect's real VST3 bundle, loaded as a host loads it: through JUCE's own VST3
// hosting, from the built bundle folder, with no display. What the host sees (the
// description, the parameters, the layouts it may ask for) and what it hears (the
// start patch passing host audio, bypass passing the dry input).
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

const juce::File& bundle() {
    static const juce::File file(QUILLORN_FX_BUNDLE);
    return file;
}

juce::PluginDescription describe() {
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundle().getFullPathName());
    if (found.size() != 1) {
        ADD_FAILURE() << "the bundle holds " << found.size() << " plug-ins: " << bundle().getFullPathName();
        return {};
    }
    return *found[0];
}

std::unique_ptr<juce::AudioPluginInstance> load(double rate = 48000.0, int block = 512) {
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription(describe(), rate, block, error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
}

// Standard error, captured into a file while one of these lives (the plug-in's
// system log mirrors its lines there).
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = dup(2);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() {
        restore();
        std::remove(path_.c_str());
    }
    std::string text() {
        restore();
        std::ifstream in(path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::string path_ = "/tmp/quillorn-vst3-host-" + std::to_string(getpid()) + ".log";
    int saved_ = -1;
};

TEST(Vst3Host, DescribesTheEffect) {
    const auto d = describe();
    EXPECT_EQ(d.name, "Quillorn FX");
    EXPECT_EQ(d.manufacturerName, "Quillorn");
    EXPECT_EQ(d.category, "Fx");
    EXPECT_EQ(d.version, "2.1.4");
    EXPECT_EQ(d.pluginFormatName, "VST3");
    EXPECT_FALSE(d.isInstrument);
    EXPECT_EQ(d.numInputChannels, 2);
    EXPECT_EQ(d.numOutputChannels, 2);
}

TEST(Vst3Host, ListsTheEightFliskParametersAndBypass) {
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    const auto& parameters = plugin->getParameters();
    ASSERT_EQ(parameters.size(), 9);
    for (int n = 1; n <= 8; ++n) EXPECT_EQ(parameters[n - 1]->getName(100), "Flisk " + juce::String(n));
    EXPECT_EQ(parameters[8]->getName(100), "Bypass");
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(bypass, parameters[8]);
    // The wrapper's bypass parameter id is the four characters "byps".
    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(bypass);
    ASSERT_NE(hosted, nullptr);
    EXPECT_EQ(hosted->getParameterID(), juce::String(0x62797073));
    // No event bus: the host sends no MIDI.
    EXPECT_FALSE(plugin->acceptsMidi());
    EXPECT_FALSE(plugin->producesMidi());
}

TEST(Vst3Host, AcceptsStereoInAndOutAlone) {
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    using Set = juce::AudioChannelSet;
    struct Case {
        Set input, output;
        bool accepted;
    };
    // (A disabled input cannot be asked through a VST3 host: JUCE's hosting sends
    // the bus's last layout instead. The processor's own tests refuse it.)
    for (const Case& c : {Case{Set::stereo(), Set::stereo(), true}, Case{Set::mono(), Set::mono(), false},
                          Case{Set::mono(), Set::stereo(), false}, Case{Set::stereo(), Set::mono(), false}}) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(plugin->checkBusesLayoutSupported(layout), c.accepted)
            << c.input.getDescription() << " in, " << c.output.getDescription() << " out";
    }
}

TEST(Vst3Host, AFreshInstanceFirstLogsItsCreation) {
    std::string log;
    {
        StderrCapture capture;
        auto plugin = load();
        log = capture.text();
    }
    // The system log mirrors each line to standard error after its identifier.
    const auto line = log.find("processor created");
    ASSERT_NE(line, std::string::npos) << log;
    const auto start = log.rfind(": fx: ", line);
    ASSERT_NE(start, std::string::npos) << log;
    const auto end = log.find('\n', line);
    EXPECT_EQ(log.substr(start + 2, end - start - 2), "fx: processor created (VST3, 2 in / 2 out)") << log;
    // It is the plug-in's first line.
    EXPECT_EQ(log.find("fx: "), start + 2) << log;
}

// Host audio, a 1 kHz sine, through the start patch: not silent, and following the
// input. Then bypassed: the dry input sample for sample.
TEST(Vst3Host, TheStartPatchFollowsTheInputAndBypassPassesItDry) {
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512;
    auto plugin = load(kRate, kBlock);
    ASSERT_NE(plugin, nullptr);
    plugin->setPlayConfigDetails(2, 2, kRate, kBlock);
    plugin->prepareToPlay(kRate, kBlock);

    juce::MidiBuffer midi;
    int64_t frame = 0;
    auto sineBlock = [&](juce::AudioBuffer<float>& buffer) {
        for (int i = 0; i < kBlock; ++i, ++frame) {
            const float x = static_cast<float>(0.25 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(frame) / kRate));
            buffer.setSample(0, i, x);
            buffer.setSample(1, i, x);
        }
    };

    double dot = 0.0, inEnergy = 0.0, outEnergy = 0.0;
    for (int b = 0; b < 100; ++b) {
        juce::AudioBuffer<float> buffer(2, kBlock);
        sineBlock(buffer);
        const juce::AudioBuffer<float> in(buffer);
        plugin->processBlock(buffer, midi);
        if (b < 50) continue;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i) {
                const double x = in.getSample(c, i), y = buffer.getSample(c, i);
                dot += x * y;
                inEnergy += x * x;
                outEnergy += y * y;
            }
    }
    ASSERT_GT(outEnergy, 1e-3) << "silent";
    EXPECT_GT(dot / std::sqrt(inEnergy * outEnergy), 0.99);

    plugin->getBypassParameter()->setValueNotifyingHost(1.0f);
    float maxDiff = 0.0f;
    for (int b = 0; b < 40; ++b) {
        juce::AudioBuffer<float> buffer(2, kBlock);
        sineBlock(buffer);
        // Noise on top, so no pattern of the sine can pass for the input.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                buffer.addSample(c, i, static_cast<float>(((frame * 7 + i * 13 + c * 5) % 101) - 50) * 1e-3f);
        const juce::AudioBuffer<float> in(buffer);
        plugin->processBlock(buffer, midi);
        if (b == 0) continue; // the block that carries the bypass change
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                maxDiff = std::max(maxDiff, std::abs(buffer.getSample(c, i) - in.getSample(c, i)));
    }
    EXPECT_EQ(maxDiff, 0.0f);
    plugin->releaseResources();
}

} // namespace
