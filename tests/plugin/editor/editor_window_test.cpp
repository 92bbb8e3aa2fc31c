// The editor window: construction, the frame clock, the tick's host state, keys,
// parameter values and snapshots, file drops (also posted by the page) and links.
#include "plugin/editor/editor_fixture.h"
#include "plugin/support/page_drop.h"

#include "EditorSend.h"
#include "PatchFiles.h"
#include "WebViewDrops.h"

#include <cmath>

namespace quillorn::test {
namespace {

// The capture is created before open() so that lines the editor logs while it opens are in it.
// Besides the log line, the editor must open at 1280 by 800, resizable, with its constrainer
// bounded between 640 by 400 and 4096 by 4096.
TEST_F(EditorTest, OpensWithItsSizeLimitsAndLogLine) {
    LogCapture log;
    open();
    EXPECT_EQ(editor->getWidth(), 1280);
    EXPECT_EQ(editor->getHeight(), 800);
    ASSERT_NE(editor->getConstrainer(), nullptr);
    EXPECT_EQ(editor->getConstrainer()->getMinimumWidth(), 640);
    EXPECT_EQ(editor->getConstrainer()->getMinimumHeight(), 400);
    EXPECT_EQ(editor->getConstrainer()->getMaximumWidth(), 4096);
    EXPECT_EQ(editor->getConstrainer()->getMaximumHeight(), 4096);
    EXPECT_TRUE(editor->isResizable());

    // The full page address the bridge serves; the logged line must use rootForLog() instead and
    // must not contain this root as a substring anywhere.
    const auto root = editor->pageBridge().getResourceProviderRoot().toStdString();
    ASSERT_FALSE(root.empty());
    bool logged = false;
    for (const auto& line : log.lines()) {
        // rfind with position 0 is a prefix test: only lines that begin with the loading prefix
        // are checked, every other log line is skipped, and at least one such line must have
        // appeared for logged to end true.
        if (line.rfind("instrument editor: loading http://127.0.0.1:", 0) != 0) continue;
        logged = true;
        // The page's address is logged without its access token.
        EXPECT_EQ(line, "instrument editor: loading " + editor->pageBridge().rootForLog().toStdString() + " (host Unknown)");
        EXPECT_EQ(line.find(root), std::string::npos);
    }
    EXPECT_TRUE(logged);
}

// The vector is compared whole, so adding, removing or reordering a listener in listenersFor means
// this list changes with it.
TEST_F(EditorTest, RegistersTheListenersInTheirOrder) {
    const std::vector<std::string> expected{
        "ql_hello", "ql_accountSave", "ql_accountClear", "ql_powerMode", "ql_stats", "ql_analytics", "ql_get",
        "ql_ready", "ql_supportSmoke", "ql_automation", "ql_view", "ql_labels", "ql_connectionOrder",
        "ql_stageView", "ql_macros", "ql_commands", "ql_pickFile", "ql_loadUrl", "ql_samplesHello", "ql_record",
        "ql_sampleData", "ql_sampleSave", "ql_sampleSet", "ql_reveal", "ql_learnCC", "ql_patchList", "ql_patchSave",
        "ql_patchRead", "ql_patchPick", "ql_patchApply", "ql_patchDelete", "ql_openUrl", "ql_share", "ql_dropTarget",
        "ql_unsaved", "ql_discardAnswer"};
    std::vector<std::string> names;
    // listenersFor yields name and function pairs; only the names are compared, through the name's
    // toString().
    for (const auto& [name, fn] : QuillornEditor::listenersFor(*editor)) names.push_back(name.toString().toStdString());
    EXPECT_EQ(names, expected);
}

// Opening the editor installs both processor callbacks; each call is forwarded to the page in call
// order, as ql_ccLearned with slot and cc, then ql_sampleInfo with the object as given.
TEST_F(EditorTest, InstallsAndClearsTheProcessorCallbacks) {
    ASSERT_TRUE(processor->onLearn);
    ASSERT_TRUE(processor->onSampleInfo);
    processor->onLearn(3, 74);
    processor->onSampleInfo(json{{"id", 5}, {"key", "b"}, {"missing", false}, {"loading", true}});
    ASSERT_EQ(names(), (std::vector<std::string>{"ql_ccLearned", "ql_sampleInfo"}));
    EXPECT_EQ(sent[0].payload, (json{{"slot", 3}, {"cc", 74}}));
    EXPECT_EQ(sent[1].payload["key"], "b");

    // A held page key is set just before the editor is destroyed, so the check below shows that
    // destruction releases the page's keys as well as clearing both callbacks.
    processor->heldPageKeys[0] = 1u << 5;
    editor.reset();
    EXPECT_FALSE(processor->onLearn);
    EXPECT_FALSE(processor->onSampleInfo);
    EXPECT_EQ(processor->heldPageKeys[0], 0u);
}

TEST_F(EditorTest, FrameClockFollowsTheDisplayAndFallsBackToTheTimer) {
    struct Step {
        const char* driver; // "vblank" or "timer"
        double at;          // the clock, in ms
        bool ticks;
    };
    // Traced below: from the tick at 2*gap, a refresh 8.25 or 12.5 ms later is under the floor and
    // does not tick, while 16.5 ms does. The timer at exactly +100 ms does not tick, but at
    // +100.125 ms it does. A later refresh 16.5 ms after that timer tick ticks, since both drivers
    // measure from the same last tick.
    constexpr double gap = 12.666666666666668; // the display floor: ticks at exactly this gap
    // A 120 Hz display ticks on every second refresh; the timer only after more
    // than 100 ms without a tick. Both share one time stamp.
    const Step steps[] = {
        {"vblank", 2 * gap, true},       {"vblank", 2 * gap + 8.25, false}, {"vblank", 2 * gap + 12.5, false},
        {"vblank", 2 * gap + 16.5, true}, {"timer", 2 * gap + 16.5 + 100.0, false},
        {"timer", 2 * gap + 16.5 + 100.125, true}, {"vblank", 2 * gap + 16.5 + 100.125 + 8.25, false},
        {"timer", 2 * gap + 16.5 + 100.125 + 99.875, false}, {"vblank", 2 * gap + 16.5 + 100.125 + 16.5, true},
    };
    // The last tick counts as time 0, so a refresh at exactly gap is a distance equal to the
    // floor, and equality is enough to tick.
    clock = gap;
    editor->displayRefreshed(); // a gap of exactly the floor since 0 ticks
    ASSERT_EQ(idleTicks, 1);
    for (const auto& s : steps) {
        // Each step checks the number of new idle ticks, not the total, so one wrong step shows up
        // as that step's failure alone.
        const int before = idleTicks;
        clock = s.at;
        if (std::string(s.driver) == "vblank")
            editor->displayRefreshed();
        else
            editor->timerFired();
        EXPECT_EQ(idleTicks - before, s.ticks ? 1 : 0) << s.driver << " at +" << s.at;
    }
}

// Before the first tick drops are not yet routed. The first tick routes them and sends
// ql_hostState then ql_audioInput, with the default mode 1 and not playing.
TEST_F(EditorTest, FirstTickSendsTheHostStateAndThenOnlyChanges) {
    EXPECT_FALSE(editor->dropsRouted);
    editor->tick();
    EXPECT_TRUE(editor->dropsRouted); // the page takes drops itself: nothing to wait for
    ASSERT_EQ(names(), (std::vector<std::string>{"ql_hostState", "ql_audioInput"}));
    EXPECT_EQ(sent[0].payload.dump(), R"({"mode":1,"playing":false})");

    struct Case {
        int mode;
        bool playing;
        bool sends;
    };
    // Traced from the first tick's state (1, stopped): the same again sends nothing; playing
    // changes; mode and playing both change; back to (1, playing); unchanged; (0, stopped);
    // unchanged. An event goes only when mode or playing differs from what was last sent.
    const Case cases[] = {{1, false, false}, {1, true, true}, {2, false, true}, {1, true, true},
                          {1, true, false},  {0, false, true}, {0, false, false}};
    for (const auto& c : cases) {
        sent.clear();
        processor->powerMode.store(c.mode);
        processor->playingForPage.store(c.playing);
        editor->tick();
        if (c.sends) {
            ASSERT_EQ(names(), (std::vector<std::string>{"ql_hostState"})) << c.mode << c.playing;
            EXPECT_EQ(sent[0].payload, (json{{"mode", c.mode}, {"playing", c.playing}}));
        } else {
            EXPECT_TRUE(sent.empty()) << c.mode << c.playing;
        }
    }
}

// Microphone and Audio In blocks say when nothing reaches them: the page hears of
// the input's channels on the first tick, after each change, and again after a
// new page's hello.
TEST_F(EditorTest, ThePageHearsWhetherThereIsAnAudioInput) {
    // One tick, then the channel count from that tick's ql_audioInput event, or -1 when the tick
    // sent none.
    const auto inputs = [this] {
        sent.clear();
        editor->tick();
        const auto events = of("ql_audioInput");
        return events.empty() ? -1 : events[0]["channels"].get<int>();
    };
    // Traced: 0 on the first tick, -1 when nothing changed, 2 once two inputs are configured, -1
    // again, 2 again after a hello, then 1 and 0 as the input count falls.
    EXPECT_EQ(inputs(), 0); // the instrument's input bus is off
    EXPECT_EQ(inputs(), -1);
    processor->setPlayConfigDetails(2, 2, 48000, 256); // as the standalone's player does once the input is on
    EXPECT_EQ(inputs(), 2);
    EXPECT_EQ(inputs(), -1);
    page("ql_hello");
    EXPECT_EQ(inputs(), 2);
    processor->setPlayConfigDetails(1, 2, 48000, 256);
    EXPECT_EQ(inputs(), 1);
    processor->setPlayConfigDetails(0, 2, 48000, 256);
    EXPECT_EQ(inputs(), 0);
}

// A session the standalone application could not save is told once, a new page
// hears it again, and the next save that succeeds clears it; a processor whose
// saves never failed sends nothing.
TEST_F(EditorTest, ThePageHearsWhenTheSessionCouldNotBeSaved) {
    // One tick, then that tick's ql_sessionSaved payload, or a null json when none was sent.
    const auto told = [this] {
        sent.clear();
        editor->tick();
        const auto events = of("ql_sessionSaved");
        return events.empty() ? json() : events[0];
    };
    EXPECT_EQ(told(), json());
    // A non-empty message is a failed save. It is told once with ok false, and told again after a
    // new hello.
    processor->sessionNotSaved = "The disk is full.";
    EXPECT_EQ(told(), (json{{"error", "The disk is full."}, {"ok", false}}));
    EXPECT_EQ(told(), json());
    page("ql_hello");
    EXPECT_EQ(told(), (json{{"error", "The disk is full."}, {"ok", false}}));
    processor->sessionNotSaved = "";
    // Clearing the message after a failure sends ok true with an empty error, once; a processor
    // that never failed sends nothing at all.
    EXPECT_EQ(told(), (json{{"error", ""}, {"ok", true}}));
    EXPECT_EQ(told(), json());
}

// Even when the state matches mode 0 and stopped, the first tick still sends the host state, so
// the first send does not depend on any change.
TEST_F(EditorTest, FirstTickSendsTheHostStateAlsoWhenOffAndStopped) {
    processor->powerMode.store(0);
    editor->tick();
    ASSERT_EQ(of("ql_hostState").size(), 1u);
    EXPECT_EQ(of("ql_hostState")[0], (json{{"mode", 0}, {"playing", false}}));
}

// keys is what the window reports each tick. The page's keys are pressed again before every tick,
// so a release shows in the check. Traced over true, false, false, true: only the true to false
// step sends ql_keysLost, so lost ends at 1.
TEST_F(EditorTest, LosingTheKeysOnceSendsOneEventAndReleasesThePagesKeys) {
    const bool sequence[] = {true, false, false, true};
    int lost = 0;
    for (bool k : sequence) {
        processor->heldPageKeys[1] = 1;
        keys = k;
        sent.clear();
        editor->tick();
        for (const auto& e : sent)
            if (e.name == "ql_keysLost") {
                ++lost;
                EXPECT_EQ(e.payload, json::object());
                EXPECT_EQ(processor->heldPageKeys[1], 0u);
            }
    }
    EXPECT_EQ(lost, 1);
}

TEST_F(EditorTest, SendsPendingParameterValuesOnce) {
    // This first tick takes away the first-tick events, so the later tick's sent list holds only
    // what the queued parameter values cause.
    editor->tick();
    processor->paramUpdates.push_back({7, "frequency", 440.5});
    processor->paramUpdates.push_back({9, "logic", 1.0});
    sent.clear();
    editor->tick();
    ASSERT_EQ(names(), (std::vector<std::string>{"ql_paramValues"}));
    EXPECT_EQ(sent[0].payload, (json::parse(R"({"values":[{"id":7,"param":"frequency","value":440.5},
                                                         {"id":9,"param":"logic","value":1.0}]})")));
    EXPECT_TRUE(processor->paramUpdates.empty());
    sent.clear();
    editor->tick();
    EXPECT_TRUE(sent.empty());
}

// Without a publication a tick sends no snapshot. Of two publications before one tick, only the
// second reaches the page, so the one with a single particle is never sent.
TEST_F(EditorTest, HandsOverTheNewestSnapshotOnce) {
    editor->tick();
    sent.clear();
    editor->tick();
    EXPECT_TRUE(sent.empty()) << "no publication, no snapshot";

    publish([](plugin::Snapshot& s) { s.particleCount = 1; });
    publish([](plugin::Snapshot& s) {
        s.stage = 0;
        s.particleCount = 2;
        s.particles[0] = {1.5f, -2.25f, 2.1f};
        s.particles[1] = {0.1f, 3.0f, 2.999f};
        s.connectionCount = 1;
        s.connections[0] = {3, 4};
        s.poweredCount = 3;
        s.powered[0] = 3;
        s.powered[1] = 4;
        s.powered[2] = 4294967295u;
        s.beamCount = 1;
        s.beams[0] = {0.0f, 1.0f, 12.5f, -1e-7f};
        s.playheadCount = 1;
        s.playheads[0] = {5.0f, 0.3333333f};
        s.monitorCount = 1;
        s.monitors[0] = {6.0f, {1.0f, 0.5f, -0.25f, 1e30f}};
    });
    editor->tick();
    ASSERT_EQ(names(), (std::vector<std::string>{"ql_snapshot"}));
    const json& snap = sent[0].payload;
    // The parsed object orders its keys; the written order is checked on the text.
    std::string text;
    // snapRead is the slot the editor took on its last tick; writing it again gives the text whose
    // key order is checked here.
    plugin::page::writeSnapshot(processor->snapshots[static_cast<size_t>(processor->snapRead)], text);
    size_t at = 0;
    // Each key is searched from where the previous one was found, so a key written out of order is
    // not found and fails the assertion.
    for (const char* key : {"\"view\"", "\"particles\"", "\"connections\"", "\"powered\"", "\"beams\"", "\"playheads\"", "\"monitors\""}) {
        const auto found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    EXPECT_EQ(snap["view"], 0);
    // Flattened arrays: 2 particles of 3 numbers give 6; one beam gives 4; one playhead gives 2;
    // one monitor gives 1 plus its 4 values, so 5. The powered id 4294967295 also comes back
    // unchanged.
    EXPECT_EQ(snap["particles"].size(), 6u);
    EXPECT_EQ(snap["connections"], (json{3, 4}));
    EXPECT_EQ(snap["powered"], (json{3, 4, 4294967295u}));
    EXPECT_EQ(snap["beams"].size(), 4u);
    EXPECT_EQ(snap["playheads"].size(), 2u);
    EXPECT_EQ(snap["monitors"].size(), 5u);
    // Every number reads back as the same 32-bit float.
    const float expected[] = {1.5f, -2.25f, 2.1f, 0.1f, 3.0f, 2.999f};
    // Each number is parsed as a double and then narrowed; it must equal the float that was
    // written, including -1e-7 and 1e30.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(static_cast<float>(snap["particles"][i].get<double>()), expected[i]);
    EXPECT_EQ(static_cast<float>(snap["beams"][3].get<double>()), -1e-7f);
    EXPECT_EQ(static_cast<float>(snap["playheads"][1].get<double>()), 0.3333333f);
    EXPECT_EQ(static_cast<float>(snap["monitors"][4].get<double>()), 1e30f);
    EXPECT_EQ(editor->sentSnapshots, 1);

    sent.clear();
    editor->tick();
    EXPECT_TRUE(sent.empty()) << "a Snapshot is sent once";
}

// A world that stands still publishes the same picture at every audio block; the
// page draws again for each "ql_snapshot", so an unchanged one is sent once. A new
// page (its "ql_hello" reloads the patch) or a new patch gets the next one anyway.
TEST_F(EditorTest, AnUnchangedPictureIsSentOnce) {
    // The same picture published on every call; countAfterTicks publishes before each tick and
    // counts the ql_snapshot events.
    const auto still = [](plugin::Snapshot& s) {
        s.particleCount = 1;
        s.particles[0] = {1.0f, 2.0f, 2.5f};
        s.poweredCount = 1;
        s.powered[0] = 7;
    };
    const auto countAfterTicks = [&](int ticks, const std::function<void(plugin::Snapshot&)>& fill) {
        sent.clear();
        for (int i = 0; i < ticks; ++i) {
            publish(fill);
            editor->tick();
        }
        return of("ql_snapshot").size();
    };
    EXPECT_EQ(countAfterTicks(5, still), 1u);
    EXPECT_EQ(countAfterTicks(3, still), 0u) << "still unchanged";
    // The page starts again: it gets the picture once more.
    page("ql_hello");
    EXPECT_EQ(countAfterTicks(3, still), 1u);
    // Another stage shown is another picture, even with the same contents.
    EXPECT_EQ(countAfterTicks(2, [&](plugin::Snapshot& s) { still(s); s.stage = 12; }), 1u);
    // Back to the first: sent again, since it differs from the last one sent.
    EXPECT_EQ(countAfterTicks(2, still), 1u);
    // A moving world sends every picture.
    int i = 0;
    // i rises with every call, so x takes 11 to 14 and each picture differs from the one before:
    // all 4 are sent.
    EXPECT_EQ(countAfterTicks(4, [&](plugin::Snapshot& s) { still(s); s.particles[0].x = static_cast<float>(10 + ++i); }), 4u);
    EXPECT_EQ(editor->sentPerSecond(), 0.0); // first reading
}

// Off screen (the host hid the editor's window, or it is minimised) the page draws
// nothing and gets no snapshot; what keeps it current is still sent. Back on
// screen, the next picture goes at once, even one equal to the last sent.
TEST_F(EditorTest, OffScreenThePageGetsNoSnapshotsAndBackItGetsTheNextAtOnce) {
    // The first picture is sent while on screen, so the pictures hidden later have a sent picture
    // to be compared with.
    const auto still = [](plugin::Snapshot& s) {
        s.particleCount = 1;
        s.particles[0] = {1.0f, 2.0f, 2.5f};
    };
    publish(still);
    editor->tick();
    ASSERT_EQ(of("ql_snapshot").size(), 1u);

    onScreen = false;
    sent.clear();
    for (int i = 0; i < 5; ++i) {
        // Five different pictures are published while hidden and none is sent; after them the
        // page's state still changes, with playing and a parameter value.
        publish([i](plugin::Snapshot& s) { s.particleCount = 1; s.particles[0] = {static_cast<float>(i), 0.0f, 2.0f}; });
        editor->tick();
    }
    processor->playingForPage = true;
    processor->paramUpdates.push_back({3, "gain", 0.5});
    editor->tick();
    EXPECT_TRUE(of("ql_snapshot").empty());
    EXPECT_EQ(of("ql_hostState").size(), 1u) << "the page stays current while hidden";
    EXPECT_EQ(of("ql_paramValues").size(), 1u);
    EXPECT_FALSE(editor->pageOnScreen());

    onScreen = true;
    sent.clear();
    editor->tick();
    // Back on screen, a tick with nothing newly published sends nothing. Publishing the picture
    // equal to the one last sent before hiding then sends it at once.
    EXPECT_TRUE(of("ql_snapshot").empty()) << "nothing fresh published: nothing to send";
    publish(still);
    editor->tick();
    ASSERT_EQ(of("ql_snapshot").size(), 1u) << "the same picture as before hiding, sent again";
    EXPECT_EQ(of("ql_snapshot")[0]["particles"], (json{1, 2, 2.5}));
}

// NaN and infinity are written as 0, the count of -3 gives an empty connections array, and stage
// 12 appears as the view.
TEST_F(EditorTest, SnapshotOfAStageAndOfNonFiniteNumbers) {
    publish([](plugin::Snapshot& s) {
        s.stage = 12;
        s.particleCount = 1;
        s.particles[0] = {std::nanf(""), INFINITY, 2.5f};
        s.connectionCount = -3; // a count out of range writes nothing
    });
    editor->tick();
    const auto snaps = of("ql_snapshot");
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_EQ(snaps[0]["view"], 12);
    EXPECT_EQ(snaps[0]["particles"], (json{0, 0, 2.5}));
    EXPECT_EQ(snaps[0]["connections"], json::array());
}

// Traced: 30 moving pictures, one per tick, with the clock 20 ms further each time, make 600 ms,
// and 30 / 0.6 s gives 50 per second. Reading the rate resets the count to 0, and a second reading
// with no time passed gives 0.
TEST_F(EditorTest, SendRateIsZeroFirstAndCountsSinceTheLastReading) {
    EXPECT_EQ(editor->sentPerSecond(), 0.0);
    for (int i = 0; i < 30; ++i) {
        // A moving world: each picture differs from the one before.
        publish([i](plugin::Snapshot& s) {
            s.particleCount = 1;
            s.particles[0] = {static_cast<float>(i), 0.0f, 2.0f};
        });
        clock += 20.0;
        editor->tick();
    }
    EXPECT_EQ(editor->sentSnapshots, 30);
    EXPECT_DOUBLE_EQ(editor->sentPerSecond(), 50.0);
    EXPECT_EQ(editor->sentSnapshots, 0);
    EXPECT_EQ(editor->sentPerSecond(), 0.0); // no time has passed
}

// ---- Drops -----------------------------------------------------------------------

class EditorDrops : public EditorTest {
protected:
    // The drop folder is emptied and a fresh source folder holds one patch file whose extension is
    // upper case, so case handling is part of every drop test here.
    void SetUp() override {
        EditorTest::SetUp();
        dropFolder().deleteRecursively();
        dir = scratch("drop-sources");
        dir.deleteRecursively();
        dir.createDirectory();
        dir.getChildFile("b.QUILLORN").replaceWithText(R"({"format":"quillorn.patch","version":2})");
    }
    juce::String path(const char* name) const { return dir.getChildFile(name).getFullPathName(); }
    juce::File dir;
};

// A list is wanted when any of its files ends in a wanted extension, in any case. Only the last
// extension counts, as a.wav.txt shows. A folder named .wav or a bare name wav does not count, nor
// does an empty list. .aac is wanted though the chooser below does not offer it.
TEST_F(EditorDrops, InterestFollowsTheExtensionList) {
    struct Case {
        std::vector<juce::String> files;
        bool interested;
    };
    const Case cases[] = {
        {{"/x/a.wav"}, true},   {{"/x/a.WAV"}, true},       {{"/x/a.txt", "/x/b.Flac"}, true},
        {{"/x/a.m4a"}, true},   {{"/x/a.caf"}, true},       {{"/x/a.aac"}, true},
        {{"/x/p.quillorn"}, true}, {{"/x/a.txt"}, false},   {{"/x/wav"}, false},
        {{"/x/a.wav.txt"}, false}, {{"/x.wav/a"}, false},   {{}, false},
    };
    for (const auto& c : cases) {
        juce::StringArray files;
        for (const auto& f : c.files) files.add(f);
        EXPECT_EQ(editor->isInterestedInFileDrag(files), c.interested) << files.joinIntoString(",");
    }
}

TEST_F(EditorDrops, EveryFormatTheFileChooserOffersCanAlsoBeDropped) {
    juce::StringArray patterns;
    // The patterns are split at ';'; substring(1) drops the leading '*', so "*.wav" becomes the
    // path "/x/sound.wav".
    patterns.addTokens(plugin::QuillornProcessor::kSampleFilePatterns, ";", {});
    EXPECT_EQ(patterns.joinIntoString(";"), "*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3;*.m4a;*.caf");
    for (const auto& pattern : patterns)
        EXPECT_TRUE(editor->isInterestedInFileDrag(juce::StringArray("/x/sound" + pattern.substring(1)))) << pattern;
}

TEST_F(EditorDrops, APatchFileIsOpenedAndNothingElseHappens) {
    // A patch among the files wins: only ql_patchFile is sent, with the file's name without
    // extension and its text. No drop token is used and no path waits, so a.wav, which does not
    // even exist, is ignored.
    editor->filesDropped(juce::StringArray(path("a.wav"), path("b.QUILLORN")), 10, 20);
    ASSERT_EQ(names(), (std::vector<std::string>{"ql_patchFile"}));
    const json& p = sent[0].payload;
    EXPECT_FALSE(p.contains("req"));
    EXPECT_EQ(p["mode"], "choose");
    EXPECT_EQ(p["name"], "b");
    EXPECT_EQ(p["file"], "b.QUILLORN");
    EXPECT_EQ(p["text"], R"({"format":"quillorn.patch","version":2})");
    EXPECT_EQ(editor->dropToken, 0);
    EXPECT_TRUE(editor->pendingDropPath.isEmpty());
}

TEST_F(EditorDrops, TheFirstAudioFileWaitsForThePagesAnswer) {
    // x.txt is skipped and B.WAV, the first audio file, waits with token 1; c.mp3 in the same drop
    // is not used.
    editor->filesDropped(juce::StringArray(path("x.txt"), path("B.WAV"), path("c.mp3")), 10, 20);
    ASSERT_EQ(names(), (std::vector<std::string>{"ql_dropAt"}));
    EXPECT_EQ(sent[0].payload.dump(), R"({"token":1,"x":10,"y":20})");
    EXPECT_EQ(editor->pendingDropPath, path("B.WAV"));

    // A later drop takes token 2 and replaces the waiting path with c.mp3.
    editor->filesDropped(juce::StringArray(path("c.mp3")), 30, 40);
    EXPECT_EQ(of("ql_dropAt").back(), (json{{"x", 30}, {"y", 40}, {"token", 2}}));

    struct Answer {
        const char* payload;
        bool loads;
    };
    // Only an answer carrying the newest token as a number loads, and it loads once: after the
    // load the waiting path is used up, so repeating the same answer loads nothing.
    const Answer answers[] = {
        {R"({"token":1,"id":4,"stage":0})", false}, // an older drop
        {R"({"id":4})", false},                     // no token
        {R"({"token":"x","id":4})", false},         // not a number
        {R"({"token":2,"id":4,"stage":9})", true},
        {R"({"token":2,"id":4,"stage":9})", false}, // already loaded
    };
    for (const auto& a : answers) {
        const auto before = calls.size();
        page("ql_dropTarget", a.payload);
        EXPECT_EQ(calls.size() - before, a.loads ? 1u : 0u) << a.payload;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "loadFile");
    EXPECT_EQ(calls[0].second, (json{4, path("c.mp3").toStdString(), 9}));
}

// Posted names lose any directory parts and control characters, and a name of dots alone becomes
// Untitled with its extension. Names that are not audio, empty names and sizes over the cap are
// refused without any event, while exactly 4096 bytes is kept. A kept file lies in a folder
// directly inside dropFolder().
TEST_F(EditorDrops, FilesPostedByThePageAreKeptSafelyAndDropped) {
    struct Case {
        const char* name;
        size_t bytes;
        bool kept;
        const char* keptName; // file name it is kept under
    };
    const Case cases[] = {
        {"loop.wav", 100, true, "loop.wav"},
        {"../../../etc/evil.WAV", 10, true, "evil.WAV"},
        {"..\\..\\x.flac", 10, true, "x.flac"},
        {"$(touch pwned).mp3", 10, true, "$(touch pwned).mp3"},
        {"a\nb\x01.ogg", 10, true, "ab.ogg"},
        {"....wav", 10, true, "Untitled.wav"},
        {"notes.txt", 10, false, ""},
        {"", 10, false, ""},
        {"big.wav", 4097, false, ""}, // the test's cap is 4096 bytes
        {"exact.wav", 4096, true, "exact.wav"},
    };
    for (const auto& c : cases) {
        sent.clear();
        const std::string bytes(c.bytes, 'x');
        const PageDrop d = dropFromPage(*editor, juce::String::fromUTF8(c.name), 3, 4, bytes.data(), bytes.size());
        EXPECT_EQ(d.kept, c.kept) << c.name;
        if (!c.kept) {
            EXPECT_TRUE(sent.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(d.file, c.keptName);
        ASSERT_EQ(names(), (std::vector<std::string>{"ql_dropAt"})) << c.name;
        const juce::File file(editor->pendingDropPath);
        EXPECT_EQ(file.getFileName(), juce::String::fromUTF8(c.keptName)) << c.name;
        EXPECT_EQ(file.getParentDirectory().getParentDirectory(), dropFolder()) << c.name;
        EXPECT_EQ(file.getSize(), static_cast<juce::int64>(c.bytes));
    }
    // Names that climb folders or look like shell commands created nothing outside the drop
    // folder.
    EXPECT_FALSE(juce::File("/etc/evil.WAV").exists());
    EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile("pwned").exists());
}

// The page's answer for a refused drop, judged from the name and announced length
// alone, says why in words the page shows.
TEST_F(EditorDrops, RefusalsSayWhy) {
    // The editor is opened again with the real size cap, so the 16 MB and 256 MB limits apply. mb
    // is 1048576, so a sound of 268435456 bytes is taken and one byte more is refused.
    maxDropBytes = QuillornEditor::kMaxDropBytes;
    open();
    const std::uint64_t mb = 1 << 20;
    struct Case {
        const char* name;
        std::optional<std::uint64_t> length;
        int status;
        const char* reason;
        const char* message;
    };
    // 400 is a missing name, 415 an unwanted type and 413 a file too large. A length that is not
    // announced is refused only by type; for a wave file it is taken with a limit of 256 MB, the
    // value_or default below.
    const Case cases[] = {
        {"", 10, 400, "name", "The dropped file has no name Quillorn can use."},
        {"dir/", 10, 400, "name", "The dropped file has no name Quillorn can use."},
        {"notes.txt", 10, 415, "type",
         "\u201cnotes.txt\u201d is not a file Quillorn opens: it opens .wav, .aif, .aiff, .flac, .ogg, .mp3, .m4a, .caf, "
         ".aac and .quillorn files."},
        {"video.mp4", std::nullopt, 415, "type", nullptr},
        {"huge.quillorn", 16 * mb + 1, 413, "size", "\u201chuge.quillorn\u201d is too large: a patch file may hold up to 16 MB."},
        {"huge.WAV", 256 * mb + 1, 413, "size", "\u201chuge.WAV\u201d is too large: a sound file may hold up to 256 MB."},
        {"full.quillorn", 16 * mb, 0, "", nullptr},
        {"full.wav", 256 * mb, 0, "", nullptr},
        {"chunked.wav", std::nullopt, 0, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plugin::DropStart d = editor->startPageDrop(juce::String::fromUTF8(c.name), c.length);
        if (c.status == 0) {
            // A taken drop has a sink. Dropping that sink with nothing written must leave the drop
            // folder with no files or folders at all, searched recursively.
            ASSERT_NE(d.sink, nullptr);
            EXPECT_EQ(d.maxBytes, c.length.value_or(256 * mb));
            // A taken file the page never finished sending leaves nothing behind.
            d.sink.reset();
            EXPECT_EQ(dropFolder().findChildFiles(juce::File::findFilesAndDirectories, true).size(), 0);
            continue;
        }
        EXPECT_EQ(d.sink, nullptr);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.reason, c.reason);
        if (c.message) EXPECT_EQ(d.message, c.message);
    }
    // Deciding whether to start a drop never sends an event to the page, whether or not the drop
    // is taken.
    EXPECT_TRUE(sent.empty());
}

// With a plain file where the drop folder should be, the save fails as 507 "write" with a message
// naming the file, and no event goes to the page. The file is deleted at the end so later tests
// find the place free.
TEST_F(EditorDrops, ADropThatCannotBeSavedSaysSo) {
    // The drop folder's place is taken by a file.
    dropFolder().deleteRecursively();
    ASSERT_TRUE(dropFolder().replaceWithText("not a folder"));
    const PageDrop d = dropFromPage(*editor, "kick.wav", 0, 0, "RIFF", 4);
    EXPECT_FALSE(d.kept);
    EXPECT_EQ(d.status, 507);
    EXPECT_EQ(d.reason, "write");
    EXPECT_TRUE(juce::String::fromUTF8(d.message.c_str()).startsWith(juce::CharPointer_UTF8("\u201ckick.wav\u201d could not be saved: ")))
        << d.message;
    EXPECT_TRUE(sent.empty());
    dropFolder().deleteFile();
}

// A patch posted by the page is handled like a dropped patch file: ql_patchFile in choose mode,
// named by the posted file name.
TEST_F(EditorDrops, APatchPostedByThePageGoesToThePage) {
    const std::string text = R"({"format":"quillorn.patch","version":2,"blocks":[]})";
    ASSERT_TRUE(dropFromPage(*editor, "mine.quillorn", 1, 1, text.data(), text.size()).kept);
    ASSERT_EQ(names(), (std::vector<std::string>{"ql_patchFile"}));
    EXPECT_EQ(sent[0].payload["file"], "mine.quillorn");
    EXPECT_EQ(sent[0].payload["mode"], "choose");
}

// Two drops under the same name are kept as two different files, and each keeps its own contents.
TEST_F(EditorDrops, ADroppedFileNeverReplacesAnother) {
    ASSERT_TRUE(dropFromPage(*editor, "same.wav", 0, 0, "first", 5).kept);
    const juce::File first(editor->pendingDropPath);
    ASSERT_TRUE(dropFromPage(*editor, "same.wav", 0, 0, "second", 6).kept);
    const juce::File second(editor->pendingDropPath);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.loadFileAsString(), "first");
    EXPECT_EQ(second.loadFileAsString(), "second");
}

// Names keep only their last part after '/' or '\'. ".." becomes Untitled and an empty name
// Dropped. The characters :, ?, " and | are removed, and a leading dot is dropped.
TEST(DroppedFileNames, AreSafe) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.wav", "a.wav"},        {"/abs/path/b.aiff", "b.aiff"}, {"C:\\x\\y.ogg", "y.ogg"},
        {"..", "Untitled"},        {"", "Dropped"},               {"x.w/av", "av"},
        {"na:me?.wav", "name.wav"}, {".hidden.mp3", "hidden.mp3"}, {"a.w\"a|v", "a.wav"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(plugin::safeDropName(in), out) << in;
}

// ---- Links -----------------------------------------------------------------------

TEST_F(EditorTest, OnlySecureLinksOpen) {
    // Only lower-case https with a host opens. Refused: plain http, upper-case schemes, a missing
    // or non-string url, a missing host, quotes, spaces, control or non-ASCII characters,
    // shell-like text, file URLs and leading spaces.
    struct Case {
        const char* payload;
        bool opens;
    };
    const Case cases[] = {
        {R"j({"url":"https://a.example/x"})j", true},
        {R"j({"url":"https://quillorn.example/u/me?x=1#y"})j", true},
        {R"j({"url":"http://a.example/x"})j", false},
        {R"j({"url":"HTTPS://a.example/x"})j", false},
        {R"j({})j", false},
        {R"j({"url":3})j", false},
        {R"j({"url":"https://"})j", false},
        {R"j({"url":"https:///path"})j", false},
        {R"j({"url":"https://a/$(touch f)"})j", false},
        {R"j({"url":"https://a/\"b"})j", false},
        {R"j({"url":"https://a/b c"})j", false},
        {R"j({"url":"https://a/b\u0007"})j", false},
        {R"j({"url":"https://a/\u00e9"})j", false},
        {R"j({"url":"file:///etc/passwd"})j", false},
        {R"j({"url":" https://a.example/x"})j", false},
    };
    // ql_openUrl and ql_share follow the same rule, so every case runs for both events.
    for (const char* event : {"ql_openUrl", "ql_share"}) {
        for (const auto& c : cases) {
            launched.clear();
            page(event, c.payload);
            EXPECT_EQ(launched.size(), c.opens ? 1u : 0u) << event << " " << c.payload;
        }
    }
    // Fields other than url in a share, such as title and position, are ignored: only the url is
    // launched.
    page("ql_share", R"({"url":"https://a.example/s","title":"t","x":1,"y":2})");
    EXPECT_EQ(launched, (std::vector<std::string>{"https://a.example/s"}));
}

TEST(EditorNavigation, StaysInsideThePageServer) {
    const juce::String origin = "http://127.0.0.1:8123/";
    // 81234 and 8123.evil.example share the origin's text up to the port but must be refused, so
    // the slash after the port has to match too. about:blank passes only with nothing after it.
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8123/", true},
        {"http://127.0.0.1:8123/3f9a/", true},
        {"http://127.0.0.1:8123/3f9a/index.html?v=2", true},
        {"about:blank", true},
        {"http://127.0.0.1:81234/", false},
        {"http://127.0.0.1:8123.evil.example/", false},
        {"http://localhost:8123/", false},
        {"https://quillorn.example/", false},
        {"file:///etc/passwd", false},
        {"about:blank#x", false},
        {"", false},
    };
    for (const auto& [url, stays] : cases) EXPECT_EQ(QuillornEditor::staysInPage(origin, url), stays) << url;
    // An empty origin refuses every address, even one the page server could serve.
    EXPECT_FALSE(QuillornEditor::staysInPage("", "http://127.0.0.1:8123/"));
}

} // namespace
} // namespace quillorn::test
