// Saved state (the document plus "plugin") and the stage blocks' macros.
#include "PatchFiles.h"
#include "plugin/support/processor_harness.h"
#include "support/engine_support.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

namespace quillorn::test {
namespace {

using json = nlohmann::json;

// Reads the nth Flisk parameter, counting from 1: n = 3 reads fliskParams[2]. n must be at least 1
// and no more than the parameter count, because the index is not checked.
float flisk(const QuillornProcessor& processor, int n) {
    return processor.fliskParams[static_cast<std::size_t>(n - 1)]->get();
}

// Saves one processor's state and restores it into a fresh one. The test then checks that the host
// values, the power mode and the resync flag come back, and that saving again gives the same text.
TEST(SavedState, ARestoredStateRendersAndSavesLikeTheOriginal) {
    auto a = makeProcessor();
    restore(*a, fixtureJson("plugin/processor/patches/stages.json"));
    a->prepareToPlay(48000.0, 512);
    // Type 0 adds block 20 and type 3 sets its parameter 2 to 0.25. This way the saved document
    // holds page edits as well as the fixture.
    a->applyUiCommands(json::parse(R"([{"type": 0, "id": 20, "blockType": 27, "key": "verb", "x": 3, "y": 9},
                                       {"type": 3, "id": 20, "param": 2, "value": 0.25}])"));
    // Index 2 is the third Flisk parameter, which flisk(*b, 3) reads back after the restore.
    a->fliskParams[2]->setValueNotifyingHost(0.5f);
    a->setPowerMode(2);
    const std::string first = savedText(*a);

    auto b = makeProcessor();
    restoreText(*b, first);
    EXPECT_EQ(b->powerMode.load(), 2);
    // A restore sets powerResync along with the power mode, so that the restored mode is taken up
    // again.
    EXPECT_TRUE(b->powerResync.load());
    EXPECT_EQ(flisk(*b, 3), 0.5f);
    // The "plugin" object is taken out of the document on restore; it lives only in the saved
    // state.
    EXPECT_FALSE(b->patchDoc.contains("plugin"));
    EXPECT_EQ(savedText(*b), first) << "the second save equals the first byte for byte";

    // Both worlds start from the same document: their renders are the same bits.
    a->prepareToPlay(48000.0, 512);
    b->prepareToPlay(48000.0, 512);
    // Each world renders 30 blocks of 512 samples, which is 15360 frames per channel. The vectors
    // are compared exactly, so any difference in one sample fails the test.
    const auto fromA = renderBlocks(*a, 30, 512);
    const auto fromB = renderBlocks(*b, 30, 512);
    EXPECT_EQ(fromA.left, fromB.left);
    EXPECT_EQ(fromA.right, fromB.right);
    EXPECT_EQ(worldHash(*a->mainEngine()), worldHash(*b->mainEngine()));
}

// Keys come out sorted at every depth (a, blocks, plugin, z at the top; b before y inside "a")
// with no whitespace. The flisk list holds eight values, and the power mode defaults to 1.
TEST(SavedState, TheStateIsCompactSortedAndCarriesTheHostValues) {
    auto processor = makeProcessor();
    restore(*processor, json::parse(R"({"z": 1, "blocks": [], "a": {"y": 2, "b": 3}})"));
    processor->fliskParams[0]->setValueNotifyingHost(0.1f);
    const std::string text = savedText(*processor);
    // 0.1f is widened to double before dump, so the expected text holds that double's digits
    // rather than "0.1".
    EXPECT_EQ(text, R"({"a":{"b":3,"y":2},"blocks":[],"plugin":{"flisk":[)" + json(static_cast<double>(0.1f)).dump() +
                        R"(,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"powerMode":1},"z":1})");
    // The text ends at the closing brace, with no trailing zero byte.
    EXPECT_EQ(text.back(), '}') << "no terminating zero";
}

TEST(SavedState, PowerModeZeroAndOneSaveAsOneAndTwoAsTwo) {
    struct Case {
        int mode;
        int saved;
    };
    // Each case restores into a processor set to 0 first. Seeing c.saved afterwards shows that the
    // restore itself set the mode.
    for (const auto c : {Case{0, 1}, Case{1, 1}, Case{2, 2}}) {
        auto processor = makeProcessor();
        processor->setPowerMode(c.mode);
        EXPECT_EQ(saved(*processor)["plugin"]["powerMode"], c.saved) << c.mode;
        auto other = makeProcessor();
        other->setPowerMode(0);
        restore(*other, saved(*processor));
        EXPECT_EQ(other->powerMode.load(), c.saved) << c.mode;
    }
}

// Changes the page has not saved to the library come back with the session or the
// host's project, and never reach a patch file; a state that does not say so
// (an older one, a plain patch, a wrong type) holds none.
TEST(SavedState, UnsavedChangesComeBackWithTheState) {
    auto processor = makeProcessor();
    restore(*processor, json::parse(R"({"blocks": [], "meta": {"title": "Tune"}})"));
    // Until the mark is set, the "unsaved" key is left out of the plugin object entirely.
    EXPECT_FALSE(saved(*processor)["plugin"].contains("unsaved"));
    processor->setUnsaved(true);
    const json state = saved(*processor);
    EXPECT_EQ(state["plugin"]["unsaved"], true);

    auto other = makeProcessor();
    restore(*other, state);
    EXPECT_TRUE(other->unsavedChanges.load());
    EXPECT_EQ(other->patchDoc["meta"]["title"], "Tune");
    // The mark comes back as processor state, not as part of the document.
    EXPECT_FALSE(other->patchDoc.contains("plugin"));
    EXPECT_EQ(savedText(*other), savedText(*processor));

    const juce::File file = juce::File::createTempFile("quillorn");
    // The patch file is written from patchJson(), the document alone, so the reloaded file has no
    // "plugin" key.
    const juce::File written = plugin::patchfiles::saveTo(file, "Tune", json::parse(other->patchJson()));
    EXPECT_FALSE(json::parse(written.loadFileAsString().toStdString()).contains("plugin"));
    written.deleteFile();

    // Inputs that must not restore the mark: no plugin object, a plugin object without "unsaved",
    // the string "yes", the number 1, and false. Only a boolean true restores it.
    for (const char* text : {R"({"blocks": []})", R"({"blocks": [], "plugin": {"powerMode": 1}})",
                             R"({"blocks": [], "plugin": {"unsaved": "yes"}})", R"({"blocks": [], "plugin": {"unsaved": 1}})",
                             R"({"blocks": [], "plugin": {"unsaved": false}})"}) {
        // The mark is raised before each restore, so that a passing check shows the restore
        // cleared it.
        other->setUnsaved(true);
        restore(*other, json::parse(text));
        EXPECT_FALSE(other->unsavedChanges.load()) << text;
    }
}

// Counts the host's reports of a changed state (a VST3 host's dirty report).
struct HostMarks final : juce::AudioProcessorListener {
    // Counts only notifications with nonParameterStateChanged set; parameter changes fall into the
    // empty override below.
    int marks = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override {
        if (details.nonParameterStateChanged) ++marks;
    }
};

// Somebody's change of what the host saves makes it mark its session modified;
// the host's own state coming back and what follows from it are kept (the
// standalone's session saves them) but not told, and what the world does by
// itself is neither.
TEST(SavedState, TheHostHearsOfEditsAndNotOfItsOwnState) {
    auto processor = makeProcessor();
    double clock = 0.0;
    // The injected clock makes the processor's time fully controlled, so the throttling of
    // tellHostOfEdits is decided by the test's numbers alone.
    processor->nowMs = [&clock] { return clock; };
    HostMarks host;
    processor->addListener(&host);
    restore(*processor, fixtureJson("plugin/processor/patches/automation.json"));
    processor->prepareToPlay(48000.0, 512);
    const uint32_t toggle = idOfKey(*processor, "g1");
    auto snapshot = std::make_unique<plugin::Snapshot>();
    snapshot->toggleCount = 1;
    snapshot->toggleIds[0] = toggle;
    // The toggle of block "g1" is synced once as off. A later flip is then a change from a known
    // state.
    processor->syncToggles(*snapshot);
    // Block id 40, added here, is the block that the move, parameter and Flisk assignment cases
    // refer to.
    const json added = json::parse(R"([{"type": 0, "id": 40, "blockType": 8, "key": "added", "x": 40, "y": 0}])");

    // neither: no mark and sessionEdits unchanged. kept: sessionEdits advances but the host gets
    // no mark. told: both happen.
    enum Heard { neither, kept, told };
    const struct {
        const char* change;
        std::function<void(QuillornProcessor&)> make;
        Heard heard;
    } cases[] = {
        {"a restored state", [](auto& p) { restore(p, saved(p)); }, kept},
        {"a page command that adds a block", [&](auto& p) { p.applyUiCommands(added); }, told},
        {"a page command that moves a block",
         [](auto& p) { p.applyUiCommands(json::parse(R"([{"type": 2, "id": 40, "x": 7, "y": 1}])")); }, told},
        {"a parameter set on the page",
         [](auto& p) { p.applyUiCommands(json::parse(R"([{"type": 3, "id": 40, "param": 0, "value": 0.5}])")); }, told},
        {"world power from the page",
         [](auto& p) { p.applyUiCommands(json::parse(R"([{"type": 10, "value": 0}])")); }, neither},
        {"the power mode", [](auto& p) { p.setPowerMode(0); }, told},
        {"the view", [](auto& p) { p.setView(json{{"x", 1}, {"y", 2}, {"zoom", 2}}); }, told},
        {"the labels", [](auto& p) { p.setLabels(json::parse(R"([{"id": "l", "text": "A", "x": 0, "y": 0}])")); }, told},
        {"the order of the links the world formed", [](auto& p) { p.setConnectionOrder(json::array()); }, kept},
        {"the stages' inner patches", [](auto& p) { p.setMacros(json::array()); }, told},
        {"a Flisk assignment", [](auto& p) { p.setAutomation(4, 40, "transpose"); }, told},
        {"a placed patch", [](auto& p) { p.applyPatch(json{{"blocks", json::array()}}, false); }, told},
        {"the page's mark of changes not in the library", [](auto& p) { p.setUnsaved(true); }, told},
        {"the same mark again", [](auto& p) { p.setUnsaved(true); }, neither},
        {"a save to the library", [](auto& p) { p.patchSaved("Song"); }, told},
        {"the stage shown", [](auto& p) { p.setStageView(0); }, neither},
        {"a toggle the world flipped",
         [&](auto& p) {
             snapshot->toggleOn[0] = 1;
             p.syncToggles(*snapshot);
         },
         neither},
        {"a value the host's automation set",
         [](auto& p) {
             p.fliskParams[2]->setValueNotifyingHost(0.25f);
             renderBlocks(p, 1, 512);
             p.flushFlisk();
         },
         kept},
        {"an opened patch", [](auto& p) { p.applyPatch(json{{"blocks", json::array()}}, true); }, told},
        {"the host's state again", [](auto& p) { restore(p, saved(p)); }, kept},
    };
    // The cases run in order on one processor, so each depends on the ones before. The move and
    // parameter cases need block 40 added first, and "the same mark again" needs the mark already
    // set.
    for (const auto& c : cases) {
        const int before = host.marks;
        const uint64_t edits = processor->sessionEdits.load();
        c.make(*processor);
        // Each case moves the clock 1000 ms, more than the 500 ms gap named below. A told change
        // is therefore reported at once rather than held back by the throttle.
        clock += 1000.0;
        processor->tellHostOfEdits(clock);
        EXPECT_EQ(host.marks - before, c.heard == told ? 1 : 0) << c.change;
        // sessionEdits counts every change that is kept, whether or not the host is told of it.
        EXPECT_EQ(processor->sessionEdits.load() != edits, c.heard != neither) << c.change;
    }

    // A run of edits (a dragged block's moves) is told at most every gap, and its
    // last edit is told once the gap has passed.
    processor->applyUiCommands(added);
    const int before = host.marks;
    // Twenty moves 33 ms apart span 660 ms. With at most one mark per 500 ms gap, the run gives
    // two marks, and the moves after the second mark stay pending.
    for (int move = 0; move < 20; ++move) {
        processor->applyUiCommands(json::array({{{"type", 2}, {"id", 40}, {"x", move}, {"y", 1}}}));
        clock += 33.0;
        processor->tellHostOfEdits(clock);
    }
    EXPECT_EQ(host.marks - before, 2) << "660 ms of moves, told at most every 500 ms";
    // 100 ms more is still within the gap since the second mark, so the pending moves are not told
    // yet.
    clock += 100.0;
    processor->tellHostOfEdits(clock);
    EXPECT_EQ(host.marks - before, 2) << "the gap has not passed";
    // A full gap more is certain to clear the throttle, so the pending moves are told now.
    clock += QuillornProcessor::kHostEditGapMs;
    processor->tellHostOfEdits(clock);
    EXPECT_EQ(host.marks - before, 3) << "the last moves";
    clock += QuillornProcessor::kHostEditGapMs;
    processor->tellHostOfEdits(clock);
    EXPECT_EQ(host.marks - before, 3) << "nothing new";
    processor->removeListener(&host);
}

// A list shorter than the parameter count sets only the entries it has: the third parameter keeps
// 0.75. A plugin object without "powerMode" puts the mode back to 1.
TEST(SavedState, AShortFliskListSetsOnlyTheParametersItHas) {
    auto processor = makeProcessor();
    processor->fliskParams[2]->setValueNotifyingHost(0.75f);
    processor->setPowerMode(2);
    restore(*processor, json::parse(R"({"blocks": [], "plugin": {"flisk": [0.5, 1]}})"));
    EXPECT_EQ(flisk(*processor, 1), 0.5f);
    EXPECT_EQ(flisk(*processor, 2), 1.0f);
    EXPECT_EQ(flisk(*processor, 3), 0.75f);
    EXPECT_EQ(processor->powerMode.load(), 1);
    EXPECT_FALSE(processor->patchDoc.contains("plugin"));
}

TEST(SavedState, RestoredHostValuesAreKeptWithinTheirRange) {
    auto processor = makeProcessor();
    // 7 is clamped to 1 and -2 to 0. The string "0.5" is not a number and leaves parameter 3
    // unchanged. 1e300 is clamped to 1, and the power mode 2.9 is truncated to 2.
    restore(*processor, json::parse(R"({"blocks": [], "plugin": {"flisk": [7, -2, "0.5", null, 0.25, 1e300], "powerMode": 2.9}})"));
    EXPECT_EQ(flisk(*processor, 1), 1.0f);
    EXPECT_EQ(flisk(*processor, 2), 0.0f);
    EXPECT_EQ(flisk(*processor, 3), 0.0f) << "not a number: unchanged";
    EXPECT_EQ(flisk(*processor, 5), 0.25f);
    EXPECT_EQ(flisk(*processor, 6), 1.0f);
    EXPECT_EQ(processor->powerMode.load(), 2) << "a fraction is dropped";
}

// With no "plugin" object, the host values and the power mode set before the restore are kept;
// only the document changes.
TEST(SavedState, AStateWithoutPluginReplacesTheDocumentOnly) {
    auto processor = makeProcessor();
    processor->fliskParams[0]->setValueNotifyingHost(0.3f);
    processor->setPowerMode(2);
    restore(*processor, fixtureJson("plugin/processor/patches/stages.json"));
    EXPECT_EQ(processor->patchDoc["seed"], 5);
    EXPECT_EQ(flisk(*processor, 1), 0.3f);
    EXPECT_EQ(processor->powerMode.load(), 2);
}

// Bytes a host may hand back: nothing changes, nothing throws, the world runs on.
TEST(SavedState, BytesThatAreNoPatchChangeNothing) {
    // The engine renders 3 blocks first, so its sampleCounter is above zero. A restart would show
    // as a new engine or a reset counter.
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    processor->prepareToPlay(48000.0, 256);
    renderBlocks(*processor, 3, 256);
    const std::string before = savedText(*processor);
    const Engine* world = processor->mainEngine();

    // The generator is seeded with 7, so the 4096 bytes are the same on every run.
    std::string random(4096, '\0');
    juce::Random rng(7);
    for (auto& c : random) c = static_cast<char>(rng.nextInt(256));
    // The cases are text that is not JSON, empty text, JSON values that are not objects, random
    // bytes, the first half of a valid state, a string that is not UTF-8, and 2000 levels of
    // nesting.
    const std::string cases[] = {
        "{not json", "", "3", "[1, 2]", "null", "\"text\"", random, before.substr(0, before.size() / 2),
        std::string("{\"blocks\": [\"\xff\"]}"), std::string(2000, '[') + std::string(2000, ']'),
    };
    for (const auto& bytes : cases) {
        EXPECT_NO_THROW(restoreText(*processor, bytes));
        // Comparing the pointer shows that the running engine was neither replaced nor rebuilt.
        EXPECT_EQ(processor->mainEngine(), world) << "the running world stays";
        EXPECT_EQ(savedText(*processor), before);
    }
    // A null pointer with zero and with nonzero size, and a valid pointer with a negative size,
    // must all be ignored.
    processor->setStateInformation(nullptr, 0);
    processor->setStateInformation(nullptr, 12);
    processor->setStateInformation(before.data(), -1);
    EXPECT_EQ(processor->mainEngine(), world);
    EXPECT_GT(processor->mainEngine()->sampleCounter, 0) << "not restarted";
}

TEST(SavedState, WrongTypesInsideTheStateAreDroppedNotFatal) {
    auto processor = makeProcessor();
    // The first block's numeric id drops the whole block, while the second keeps its entry but
    // loses the string "x". The automation entry 7 is dropped, and the other entry loses its
    // wrongly typed fields. A non-array flisk and a string powerMode are both ignored.
    restore(*processor, json::parse(R"({"blocks": [{"id": 3, "type": "source.tone"}, {"id": "ok", "type": "source.tone", "x": "far"}],
                                        "automation": [7, {"slot": "1", "block": 2}],
                                        "plugin": {"flisk": 3, "powerMode": "2"}})"));
    EXPECT_EQ(processor->patchDoc["blocks"], json::parse(R"([{"id": "ok", "type": "source.tone"}])"));
    EXPECT_EQ(processor->patchDoc["automation"], json::parse("[{}]"));
    // A powerMode that is not a number leaves the mode at 1.
    EXPECT_EQ(processor->powerMode.load(), 1);
    processor->prepareToPlay(48000.0, 128);
    // Only the one block that survived the checks becomes active.
    EXPECT_EQ(processor->mainEngine()->activeCount, 1);
}

TEST(SavedState, TextThatIsNotUtf8IsSavedWithReplacementCharacters) {
    auto processor = makeProcessor();
    processor->editPatch([](json& doc) {
        // \xE9 on its own is not valid UTF-8. It sits in both a key and a value, so both paths
        // through the save are tested.
        doc["refs"]["file:caf\xE9.wav"] = json{{"provider", "file"}, {"name", "caf\xE9.wav"}, {"path", "/m/caf\xE9.wav"}};
    });
    std::string text;
    EXPECT_NO_THROW(text = savedText(*processor));
    const json state = json::parse(text);
    // Each invalid byte is saved as U+FFFD, encoded EF BF BD, in the key and in the value alike.
    EXPECT_EQ(state["refs"]["file:caf\xEF\xBF\xBD.wav"]["name"], "caf\xEF\xBF\xBD.wav");
}

// In s1/smp the stored "track" and "user" win over the given ones, while the given "trackName" and
// "gain" stay, 0.5 over the stored 1. "bare" has no stored params, so its given track stays. "new"
// and "smp2" pass through as given, and s2, which only the stored list has, is dropped.
TEST(Macros, TheProgramsSampleChoicesWinOverThePages) {
    const json stored = json::parse(R"([
        {"block": "s1", "blocks": [
            {"id": "smp", "type": "source.sample", "params": {"track": "freesound:223835", "user": "someone", "gain": 1}},
            {"id": "bare", "type": "source.sample"}
        ]},
        {"block": "s2", "blocks": [{"id": "smp", "params": {"track": "freesound:1"}}]}
    ])");
    const json given = json::parse(R"([
        {"block": "s1", "blocks": [
            {"id": "smp", "type": "source.sample", "params": {"track": "file:mine.wav", "trackName": "MINE", "gain": 0.5}},
            {"id": "bare", "type": "source.sample", "params": {"track": "file:x.wav"}},
            {"id": "new", "type": "source.sample", "params": {"track": "file:y.wav"}},
            {"id": "smp2"}
        ]}
    ])");
    const json merged = plugin::mergeMacros(stored, given);
    EXPECT_EQ(merged, json::parse(R"([
        {"block": "s1", "blocks": [
            {"id": "smp", "type": "source.sample", "params": {"track": "freesound:223835", "user": "someone", "trackName": "MINE", "gain": 0.5}},
            {"id": "bare", "type": "source.sample", "params": {"track": "file:x.wav"}},
            {"id": "new", "type": "source.sample", "params": {"track": "file:y.wav"}},
            {"id": "smp2"}
        ]}
    ])")) << "entries only the stored macros have are dropped";
}

