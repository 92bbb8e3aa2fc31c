// The processor of the effect build (Quillorn FX) on its own, as the VST3 wrapper
// drives it: its buses and accepted layouts, its start patch and name, its log
// line, host audio through the start patch, and bypass as a dry pass-through while
// the world keeps running.
#include "plugin/support/processor_harness.h"
#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <vector>

namespace quillorn::test {
namespace {

using json = nlohmann::json;
using Set = juce::AudioChannelSet;

// A host buffer of `channels` x `frames` of deterministic noise, different per
// block and channel.
juce::AudioBuffer<float> noise(int channels, int frames, int block) {
    juce::AudioBuffer<float> buffer(channels, frames);
    uint32_t state = 0x9E3779B9u ^ static_cast<uint32_t>(block * 7919);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i) {
            state = state * 1664525u + 1013904223u;
            buffer.setSample(c, i, static_cast<float>(static_cast<int32_t>(state)) * (0.5f / 2147483648.0f));
        }
    return buffer;
}

TEST(EffectProcessor, BusesNameAndStartPatch) {
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    EXPECT_EQ(processor->getName(), "Quillorn FX");
    ASSERT_EQ(processor->getBusCount(true), 1);
    ASSERT_EQ(processor->getBusCount(false), 1);
    const auto* input = processor->getBus(true, 0);
    const auto* output = processor->getBus(false, 0);
    EXPECT_EQ(input->getName(), "Input");
    EXPECT_TRUE(input->isEnabled());
    EXPECT_EQ(input->getCurrentLayout(), Set::stereo());
    EXPECT_EQ(output->getName(), "Output");
    EXPECT_TRUE(output->isEnabled());
    EXPECT_EQ(output->getCurrentLayout(), Set::stereo());
    EXPECT_TRUE(processor->acceptsMidi());

    // One audio-input block at the origin, under every wrapper: the standalone
    // wrapper's demo patch belongs to the instrument.
    const json expected = json::parse(R"({"format":"quillorn.patch","version":2,"seed":1,
        "blocks":[{"id":"in","type":"source.audio-in","x":0,"y":0}]})");
    for (auto wrapper : {juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_Standalone,
                         juce::AudioProcessor::wrapperType_Undefined}) {
        auto made = makeProcessor(wrapper);
        EXPECT_EQ(made->patchDoc, expected) << "wrapper " << static_cast<int>(wrapper);
    }
}

// Stereo in and stereo out alone: JUCE 7's VST3 wrapper renders silence when a
// host that agreed to a narrower layout hands it buffers of the buses' full width
// (Ardour's mono tracks do), so mono tracks are fed to both inputs instead.
TEST(EffectProcessor, AcceptsOnlyStereoInAndOut) {
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    struct Case {
        Set input, output;
        bool accepted;
    };
    const Case cases[] = {
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::mono(), false},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::disabled(), Set::stereo(), false},   // no input: nothing to process
        {Set::disabled(), Set::mono(), false},
        {Set::stereo(), Set::disabled(), false},
        {Set::disabled(), Set::disabled(), false},
        {Set::createLCR(), Set::createLCR(), false},
        {Set::quadraphonic(), Set::quadraphonic(), false},
    };
    for (const Case& c : cases) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(processor->checkBusesLayoutSupported(layout), c.accepted)
            << c.input.getDescription() << " in, " << c.output.getDescription() << " out";
    }
}

TEST(EffectProcessor, LogLinesBeginWithTheBuildWord) {
    LogCapture log;
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    processor->prepareToPlay(44100.0, 256);
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "fx: processor created (VST3, 2 in / 2 out)");
    EXPECT_EQ(lines[1], "fx: prepareToPlay 44100 Hz, 256 frames, 2 in / 2 out");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "fx: createEditor"), lines.end());
    // The editor's own line follows, with the build word.
    EXPECT_EQ(lines.back().rfind("fx editor: loading http://127.0.0.1:", 0), 0u) << lines.back();
}

