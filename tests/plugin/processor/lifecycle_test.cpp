// The processor's lifecycle: buses, start patch, prepare and rebuild.
#include "PluginEditor.h"
#include "plugin/support/processor_harness.h"
#include "support/engine_support.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillorn::test {
namespace {

using json = nlohmann::json;
using juce::AudioChannelSet;

// One bus layout to put to the processor: a single output set, a single input set, and the answer
// checkBusesLayoutSupported is expected to give for that pair.
struct LayoutCase {
    const char* name;
    AudioChannelSet output;
    AudioChannelSet input;
    bool supported;
};

// The cases accept stereo or mono output with no input, mono input or stereo input. Any other
// output (5.1, three discrete channels, disabled) is refused whatever the input is. With a good
// output, a 5.1 input is refused too.
TEST(ProcessorBuses, LayoutsAreJudgedOnOutputThenInput) {
    const LayoutCase cases[] = {
        {"stereo out, no input", AudioChannelSet::stereo(), AudioChannelSet::disabled(), true},
        {"mono out, stereo in", AudioChannelSet::mono(), AudioChannelSet::stereo(), true},
        {"stereo out, mono in", AudioChannelSet::stereo(), AudioChannelSet::mono(), true},
        {"mono out, mono in", AudioChannelSet::mono(), AudioChannelSet::mono(), true},
        {"5.1 out", AudioChannelSet::create5point1(), AudioChannelSet::disabled(), false},
        {"three channels out", AudioChannelSet::discreteChannels(3), AudioChannelSet::stereo(), false},
        {"no output", AudioChannelSet::disabled(), AudioChannelSet::stereo(), false},
        {"stereo out, 5.1 in", AudioChannelSet::stereo(), AudioChannelSet::create5point1(), false},
    };
    // One processor answers every case in turn, so each answer must depend only on the layout
    // passed in and not on state left by an earlier case.
    auto processor = makeProcessor();
    for (const auto& c : cases) {
        // Each layout holds exactly one input and one output bus, matching the one of each that
        // the processor has by default.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(processor->checkBusesLayoutSupported(layout), c.supported) << c.name;
    }
}

// The side chain input exists but is disabled, so it counts as 0 input channels. The stereo output
// gives the 2 output channels.
TEST(ProcessorBuses, InputIsOffByDefaultAndOutputIsStereo) {
    auto processor = makeProcessor();
    ASSERT_EQ(processor->getBusCount(true), 1);
    ASSERT_EQ(processor->getBusCount(false), 1);
    EXPECT_EQ(processor->getBus(true, 0)->getName(), "Side Chain");
    EXPECT_FALSE(processor->getBus(true, 0)->isEnabled());
    EXPECT_EQ(processor->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor->getBus(false, 0)->getCurrentLayout(), AudioChannelSet::stereo());
    EXPECT_EQ(processor->getTotalNumInputChannels(), 0);
    EXPECT_EQ(processor->getTotalNumOutputChannels(), 2);
}

TEST(ProcessorLifecycle, TheStandaloneStartsWithTheDemoPatchAndOthersWithAnEmptyOne) {
    // The capture starts before either processor is made, so both creation lines are caught. A
    // processor made with no wrapper type logs itself as Undefined.
    LogCapture log;
    auto plain = makeProcessor();
    EXPECT_EQ(plain->patchDoc["blocks"], json::array());
    EXPECT_EQ(plain->patchDoc["seed"], 1);
    EXPECT_EQ(plain->patchDoc["version"], 2);
    // The document exists from construction, but the engine is only built by prepareToPlay.
    EXPECT_EQ(plain->mainEngine(), nullptr) << "no engine before the first prepare";

    auto standalone = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    // The standalone's demo patch is checked by its shape: 10 blocks, tempo 100, seed 3.
    EXPECT_EQ(standalone->patchDoc["blocks"].size(), 10u);
    EXPECT_EQ(standalone->patchDoc["tempo"], 100);
    EXPECT_EQ(standalone->patchDoc["seed"], 3);
    EXPECT_TRUE(log.has("instrument: processor created (Standalone, 0 in / 2 out)"));
    EXPECT_TRUE(log.has("instrument: processor created (Undefined, 0 in / 2 out)"));
}

TEST(ProcessorLifecycle, TheSmallOverridesAnswerAsAnInstrument) {
    auto processor = makeProcessor();
    EXPECT_EQ(processor->getName(), "Quillorn");
    EXPECT_EQ(processor->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE(processor->acceptsMidi());
    EXPECT_FALSE(processor->producesMidi());
    EXPECT_TRUE(processor->hasEditor());
    EXPECT_EQ(processor->getNumPrograms(), 1);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    EXPECT_EQ(processor->getProgramName(0), "");
    // The processor exposes exactly 8 host parameters.
    EXPECT_EQ(processor->getParameters().size(), 8);
}

TEST(ProcessorLifecycle, PrepareLogsItsLineAndBuildsTheWorld) {
    LogCapture log;
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    processor->prepareToPlay(48000.0, 512);
    EXPECT_TRUE(log.has("instrument: prepareToPlay 48000 Hz, 512 frames, 0 in / 2 out"));
    ASSERT_NE(processor->mainEngine(), nullptr);
    EXPECT_EQ(processor->mainEngine()->activeCount, 10);
    EXPECT_EQ(processor->mainEngine()->sampleRate, 48000);
    // 800 frames is a sixtieth of a second at 48000 Hz.
    EXPECT_EQ(processor->samplesPerSnapshot, 800);
    EXPECT_EQ(processor->monoRight.size(), 4096u);
    EXPECT_EQ(processor->idleScratch.getNumSamples(), 2048);
    // 192000 frames is four seconds at this rate.
    EXPECT_EQ(processor->recordRing.getNumSamples(), 192000);
    EXPECT_EQ(processor->bypassScratch.getNumSamples(), 4096);
    EXPECT_EQ(processor->blockKeys.size(), 10u);
    // The keys are indexed like the demo patch's blocks, so its second block is the one keyed
    // laser.
    EXPECT_EQ(processor->blockKeys.at(1), "laser");
}

TEST(ProcessorLifecycle, ARateOfZeroBuildsNoEngineAndTheOutputIsSilent) {
    // A zero, negative, NaN or absurdly high rate must leave no engine. The buffer is filled with
    // 1.0 first, so a zero magnitude shows that processBlock cleared the host's data rather than
    // just leaving it alone.
    for (const double rate : {0.0, -44100.0, std::nan(""), 1e12}) {
        auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
        processor->prepareToPlay(rate, 512);
        EXPECT_EQ(processor->mainEngine(), nullptr) << rate;
        juce::AudioBuffer<float> buffer(2, 512);
        for (int c = 0; c < 2; ++c) juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 1.0f, 512);
        juce::MidiBuffer midi;
        renderBlock(*processor, buffer, midi);
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(buffer.getMagnitude(c, 0, 512), 0.0f) << rate;
    }
}

// A second prepare rebuilds the world from the stored document. It does not reuse the running
// engine, so rendering must repeat the first run exactly: same world hash, same samples.
TEST(ProcessorLifecycle, APrepareAfterAnotherRestartsTheWorldBitForBit) {
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    processor->prepareToPlay(48000.0, 512);
    const auto first = renderBlocks(*processor, 20, 512);
    const uint64_t firstWorld = worldHash(*processor->mainEngine());
    // The first engine's address is kept only to compare identity with the rebuilt one; it is
    // never dereferenced after the rebuild.
    const Engine* firstEngine = processor->mainEngine();

    processor->prepareToPlay(48000.0, 512);
    EXPECT_NE(processor->mainEngine(), firstEngine) << "a new world, not the running one";
    EXPECT_EQ(processor->mainEngine()->sampleCounter, 0);
    const auto second = renderBlocks(*processor, 20, 512);
    EXPECT_EQ(worldHash(*processor->mainEngine()), firstWorld);
    EXPECT_EQ(first.left, second.left);
    EXPECT_EQ(first.right, second.right);
}

TEST(ProcessorLifecycle, ADocumentThatDoesNotLoadGivesAnEmptyWorldAndKeepsTheDocument) {
    LogCapture log;
    auto processor = makeProcessor();
    auto document = fixtureJson("plugin/processor/patches/stages.json");
    // Version 3 makes the loader refuse the whole document.
    document["version"] = 3;
    restore(*processor, document);
    processor->prepareToPlay(48000.0, 256);

    EXPECT_TRUE(log.has("patch: not loaded: unsupported patch version"));
    // A refused document still gets an engine, but it is empty. It runs on the default seed 1, has
    // no block keys, and stays silent.
    ASSERT_NE(processor->mainEngine(), nullptr);
    EXPECT_EQ(processor->mainEngine()->activeCount, 0);
    EXPECT_EQ(processor->mainEngine()->seed, 1u);
    EXPECT_TRUE(processor->blockKeys.empty());
    const auto audio = renderBlocks(*processor, 4, 256);
    EXPECT_TRUE(std::all_of(audio.left.begin(), audio.left.end(), [](float v) { return v == 0.0f; }));
    // Only the world is empty; the document itself stays untouched and saves with its version 3.
    EXPECT_EQ(saved(*processor)["version"], 3) << "saving stores the document as it was";
}

// An unknown parameter only produces a warning: the block still loads and is counted as active.
TEST(ProcessorLifecycle, LoaderWarningsAreLogged) {
    LogCapture log;
    auto processor = makeProcessor();
    restore(*processor, json{{"blocks", json::array({json{{"id", "t"}, {"type", "source.tone"},
                                                          {"params", json{{"nonsense", 1}}}}})}});
    processor->prepareToPlay(44100.0, 128);
    EXPECT_TRUE(log.has("patch: unknown param nonsense on t"));
    EXPECT_EQ(processor->mainEngine()->activeCount, 1);
}

// The load commands outnumber what the command queue holds at once. Checking the count and the
// last block's last parameter shows that every command arrived, in order.
TEST(ProcessorLifecycle, APatchOfManyMoreCommandsThanTheQueueHoldsLoadsWhole) {
    // 375 blocks, each an AddBlock and three SetParams: 1,500 load commands.
    json blocks = json::array();
    // The blocks sit 20 to a row, 40 apart. For example, b374 lands at x = (374 % 20) * 40 = 560
    // and y = (374 / 20) * 40 = 720.
    for (int i = 0; i < 375; ++i)
        blocks.push_back(json{{"id", "b" + std::to_string(i)},
                              {"type", "fx.reverb"},
                              {"x", (i % 20) * 40},
                              {"y", (i / 20) * 40},
                              {"params", json{{"dampening", 0.2}, {"roomSize", 0.3}, {"mix", 0.4}}}});
    auto processor = makeProcessor();
    restore(*processor, json{{"blocks", blocks}});
    processor->prepareToPlay(48000.0, 512);

    const Engine& engine = *processor->mainEngine();
    EXPECT_EQ(engine.activeCount, 375);
    const Block& last = blockOf(engine, idOfKey(*processor, "b374"));
    // The parameter is looked up by name through the generated table, so the test does not depend
    // on the index mix has among the reverb's params.
    EXPECT_EQ(last.params[static_cast<std::size_t>(gen::findParam(gen::BlockType::FxReverb, "mix"))], 0.4);
}

// Viewing a stage stores its numeric id. A later prepare resets viewedStage to 0, which means the
// main world.
TEST(ProcessorLifecycle, ARebuildShowsTheMainWorldAgain) {
    auto processor = makeProcessor();
    restore(*processor, fixtureJson("plugin/processor/patches/stages.json"));
    processor->prepareToPlay(48000.0, 512);
    const uint32_t s1 = idOfKey(*processor, "s1");
    processor->setStageView(s1);
    EXPECT_EQ(processor->viewedStage.load(), s1);
    processor->prepareToPlay(48000.0, 512);
    EXPECT_EQ(processor->viewedStage.load(), 0u);
}

TEST(ProcessorLifecycle, CreatesThePageEditor) {
    LogCapture log;
    auto processor = makeProcessor();
    // Without an X display the editor opens without its web view, and says so.
    const juce::String display = juce::SystemStats::getEnvironmentVariable("DISPLAY", {});
    // The editor looks up DISPLAY when it is created. It is put back only if it held text, so a
    // DISPLAY that was set but empty stays unset afterwards.
    unsetenv("DISPLAY");
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
    if (display.isNotEmpty()) setenv("DISPLAY", display.toRawUTF8(), 1);
    ASSERT_NE(dynamic_cast<plugin::QuillornEditor*>(editor.get()), nullptr);
    EXPECT_TRUE(log.has("instrument: createEditor"));
    EXPECT_TRUE(log.has("instrument editor: no web view (no X display)"));
    EXPECT_FALSE(static_cast<plugin::QuillornEditor*>(editor.get())->hasWebView());
    // The processor hands a new document to the open editor.
    EXPECT_EQ(processor->getActiveEditor(), editor.get());
    // Called before the unique_ptr deletes the editor, so the processor stops treating it as its
    // active editor.
    processor->editorBeingDeleted(editor.get()); // as the wrappers do
}

TEST(ProcessorLifecycle, TheFactoryHookMakesAProcessor) {
    // createPluginFilter hands back an owning pointer, which the unique_ptr then frees.
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    ASSERT_NE(dynamic_cast<QuillornProcessor*>(processor.get()), nullptr);
}

} // namespace
} // namespace quillorn::test