TEST(Macros, AGivenBlockWithoutParamsGetsTheStoredChoices) {
    const json stored = json::parse(R"([{"block": "s", "blocks": [{"id": "a", "params": {"track": "t", "other": 1}}]}])");
    // Params of 4 are replaced by an object holding only the stored "track". The stored "other" is
    // not copied, since only the sample choices carry over.
    const json given = json::parse(R"([{"block": "s", "blocks": [{"id": "a", "params": 4}]}])");
    EXPECT_EQ(plugin::mergeMacros(stored, given), json::parse(R"([{"block": "s", "blocks": [{"id": "a", "params": {"track": "t"}}]}])"));
}

TEST(Macros, MalformedEntriesAreLeftAloneNotFatal) {
    const json stored = json::parse(R"([{"block": "s", "blocks": [{"id": "a", "params": {"track": "t"}}]}])");
    // The given lists have a numeric block, a numeric id, entries that are not objects, a "blocks"
    // that is not an array, a whole input that is not an array, and null. None of them may pick up
    // the stored track.
    for (const char* given : {R"([{"block": 5, "blocks": [{"id": "a"}]}])", R"([{"block": "s", "blocks": [{"id": 1}]}])",
                              R"([3, "x", {"block": "s"}, {"block": "s", "blocks": 7}])", R"({"block": "s"})", "null"}) {
        json merged;
        EXPECT_NO_THROW(merged = plugin::mergeMacros(stored, json::parse(given))) << given;
        EXPECT_FALSE(merged.dump().find("\"track\"") != std::string::npos) << given;
    }
    // When the stored macros are not an array, the given ones come back unchanged.
    EXPECT_EQ(plugin::mergeMacros("stored", json::parse(R"([{"block": "s", "blocks": [{"id": "a"}]}])")),
              json::parse(R"([{"block": "s", "blocks": [{"id": "a"}]}])"));
}