// Host audio enters the start patch's audio-input block and reaches the output:
// a 1 kHz sine comes out following the input.
TEST(EffectProcessor, TheStartPatchPassesHostAudio) {
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 480;
    processor->prepareToPlay(kRate, kBlock);
    juce::MidiBuffer midi;
    double dot = 0.0, inEnergy = 0.0, outEnergy = 0.0;
    for (int b = 0; b < 100; ++b) {
        juce::AudioBuffer<float> buffer(2, kBlock);
        std::vector<float> in(kBlock);
        for (int i = 0; i < kBlock; ++i) {
            const double t = static_cast<double>(b * kBlock + i) / kRate;
            in[static_cast<std::size_t>(i)] = static_cast<float>(0.25 * std::sin(2.0 * M_PI * 1000.0 * t));
            buffer.setSample(0, i, in[static_cast<std::size_t>(i)]);
            buffer.setSample(1, i, in[static_cast<std::size_t>(i)]);
        }
        renderBlock(*processor, buffer, midi);
        if (b < 50) continue; // past the start-up fade
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i) {
                const double x = in[static_cast<std::size_t>(i)], y = buffer.getSample(c, i);
                dot += x * y;
                inEnergy += x * x;
                outEnergy += y * y;
            }
    }
    ASSERT_GT(outEnergy, 0.0) << "silent";
    EXPECT_GT(dot / std::sqrt(inEnergy * outEnergy), 0.99) << "the output does not follow the input";
}

// Bypassed: the dry input comes out sample for sample while the world runs on.
TEST(EffectProcessor, BypassPassesTheDryInputWhileTheWorldRuns) {
    for (int channels : {2, 1}) {
        auto processor = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
        // A world with a source of its own beside the input block, so the processed
        // output differs from the input.
        json doc = processor->patchDoc;
        doc["blocks"].push_back({{"id", "noise"}, {"type", "source.noise"}, {"x", 3}, {"y", 0}});
        doc["blocks"].push_back({{"id", "power"}, {"type", "power.power"}, {"x", 3}, {"y", 3}});
        restore(*processor, doc);
        // One channel: a host that hands fewer channels than the stereo layout.
        processor->prepareToPlay(48000.0, 512);
        juce::MidiBuffer midi;
        const uint64_t before = processor->snapshotSeq;
        for (int b = 0; b < 40; ++b) {
            const auto in = noise(channels, 512, b);
            auto buffer = in;
            int64_t allocations = 0;
            {
                const juce::ScopedLock lock(processor->getCallbackLock());
                allocations = countAllocations([&] { processor->processBlockBypassed(buffer, midi); });
            }
            EXPECT_EQ(allocations, 0);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ(buffer.getSample(c, i), in.getSample(c, i))
                        << channels << " channels, block " << b << " channel " << c << " frame " << i;
        }
        EXPECT_GE(processor->snapshotSeq, before + 40 * 512 / 800) << "the world stood still while bypassed";

        // A block the host did not prepare for (longer than every scratch) comes out
        // silent, and the world does not render it.
        const uint64_t seq = processor->snapshotSeq;
        auto longBlock = noise(channels, 4097, 99);
        {
            const juce::ScopedLock lock(processor->getCallbackLock());
            processor->processBlockBypassed(longBlock, midi);
        }
        EXPECT_EQ(longBlock.getMagnitude(0, longBlock.getNumSamples()), 0.0f);
        EXPECT_EQ(processor->snapshotSeq, seq);
    }
}

// A silent host buffer (marked clear) stays silent through bypass.
TEST(EffectProcessor, BypassOfAClearBufferIsSilent) {
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    processor->prepareToPlay(48000.0, 256);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer(2, 256);
    for (int b = 0; b < 4; ++b) {
        buffer.clear();
        const juce::ScopedLock lock(processor->getCallbackLock());
        processor->processBlockBypassed(buffer, midi);
        EXPECT_EQ(buffer.getMagnitude(0, 256), 0.0f);
    }
}

} // namespace
} // namespace quillorn::test