TEST(Macros, SetMacrosStoresCheckedMacrosOrRemovesThem) {
    auto processor = makeProcessor();
    restore(*processor, fixtureJson("plugin/processor/patches/stages.json"));
    // The inner block with a numeric id, the entry with a numeric block and the bare string are
    // all dropped.
    processor->setMacros(json::parse(R"([{"block": "s1", "blocks": [{"id": "q", "type": "source.tone"}, {"id": 4}]},
                                         {"block": 9, "blocks": []}, "junk"])"));
    EXPECT_EQ(processor->patchDoc["macros"], json::parse(R"([{"block": "s1", "blocks": [{"id": "q", "type": "source.tone"}]}])"));

    // Inner blocks the loader would refuse are dropped: the patch keeps loading.
    processor->setMacros(json::parse(R"([{"block": "s1", "blocks": [{"id": "q", "type": "source.tone"},
                                                                     {"id": "q", "type": "source.noise"},
                                                                     {"id": "z", "type": "no.such-type"}]}])"));
    // The second block with the id "q" and the block of unknown type are dropped; the first "q" is
    // kept.
    EXPECT_EQ(processor->patchDoc["macros"], json::parse(R"([{"block": "s1", "blocks": [{"id": "q", "type": "source.tone"}]}])"));
    processor->prepareToPlay(48000.0, 128);
    EXPECT_EQ(processor->mainEngine()->activeCount, 3);
    // An empty array, a string and null each remove the "macros" key outright rather than storing
    // an empty value.
    for (const json& empty : {json::array(), json("x"), json()}) {
        restore(*processor, fixtureJson("plugin/processor/patches/stages.json"));
        processor->setMacros(empty);
        EXPECT_FALSE(processor->patchDoc.contains("macros")) << empty.dump();
    }
}

} // namespace
} // namespace quillorn::test
