// The processor's samples: what each sampler block loads after a restore, a pick or
// a service sound; generations; the positions, "refs" and display texts written
// into the document; the sample information for the page; the lifetime of samples
// that engines read. Sounds come from a loopback sound service.
#include "PluginEditor.h"
#include "decoder/sample_files.h"
#include "decoder/slow_source.h"
#include "descriptor_source.h"
#include "plugin/support/audio_files.h"
#include "plugin/support/juce_test.h"
#include "plugin/support/kept_log.h"
#include "plugin/support/page_drop.h"
#include "plugin/support/processor_harness.h"
#include "plugin/support/sound_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quillorn::test {
namespace {

using json = nlohmann::json;

std::string wavOf(int frames, double rate, int channels = 2) {
    return audioBytes("wav", sine(channels, frames, rate), rate);
}

json patchWith(json blocks, json refs = json::object(), json macros = json()) {
    json doc{{"format", "quillorn.patch"}, {"version", 2}, {"seed", 3}, {"blocks", std::move(blocks)}};
    if (!refs.empty()) doc["refs"] = std::move(refs);
    if (!macros.is_null()) doc["macros"] = std::move(macros);
    return doc;
}

json block(const std::string& id, const std::string& type, double x, json params = json()) {
    json b{{"id", id}, {"type", type}, {"x", x}, {"y", 0}};
    if (!params.is_null()) b["params"] = std::move(params);
    return b;
}

class SampleRoad : public ::testing::Test {
protected:
    SampleRoad() {
        // The built-in sounds: 2 s and 4 s at 44.1 kHz.
        service.serve("/223835", {.body = wavOf(88200, 44100.0)});
        service.serve("/191167", {.body = wavOf(176400, 44100.0, 1)});
        plugin::setDefaultSoundPreviewBase(service.url(""));
        processor->sampleLoader.allowDownloads(true);
        processor->sampleLoader.allowLoopbackHttp(true);
        processor->onSampleInfo = [this](const json& info) { reports.push_back(info); };
        processor->prepareToPlay(48000.0, 512);
    }
    ~SampleRoad() override { plugin::setDefaultSoundPreviewBase(""); }

    // A service sound record served at /<id>.
    json sound(int id, const std::string& name = "a sound") {
        return json{{"provider", "freesound"}, {"id", id}, {"name", name}, {"preview", service.url("/" + std::to_string(id))}};
    }

    bool settle(int timeoutMs = 10000) {
        return pumpUntil([&] { return processor->loadingKeys.empty(); }, timeoutMs);
    }

    json params(const std::string& key) { return blockOfKey(*processor, key).value("params", json::object()); }
    json refs() { return processor->patchDoc.value("refs", json::object()); }

    // The sample view the engine block of a main-world key holds.
    const SampleBuffer& viewOf(const std::string& key) {
        const Engine& engine = *processor->mainEngine();
        return engine.blocks[static_cast<std::size_t>(engine.slotOf(idOfKey(*processor, key)))].sample;
    }

    SoundService service;
    std::unique_ptr<plugin::QuillornProcessor> processor = makeProcessor();
    std::vector<json> reports;
};

// The editor as the page drives it, with no window and no web view: what it sends
// the page is kept in `sent`.
struct PageEditor {
    PageEditor(plugin::QuillornProcessor& processor, const std::string& dropFolder)
        : editor(processor, seams(dropFolder)) {}

    // Answers the last "ql_dropAt" as the page does, naming the block under the
    // drop point.
    void dropOnto(uint32_t blockId) {
        editor.dispatch("ql_dropTarget",
                        juce::JSON::parse(json{{"token", sent.back().second["token"]}, {"id", blockId}, {"stage", 0}}.dump()));
    }

    // What the page was told of the sample of `key`, in order.
    std::vector<json> sampleInfos(const std::string& key) const {
        std::vector<json> heard;
        for (const auto& [name, payload] : sent)
            if (name == "ql_sampleInfo" && payload["key"] == key) heard.push_back(payload);
        return heard;
    }

    std::vector<std::pair<std::string, json>> sent;
    plugin::QuillornEditor editor;

private:
    plugin::QuillornEditor::Seams seams(const std::string& dropFolder) {
        setenv("DISPLAY", "no-display:", 1); // no window: connect to no X server
        plugin::QuillornEditor::Seams given;
        given.webView = false;
        given.dropFolder = freshFolder(dropFolder);
        given.sent = [this](const std::string& name, const std::string& text) { sent.emplace_back(name, json::parse(text)); };
        return given;
    }
};

TEST_F(SampleRoad, ARestoreGivesEachSamplerItsSampleOrTheDefaultSound) {
    service.serve("/5", {.body = wavOf(4800, 48000.0)});
    const uint64_t edits = processor->hostEdits;
    restore(*processor,
            patchWith({block("a", "source.sample", 0), block("g", "source.granular", 10),
                       block("r", "source.recorder", 20), block("sg", "source.sample-gen", 30),
                       block("c", "fx.convolver", 40, {{"track", "freesound:5"}}),
                       block("old", "source.sample", 50, {{"track", "https://files.quillorn.example/x.mp3"}}),
                       block("t", "source.tone", 60)},
                      {{"freesound:5", sound(5)}}));
    ASSERT_TRUE(settle());

    // No track (and a track on the former file host): the type's built-in sound.
    const auto builtIn = plugin::defaultSound("source.sample");
    for (const std::string key : {"a", "old"}) {
        EXPECT_EQ(params(key)["track"], "freesound:223835") << key;
        EXPECT_EQ(params(key)["trackName"], "[SYNTH] AMBIENT KEY") << key;
        EXPECT_EQ(params(key)["permalink"], builtIn["url"]) << key;
        EXPECT_EQ(params(key)["endPosition"], 2.0) << key;
    }
    EXPECT_EQ(refs()["freesound:223835"], builtIn);
    EXPECT_EQ(params("g")["track"], "freesound:191167");
    EXPECT_EQ(params("g")["region"], 2.0);

    // Types without a built-in sound stay empty: neither loading nor missing.
    for (const std::string key : {"r", "sg"}) {
        EXPECT_EQ(processor->sampleInfo(key),
                  (json{{"id", idOfKey(*processor, key)}, {"key", key}, {"loading", false}, {"missing", false}}))
            << key;
    }

    // An impulse response asks for its first 120000 bytes only.
    bool ranged = false;
    for (const auto& request : service.requests())
        if (request.target == "/5") ranged = request.header("range") == std::vector<std::string>{"bytes=0-120000"};
    EXPECT_TRUE(ranged);

    // The engine blocks read the loaded data.
    const auto& sample = processor->loadedSamples.at("a");
    EXPECT_EQ(viewOf("a").left, sample->buffer.getReadPointer(0));
    EXPECT_EQ(viewOf("a").right, sample->buffer.getReadPointer(1));
    EXPECT_EQ(viewOf("a").frames, 88200u);
    EXPECT_EQ(viewOf("a").sampleRate, 44100.0);
    const Engine& engine = *processor->mainEngine();
    EXPECT_TRUE(engine.blocks[static_cast<std::size_t>(engine.slotOf(idOfKey(*processor, "c")))].ownKernel)
        << "the convolver built its impulse from the download";

    // A download the restore starts from a block's record is reported when it ends,
    // not when it starts.
    for (const auto& report : reports)
        if (report["key"] == "c") EXPECT_FALSE(report["loading"].get<bool>()) << report.dump();

    const json infos = processor->sampleInfos();
    std::vector<std::string> keys;
    for (const auto& info : infos) keys.push_back(info["key"]);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "g", "r", "sg", "c", "old"}));
    EXPECT_EQ(processor->hostEdits, edits) << "what a restore brings back is no edit for a host to save";
}

TEST_F(SampleRoad, SamplesThatCannotBeRestoredAreMarkedMissing) {
    service.serve("/404", {.status = 404, .body = "gone"});
    restore(*processor, patchWith({block("noRef", "source.sample", 0, {{"track", "freesound:1"}}),
                                   block("odd", "source.sample", 10, {{"track", "cloud:1"}}),
                                   block("gone", "source.sample", 20, {{"track", "file:gone.wav"}}),
                                   block("failed", "source.sample", 30, {{"track", "freesound:404"}})},
                                  {{"cloud:1", {{"provider", "cloud"}}},
                                   {"file:gone.wav", {{"provider", "file"}, {"name", "gone.wav"}, {"path", "/nowhere/gone.wav"}}},
                                   {"freesound:404", sound(404)}}));
    ASSERT_TRUE(settle());
    for (const std::string key : {"noRef", "odd", "gone", "failed"}) {
        EXPECT_TRUE(processor->missingKeys.count(key)) << key;
        EXPECT_EQ(processor->loadedSamples.count(key), 0u) << key;
    }
    // The loads the restore started are reported when they end: the failed download
    // with the loader's message, the file searched for in vain (the page may have
    // seen it loading) with none. The others wait for the page to ask.
    std::map<std::string, json> reported;
    for (const auto& report : reports) reported[report["key"]] = report;
    ASSERT_EQ(reports.size(), 2u);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_TRUE(reported["failed"]["missing"].get<bool>());
    EXPECT_EQ(reported["failed"]["error"], "refused by the sound service (HTTP 404)");
    EXPECT_TRUE(reported["gone"]["missing"].get<bool>());
    EXPECT_FALSE(reported["gone"]["loading"].get<bool>());
    EXPECT_FALSE(reported["gone"].contains("error")) << "nothing was loaded";
    EXPECT_FALSE(processor->sampleInfo("gone").contains("error"));
}

TEST_F(SampleRoad, ARestoredFileThatMovedIsFoundBesideItsOldPlace) {
    const auto folder = freshFolder("moved");
    const auto file = writeAudio(folder.getChildFile("deeper").getChildFile("loop.wav"), sine(1, 4410, 44100.0), 44100.0);
    restore(*processor, patchWith({block("s", "source.sample", 0,
                                         {{"track", "file:loop.wav"}, {"trackName", "LOOP"}, {"endPosition", 0.05}})},
                                  {{"file:loop.wav",
                                    {{"provider", "file"},
                                     {"name", "loop.wav"},
                                     {"path", folder.getChildFile("loop.wav").getFullPathName().toStdString()}}}}));
    ASSERT_TRUE(settle());
    ASSERT_EQ(processor->loadedSamples.count("s"), 1u);
    EXPECT_EQ(processor->loadedSamples.at("s")->info["path"], file.getFullPathName().toStdString());
    EXPECT_EQ(params("s")["user"], "Local file");
    EXPECT_EQ(params("s")["trackName"], "LOOP");
    EXPECT_EQ(params("s")["endPosition"], 0.05) << "a restored sample keeps its region";
    EXPECT_EQ(refs()["file:loop.wav"]["path"], file.getFullPathName().toStdString());
}

TEST_F(SampleRoad, OnlyTheLastStartedLoadOfAKeyIsInstalled) {
    service.serve("/11", {.body = wavOf(4800, 48000.0), .delayMs = 500});
    service.serve("/12", {.body = wavOf(9600, 48000.0)});
    restore(*processor, patchWith({block("s", "source.sample", 0, {{"track", "file:none.wav"}})}));
    ASSERT_TRUE(settle());
    reports.clear();

    processor->loadFreesoundKey("s", sound(11), json::object(), 0.0);
    processor->loadFreesoundKey("s", sound(12), json::object(), 0.0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(params("s")["track"], "freesound:12");
    // The slow answer arrives later and changes nothing.
    ASSERT_TRUE(pumpUntil([&] { return service.answered() >= 2; }));
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(params("s")["track"], "freesound:12");
    EXPECT_EQ(processor->loadedSamples.at("s")->id, "freesound:12");
    EXPECT_FALSE(refs().contains("freesound:11"));

    // Two starts, one installation: three reports, the last one loaded.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(reports[0]["loading"].get<bool>());
    EXPECT_TRUE(reports[1]["loading"].get<bool>());
    EXPECT_FALSE(reports[2]["loading"].get<bool>());
    EXPECT_EQ(reports[2]["track"], "freesound:12");
}

TEST_F(SampleRoad, PositionsStartOverForAFreshSampleOnly) {
    const auto folder = freshFolder("positions");
    const auto twoSeconds = writeAudio(folder.getChildFile("two.wav"), sine(2, 96000, 48000.0), 48000.0);
    service.serve("/21", {.body = wavOf(48000, 48000.0)});
    restore(*processor,
            patchWith({block("fresh", "source.sample", 0, {{"reverse", true}, {"endPosition", 0.5}}),
                       block("wasMissing", "source.sample", 10,
                             {{"track", "file:lost.wav"}, {"endPosition", 0.5}, {"reverse", true}}),
                       block("gen", "source.sample-gen", 20), block("rec", "source.recorder", 30),
                       block("keepsRegion", "source.granular", 40, {{"track", "freesound:21"}, {"region", 0.3}}),
                       block("noRegion", "source.granular", 50, {{"track", "freesound:21"}})},
                      {{"freesound:21", sound(21)}}));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(processor->missingKeys.count("wasMissing"));

    for (const std::string key : {"fresh", "wasMissing", "gen", "rec"}) processor->loadFileKey(key, twoSeconds);
    ASSERT_TRUE(settle());

    struct Case {
        std::string key;
        json start, end, loopStart, loopEnd, reverse;
    };
    const Case cases[] = {
        {"fresh", 0.0, 2.0, 1.0, 2.0, false},
        {"wasMissing", nullptr, 0.5, nullptr, nullptr, true}, // its region is kept
        {"gen", 0.0, 2.0, 0.0, 2.0, false},                   // generated sounds loop from the start
        {"rec", 0.0, 2.0, 1.0, 2.0, false},
    };
    for (const auto& c : cases) {
        const json p = params(c.key);
        EXPECT_EQ(p.value("startPosition", json()), c.start) << c.key;
        EXPECT_EQ(p.value("endPosition", json()), c.end) << c.key;
        EXPECT_EQ(p.value("loopStart", json()), c.loopStart) << c.key;
        EXPECT_EQ(p.value("loopEnd", json()), c.loopEnd) << c.key;
        EXPECT_EQ(p.value("reverse", json()), c.reverse) << c.key;
        EXPECT_EQ(p["track"], "file:two.wav") << c.key;
        EXPECT_EQ(p["user"], "Local file") << c.key;
        EXPECT_EQ(p["trackName"], "two.wav") << c.key;
        EXPECT_FALSE(processor->missingKeys.count(c.key)) << c.key;
    }
    EXPECT_EQ(params("keepsRegion")["region"], 0.3);
    EXPECT_EQ(params("noRegion")["region"], 0.5);

    // The engine took the new positions: the end of the fresh block's region.
    const Engine& engine = *processor->mainEngine();
    const auto endIndex = gen::findParam(gen::BlockType::SourceSample, "endPosition");
    renderBlocks(*processor, 2, 512);
    EXPECT_EQ(engine.blocks[static_cast<std::size_t>(engine.slotOf(idOfKey(*processor, "fresh")))]
                  .params[static_cast<std::size_t>(endIndex)],
              2.0);
}

TEST_F(SampleRoad, RefsKeepExactlyTheSamplesSomeBlockUses) {
    service.serve("/31", {.body = wavOf(480, 48000.0)});
    service.serve("/32", {.body = wavOf(480, 48000.0)});
    const auto file = writeAudio(freshFolder("refs").getChildFile("new.wav"), sine(1, 480, 48000.0), 48000.0);
    restore(*processor, patchWith({block("a", "source.sample", 0, {{"track", "freesound:31"}}),
                                   block("b", "source.sample", 10, {{"track", "freesound:31"}}),
                                   block("S", "source.stage", 20)},
                                  {{"freesound:31", sound(31)}, {"freesound:32", sound(32)}, {"unused:1", json::object()}},
                                  json::array({{{"block", "S"},
                                                {"blocks", json::array({block("in", "source.sample", 0,
                                                                              {{"track", "freesound:32"}})})}}})));
    ASSERT_TRUE(settle());
    processor->loadFileKey("a", file);
    ASSERT_TRUE(settle());

    std::vector<std::string> ids;
    const json kept = refs();
    for (const auto& [id, ref] : kept.items()) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"file:new.wav", "freesound:31", "freesound:32"}))
        << "an id used only inside a stage's inner patch stays";
}

TEST_F(SampleRoad, SampleInformationDescribesAKeysState) {
    EXPECT_EQ(processor->sampleInfo("nope"), (json{{"id", 0}, {"key", "nope"}, {"loading", false}, {"missing", false}}));

    service.serve("/41", {.body = wavOf(4000, 8000.0)});
    restore(*processor, patchWith({block("S", "source.stage", 0)}, {{"freesound:41", sound(41, "inner")}},
                                  json::array({{{"block", "S"},
                                                {"blocks", json::array({block("in", "source.sample", 0,
                                                                              {{"track", "freesound:41"},
                                                                               {"trackName", "INNER"},
                                                                               {"gain", 0.5}})})}}})));
    ASSERT_TRUE(settle());
    const json info = processor->sampleInfo("S/in");
    EXPECT_EQ(info["key"], "S/in");
    EXPECT_EQ(info["stage"], idOfKey(*processor, "S"));
    EXPECT_GT(info["id"].get<uint32_t>(), 0u);
    EXPECT_EQ(info["track"], "freesound:41");
    EXPECT_EQ(info["duration"], 0.5);
    EXPECT_EQ(info["sampleRate"], 8000.0);
    EXPECT_EQ(info["preview"].size(), 4000u);
    EXPECT_EQ(info["ref"], sound(41, "inner"));
    EXPECT_EQ(info["params"]["trackName"], "INNER");
    EXPECT_FALSE(info["params"].contains("gain")) << "only the sample's own parameters";
    EXPECT_EQ(info["params"]["endPosition"], 0.5);
}

TEST_F(SampleRoad, ARestoredInnerBlockSharesASampleAlreadyLoaded) {
    service.serve("/51", {.body = wavOf(4800, 48000.0)});
    restore(*processor, patchWith({block("a", "source.sample", 0, {{"track", "freesound:51"}}), block("S", "source.stage", 20)},
                                  {{"freesound:51", sound(51)}}));
    ASSERT_TRUE(settle());
    const auto before = service.requests().size();

    processor->setMacros(json::array(
        {{{"block", "S"}, {"blocks", json::array({block("in", "source.sample", 0, {{"track", "freesound:51"}})})}}}));
    EXPECT_TRUE(processor->loadingKeys.empty());
    ASSERT_EQ(processor->loadedSamples.count("S/in"), 1u);
    EXPECT_EQ(processor->loadedSamples.at("S/in"), processor->loadedSamples.at("a"));
    EXPECT_EQ(service.requests().size(), before);
}

// A sound record and display texts from the page are written as a restored
// document holds them: texts only where texts belong, a record cleaned by the
// patch library's rule. The saved state then restores whole.
TEST_F(SampleRoad, WhatThePageSaysOfASoundIsStoredAsItRestores) {
    service.serve("/71", {.body = wavOf(480, 48000.0)});
    restore(*processor, patchWith({block("s", "source.sample", 0, {{"track", "file:none.wav"}})}));
    ASSERT_TRUE(settle());
    json record = sound(71);
    record["id"] = "71";        // not a number
    record["name"] = json::array({"a"}); // not text
    record["extra"] = {{"kept", true}};
    const json display{{"trackName", "A SOUND"}, {"user", json{{"name", "x"}}}, {"permalink", 7}};
    processor->loadFreesoundKey("s", record, display, 0.0);
    ASSERT_TRUE(settle());

    const json p = params("s");
    EXPECT_EQ(p.value("trackName", json()), "A SOUND");
    EXPECT_FALSE(p.contains("user"));
    EXPECT_FALSE(p.contains("permalink"));
    const json stored = refs().value(p.value("track", std::string()), json());
    EXPECT_FALSE(stored.contains("id"));
    EXPECT_FALSE(stored.contains("name"));
    EXPECT_EQ(stored["extra"], json({{"kept", true}}));

    const std::string state = savedText(*processor);
    auto fresh = makeProcessor();
    restoreText(*fresh, state);
    EXPECT_EQ(savedText(*fresh), state);
}

TEST_F(SampleRoad, TheSecondsOfASoundBecomeAByteRange) {
    service.serve("/61", {.body = wavOf(480, 48000.0)});
    restore(*processor, patchWith({block("s", "source.sample", 0, {{"track", "file:none.wav"}}),
                                   block("c", "fx.convolver", 10, {{"track", "file:none.wav"}})}));
    ASSERT_TRUE(settle());
    struct Case {
        std::string key;
        double seconds;
        std::vector<std::string> range;
    };
    const Case cases[] = {
        {"c", 2.5, {"bytes=0-120000"}},
        {"s", 10.0, {"bytes=0-420000"}},
        {"s", 0.0, {}},
        {"c", 0.0, {"bytes=0-120000"}},
        {"s", -3.0, {}},
        {"s", std::nan(""), {}},
        {"s", 1e300, {"bytes=0-28820000"}}, // at most 720 seconds
    };
    for (const auto& c : cases) {
        const auto count = service.requests().size();
        processor->loadFreesoundKey(c.key, sound(61), json::object(), c.seconds);
        ASSERT_TRUE(service.waitForRequests(count + 1)) << c.seconds;
        EXPECT_EQ(service.requests().back().header("range"), c.range) << c.key << " " << c.seconds;
        ASSERT_TRUE(settle());
    }
}

TEST_F(SampleRoad, LoadsForNoBlockOrWithoutAnAddressDoNothing) {
    restore(*processor, patchWith({block("s", "source.sample", 0, {{"track", "file:none.wav"}})}));
    ASSERT_TRUE(settle());
    reports.clear();
    processor->loadFreesoundKey("nobody", sound(1), json::object(), 0.0);
    processor->loadFreesoundKey("s", json{{"preview", 5}}, json::object(), 0.0);
    processor->loadFreesoundKey("s", json::array(), json::object(), 0.0);
    processor->loadFile(999, juce::File("/x.wav"), 0);
    processor->pickFile(999, 0);
    EXPECT_TRUE(processor->loadingKeys.empty());
    EXPECT_TRUE(reports.empty());
}

TEST_F(SampleRoad, AFileThatFailsToLoadKeepsTheSampleBefore) {
    const auto folder = freshFolder("failing");
    const auto good = writeAudio(folder.getChildFile("good.wav"), sine(1, 480, 48000.0), 48000.0);
    const auto bad = writeBytes(folder.getChildFile("bad.wav"), "not audio");
    restore(*processor, patchWith({block("s", "source.sample", 0, {{"track", "file:none.wav"}})}));
    ASSERT_TRUE(settle());
    processor->loadFileKey("s", good);
    ASSERT_TRUE(settle());
    reports.clear();
    processor->loadFileKey("s", bad);
    ASSERT_TRUE(settle());
    EXPECT_EQ(params("s")["track"], "file:good.wav");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_FALSE(reports[1]["loading"].get<bool>());
    EXPECT_FALSE(reports[1]["missing"].get<bool>());
    EXPECT_EQ(reports[1]["track"], "file:good.wav");
    EXPECT_EQ(reports[1]["error"], plugin::SampleLoader::kNotAudio);
}

TEST_F(SampleRoad, AFailedLoadReachesThePageWithTheLoadersMessage) {
    const auto folder = freshFolder("failures");
    const auto good = writeAudio(folder.getChildFile("good.wav"), sine(1, 480, 48000.0), 48000.0);
    service.serve("/81", {.body = "<html>not a sound</html>"});
    restore(*processor, patchWith({block("s", "source.sample", 0, {{"track", "file:none.wav"}})}));
    ASSERT_TRUE(settle());

    struct Case {
        const char* name;
        std::function<void()> load;
        bool missing;
        const char* error;
    };
    const Case cases[] = {
        {"a text file", [&] { processor->loadFileKey("s", writeBytes(folder.getChildFile("notes.m4a"), "notes")); }, false,
         plugin::SampleLoader::kNotAudio},
        {"a FLAC header of 42 bytes claiming hours",
         [&] { processor->loadFileKey("s", writeBytes(folder.getChildFile("empty.flac"), flacHeaderOnly(0xfffffffffULL))); },
         false, plugin::SampleLoader::kNotAudio},
        {"a file that is not there", [&] { processor->loadFileKey("s", folder.getChildFile("nowhere.caf")); }, false,
         plugin::SampleLoader::kCannotRead},
        {"a download that is no sound", [&] { processor->loadFreesoundKey("s", sound(81), json::object(), 0.0); }, true,
         plugin::SampleLoader::kNotAudio},
        {"a download from a host that is not the sound service",
         [&] {
             processor->loadFreesoundKey("s", json{{"id", 82}, {"preview", "https://tracker.example.org/82.mp3"}},
                                         json::object(), 0.0);
         },
         true, plugin::SampleLoader::kNotAllowed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a good sample.
        processor->loadFileKey("s", good);
        ASSERT_TRUE(settle());
        reports.clear();
        c.load();
        ASSERT_TRUE(settle());
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_TRUE(reports[0]["loading"].get<bool>());
        EXPECT_FALSE(reports[0].contains("error")) << "a new load forgets the last failure";
        EXPECT_FALSE(reports[1]["loading"].get<bool>());
        EXPECT_EQ(reports[1]["missing"].get<bool>(), c.missing);
        EXPECT_EQ(reports[1]["error"], c.error);
        EXPECT_EQ(processor->sampleInfo("s")["error"], c.error);
    }
    processor->loadFileKey("s", good);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(processor->sampleInfo("s").contains("error")) << "an installed sample clears it";
    EXPECT_EQ(service.requests().size(), 1u) << "only the sound service's address was asked for";
}

TEST_F(SampleRoad, ADroppedM4aLoadsIntoTheBlockThePageNames) {
    restore(*processor, patchWith({block("s", "source.sample", 0, {{"track", "file:none.wav"}})}));
    ASSERT_TRUE(settle());

    // The editor as the page drives it: a file posted to the page server, the
    // page's answer naming the block under the drop point.
    PageEditor page(*processor, "drops");
    const std::string bytes = fileBytes(decoderFixture("signal-aac.m4a"));
    ASSERT_TRUE(dropFromPage(page.editor, "phone memo.m4a", 40, 30, bytes.data(), bytes.size()).kept);
    ASSERT_FALSE(page.sent.empty());
    EXPECT_EQ(page.sent.back().first, "ql_dropAt");
    page.dropOnto(idOfKey(*processor, "s"));
    ASSERT_TRUE(settle());

    EXPECT_EQ(params("s")["track"], "file:phone memo.m4a");
    EXPECT_EQ(params("s")["endPosition"], 0.25);
    const auto& sample = *processor->loadedSamples.at("s");
    EXPECT_EQ(sample.sampleRate, 44100.0);
    EXPECT_EQ(sample.buffer.getNumChannels(), 2);
    EXPECT_EQ(viewOf("s").frames, static_cast<uint32_t>(kSignalFrames));
    // The page heard of it.
    const auto heard = page.sampleInfos("s");
    ASSERT_FALSE(heard.empty());
    const json& last = heard.back();
    EXPECT_EQ(last["track"], "file:phone memo.m4a");
    EXPECT_EQ(last["duration"], 0.25);
    EXPECT_FALSE(last["loading"].get<bool>());
    EXPECT_FALSE(last.contains("error"));
}

TEST_F(SampleRoad, APickedFileIsLoadedAndALoadedFileCanBeShown) {
    const auto file = writeAudio(freshFolder("picked").getChildFile("picked.wav"), sine(1, 480, 48000.0), 48000.0);
    service.serve("/71", {.body = wavOf(480, 48000.0)});
    restore(*processor, patchWith({block("f", "source.sample", 0, {{"track", "file:none.wav"}}),
                                   block("d", "source.sample", 10, {{"track", "freesound:71"}})},
                                  {{"freesound:71", sound(71)}}));
    ASSERT_TRUE(settle());

    int asked = 0;
    juce::File answer;
    processor->chooseSampleFile = [&](std::function<void(const juce::File&)> chosen) {
        ++asked;
        if (answer != juce::File()) chosen(answer);
    };
    const uint32_t f = idOfKey(*processor, "f");
    processor->pickFile(f, 0); // cancelled
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(processor->loadingKeys.empty());
    answer = file;
    const uint64_t edits = processor->hostEdits;
    processor->pickFile(f, 0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(params("f")["track"], "file:picked.wav");
    EXPECT_GT(processor->hostEdits, edits) << "a chosen sample is an edit the host saves";

    std::vector<juce::File> shown;
    processor->revealFile = [&](const juce::File& shownFile) {
        shown.push_back(shownFile);
        return true;
    };
    processor->revealSample(f, 0);
    processor->revealSample(idOfKey(*processor, "d"), 0); // a service sound has no file
    processor->revealSample(12345, 0);
    EXPECT_EQ(shown, std::vector<juce::File>{file});
}

TEST_F(SampleRoad, ASamplerAddedOnThePageStartsWithTheBuiltInSound) {
    restore(*processor, patchWith(json::array()));
    processor->applyUiCommands(json::array(
        {{{"type", 0}, {"id", 7}, {"blockType", static_cast<int>(gen::BlockType::SourceGranular)}, {"key", "new"}}}));
    EXPECT_TRUE(processor->loadingKeys.count("new"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(params("new")["track"], "freesound:191167");
    EXPECT_EQ(params("new")["trackName"], "PIANO DRONE");
    EXPECT_EQ(viewOf("new").frames, 176400u);
}

// A load for a stage's inner block that ends after the page removed the stage: the
// stage's world still renders its sample until the removal is applied, so the
// sample it replaces must outlive that world.
TEST_F(SampleRoad, ASampleOfARemovedStageLivesAsLongAsItsWorld) {
    service.serve("/81", {.body = wavOf(48000, 48000.0)});
    service.serve("/82", {.body = wavOf(24000, 48000.0), .delayMs = 200});
    restore(*processor,
            patchWith({block("S", "source.stage", 0), block("p", "power.power", 3)}, {{"freesound:81", sound(81)}},
                      json::array({{{"block", "S"},
                                    {"blocks", json::array({block("in", "source.sample", 0, {{"track", "freesound:81"}}),
                                                            block("pw", "power.power", 2)})}}})));
    ASSERT_TRUE(settle());
    const Engine* stageWorld = processor->stageWorlds.find(idOfKey(*processor, "S"));
    ASSERT_NE(stageWorld, nullptr);
    ASSERT_EQ(processor->attachedSamples.at("S/in").engine, stageWorld);
    renderBlocks(*processor, 8, 512);
    Engine::Playhead heads[4];
    ASSERT_EQ(stageWorld->playheads(heads, 4), 1) << "the stage world plays the sample";

    std::weak_ptr<const plugin::LoadedSample> first = processor->loadedSamples.at("S/in");
    processor->loadFreesoundKey("S/in", sound(82), json::object(), 0.0);
    processor->applyUiCommands(json::array({{{"type", 1}, {"id", idOfKey(*processor, "S")}}})); // RemoveBlock
    ASSERT_TRUE(settle());
    EXPECT_EQ(processor->loadedSamples.at("S/in")->id, "freesound:82");
    EXPECT_FALSE(first.expired()) << "the retired world still reads it";

    // The main engine applies the removal at its next tick; the world renders until
    // then, and is freed when the next stage world is made.
    renderBlocks(*processor, 4, 512);
    EXPECT_FALSE(first.expired());
    restore(*processor, saved(*processor));
    EXPECT_TRUE(first.expired());
}

// ---- Paths that name no regular file ------------------------------------------------

json fileRef(const juce::File& file) {
    return json{{"provider", "file"}, {"name", file.getFileName().toStdString()}, {"path", file.getFullPathName().toStdString()}};
}

// A sample path naming a FIFO, a device, a folder or a link to one of them, by
// every road a path comes: a restored state, an opened or placed patch, a file
// dropped on the editor, the file chooser. None is read (reading would hang a
// loader thread for ever); the block says why, and the loader stays free.
TEST_F(SampleRoad, APathNamingNoRegularFileIsNeverReadAndTheBlockSaysWhy) {
    const auto folder = freshFolder("hostile");
    const auto fifo = folder.getChildFile("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto toTerminal = folder.getChildFile("terminal.wav");
    ASSERT_TRUE(juce::File("/dev/ptmx").createSymbolicLink(toTerminal, true));
    const auto toFifo = folder.getChildFile("to pipe.wav");
    ASSERT_TRUE(fifo.createSymbolicLink(toFifo, true));
    const auto dir = folder.getChildFile("folder.wav");
    ASSERT_TRUE(dir.createDirectory());
    const struct {
        const char* name;
        juce::File file;
        const char* reason;
    } paths[] = {
        {"a FIFO", fifo, "not a sample file (a pipe)"},
        {"a link to a FIFO", toFifo, "not a sample file (a pipe)"},
        {"a link to a device", toTerminal, "not a sample file (a device)"},
        {"a folder", dir, "not a sample file (a folder)"},
        // Last: a record naming it makes the search for the moved file look through
        // /dev and / (at most 10000 entries each).
        {"a device", juce::File("/dev/ptmx"), "not a sample file (a device)"},
    };

    PageEditor page(*processor, "hostile-drops");
    const auto start = std::chrono::steady_clock::now();
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        const json patch = patchWith({block("s", "source.sample", 0, {{"track", "file:x.wav"}})}, {{"file:x.wav", fileRef(path.file)}});
        // A document with the path: as restored, opened and placed. The block is
        // not missing (something is there, it is no sample), and says what is there.
        const std::function<void()> documentRoads[] = {
            [&] { restore(*processor, patch); },
            [&] { processor->applyPatch(patch, true); },
            [&] {
                processor->applyPatch(patchWith(json::array()), true);
                processor->applyPatch(patch, false);
            },
        };
        const bool device = path.file == juce::File("/dev/ptmx");
        for (std::size_t road = 0; road < (device ? 1u : 3u); ++road) {
            SCOPED_TRACE(road == 0 ? "restored" : road == 1 ? "opened" : "placed");
            documentRoads[road]();
            ASSERT_TRUE(settle());
            const json info = processor->sampleInfo("s");
            EXPECT_FALSE(info["missing"].get<bool>()) << info.dump();
            EXPECT_EQ(info.value("error", ""), path.reason) << info.dump();
        }

        // A file the user gives: dropped on the editor, or chosen. The load fails
        // with the reason; the block keeps what it had.
        restore(*processor, patchWith({block("s", "source.sample", 0, {{"track", "file:none.wav"}})}));
        ASSERT_TRUE(settle());
        page.sent.clear();
        // (A drop offers only names with a sound's extension: not /dev/ptmx itself.)
        if (!device) {
            page.editor.filesDropped(juce::StringArray(path.file.getFullPathName()), 10, 10);
            ASSERT_FALSE(page.sent.empty());
            ASSERT_EQ(page.sent.back().first, "ql_dropAt");
            page.dropOnto(idOfKey(*processor, "s"));
            ASSERT_TRUE(settle());
        }
        processor->chooseSampleFile = [&](std::function<void(const juce::File&)> chosen) { chosen(path.file); };
        processor->pickFile(idOfKey(*processor, "s"), 0);
        ASSERT_TRUE(settle());
        // What the page heard: a start and a failure with the reason, per road.
        const auto heard = page.sampleInfos("s");
        ASSERT_EQ(heard.size(), device ? 2u : 4u);
        for (std::size_t i = 1; i < heard.size(); i += 2) {
            EXPECT_FALSE(heard[i]["loading"].get<bool>()) << heard[i].dump();
            EXPECT_EQ(heard[i].value("error", ""), path.reason) << heard[i].dump();
        }
    }

    // Nothing waited for a writer or a terminal, and the loader's threads are free.
    const auto good = writeAudio(folder.getChildFile("good.wav"), sine(1, 480, 48000.0), 48000.0);
    processor->loadFileKey("s", good);
    ASSERT_TRUE(settle());
    EXPECT_EQ(params("s")["track"], "file:good.wav");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
}

// ---- Choices, undo and redo -----------------------------------------------------------

// What the page was last told of a key.
json lastReport(const std::vector<json>& reports, const std::string& key) {
    for (auto it = reports.rbegin(); it != reports.rend(); ++it)
        if ((*it)["key"] == key) return *it;
    return json();
}

// A sample the user chooses is reported with what the block had before (the page
// keeps both as one undo step); a restore's sample is not. The page's undo, redo
// and clear ("ql_sampleSet") bring back exactly what the block had: the very
// sample, the region as it was, the record in "refs", the engine's view.
TEST_F(SampleRoad, ChoicesAreUndoneAndRedoneExactly) {
    const auto folder = freshFolder("choices");
    const auto pluck = writeAudio(folder.getChildFile("pluck.wav"), sine(2, 12000, 48000.0), 48000.0); // 0.25 s
    const auto drum = writeAudio(folder.getChildFile("drum.wav"), sine(2, 28800, 48000.0), 48000.0);   // 0.6 s
    const json pluckParams{{"track", "file:pluck.wav"}, {"trackName", "PLUCK"}, {"user", "Local file"},
                           {"startPosition", 0.05}, {"endPosition", 0.2}, {"loopStart", 0.1},
                           {"loopEnd", 0.2}, {"reverse", true}, {"volume", 0.5}};
    restore(*processor, patchWith({block("s", "source.sample", 0, pluckParams)}, {{"file:pluck.wav", fileRef(pluck)}}));
    ASSERT_TRUE(settle());
    ASSERT_EQ(viewOf("s").frames, 12000u);
    EXPECT_FALSE(lastReport(reports, "s").contains("chosen")) << "a restore is no choice";
    const auto pluckSample = processor->loadedSamples.at("s");
    const json pluckState = processor->sampleState("s");
    json pluckSampleParams = pluckParams;
    pluckSampleParams.erase("volume");
    pluckSampleParams["permalink"] = ""; // a local file has no page
    EXPECT_EQ(pluckState["params"], pluckSampleParams);
    EXPECT_EQ(pluckState["ref"], refs()["file:pluck.wav"]);

    // Chosen: reported with the state before; a fresh region over the new file.
    processor->loadFileKey("s", drum);
    ASSERT_TRUE(settle());
    const json chosen = lastReport(reports, "s");
    ASSERT_TRUE(chosen.contains("chosen")) << chosen.dump();
    EXPECT_EQ(chosen["chosen"], pluckState);
    EXPECT_EQ(chosen["params"]["track"], "file:drum.wav");
    EXPECT_EQ(chosen["params"]["endPosition"], 0.6);
    EXPECT_EQ(chosen["params"]["loopStart"], 0.3);
    EXPECT_EQ(chosen["params"]["reverse"], false);
    const auto drumSample = processor->loadedSamples.at("s");
    const json drumState = processor->sampleState("s");
    EXPECT_EQ(refs().count("file:pluck.wav"), 0u);

    const uint32_t id = idOfKey(*processor, "s");
    const auto set = [&](const json& state, bool byUser = false) {
        reports.clear();
        processor->setSample(id, 0, state["params"], state["ref"], byUser);
        EXPECT_TRUE(processor->loadingKeys.empty()) << "a sample held here comes back at once";
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().contains("chosen"), byUser) << reports.back().dump();
    };
    // Undo: the very sample of before, its region and record as they were.
    set(pluckState);
    EXPECT_EQ(processor->loadedSamples.at("s"), pluckSample);
    EXPECT_EQ(processor->sampleState("s"), pluckState);
    EXPECT_EQ(params("s")["volume"], 0.5) << "other parameters are not the sample's";
    EXPECT_EQ(viewOf("s").left, pluckSample->buffer.getReadPointer(0));
    EXPECT_EQ(lastReport(reports, "s")["params"], pluckSampleParams);
    renderBlocks(*processor, 2, 512);
    const gen::BlockInfo& row = gen::kBlocks[static_cast<std::size_t>(gen::BlockType::SourceSample)];
    std::size_t end = 0;
    while (end < row.paramCount && std::string_view(row.params[end].key) != "endPosition") ++end;
    const Engine& engine = *processor->mainEngine();
    EXPECT_EQ(engine.blocks[static_cast<std::size_t>(engine.slotOf(id))].params[end], 0.2)
        << "the engine plays the region given";
    // Redo, then the user's clear: nothing plays, the block says so, the record goes.
    set(drumState);
    EXPECT_EQ(processor->loadedSamples.at("s"), drumSample);
    set(json{{"params", json::object()}, {"ref", nullptr}}, true);
    EXPECT_EQ(lastReport(reports, "s")["chosen"], drumState);
    EXPECT_EQ(processor->loadedSamples.count("s"), 0u);
    EXPECT_EQ(viewOf("s").frames, 0u);
    EXPECT_FALSE(params("s").contains("track"));
    EXPECT_FALSE(params("s").contains("endPosition"));
    EXPECT_EQ(refs().count("file:drum.wav"), 0u);
    const json cleared = lastReport(reports, "s");
    EXPECT_FALSE(cleared["missing"].get<bool>());
    EXPECT_FALSE(cleared.contains("track"));
    // Undoing the clear brings the drum back.
    set(drumState);
    EXPECT_EQ(processor->loadedSamples.at("s"), drumSample);
    EXPECT_EQ(viewOf("s").frames, 28800u);

    // A sample no longer held here is loaded again from its record.
    processor->replacedSamples.clear();
    processor->setSample(id, 0, pluckState["params"], pluckState["ref"], false);
    EXPECT_TRUE(processor->loadingKeys.count("s"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(processor->sampleState("s"), pluckState);
    EXPECT_EQ(viewOf("s").frames, 12000u);

    // What the page sends is outside input: members of another type change nothing.
    PageEditor page(*processor, "sample-set");
    for (const char* bad : {R"({"id": "s", "params": {}})", R"({"id": 1, "params": []})", R"({"id": 1, "ref": 3})",
                            R"({"id": 1, "chosen": "yes"})"})
        page.editor.dispatch("ql_sampleSet", juce::JSON::parse(bad));
    EXPECT_EQ(processor->sampleState("s"), pluckState);
    page.editor.dispatch("ql_sampleSet", juce::JSON::parse(json{{"id", id}, {"params", drumState["params"]},
                                                                {"ref", drumState["ref"]}}.dump()));
    ASSERT_TRUE(settle());
    EXPECT_EQ(processor->sampleState("s"), drumState);
}

// A block type's built-in sound: when it cannot be downloaded the block says why,
// and when no download was tried (downloads off) it says nothing. A block that
// comes back by an undo takes the built-in sound it had, without a new download.
TEST_F(SampleRoad, TheBuiltInSoundSaysWhyItIsNotThereOnlyWhenItWasTried) {
    restore(*processor, patchWith(json::array()));
    const auto add = [&](uint32_t id, const std::string& key) {
        processor->applyUiCommands(json::array(
            {{{"type", 0}, {"id", id}, {"blockType", static_cast<int>(gen::BlockType::SourceSample)}, {"key", key}}}));
        return settle();
    };

    int closedPort = 0;
    {
        SoundService gone;
        closedPort = std::stoi(gone.url("").substr(17));
    }
    plugin::setDefaultSoundPreviewBase("http://127.0.0.1:" + std::to_string(closedPort));
    ASSERT_TRUE(add(1, "offline"));
    const json offline = processor->sampleInfo("offline");
    EXPECT_EQ(offline.value("error", ""),
              "the built-in sound could not be downloaded (offline: no connection to the sound service)");
    EXPECT_FALSE(offline.contains("chosen"));

    processor->sampleLoader.allowDownloads(false);
    reports.clear();
    ASSERT_TRUE(add(2, "quiet"));
    const json quiet = processor->sampleInfo("quiet");
    EXPECT_FALSE(quiet.contains("error")) << quiet.dump();
    EXPECT_FALSE(quiet["missing"].get<bool>());
    for (const auto& report : reports) EXPECT_FALSE(report.contains("error")) << report.dump();

    processor->sampleLoader.allowDownloads(true);
    plugin::setDefaultSoundPreviewBase(service.url(""));
    ASSERT_TRUE(add(3, "new"));
    EXPECT_EQ(params("new")["track"], "freesound:223835");
    EXPECT_FALSE(lastReport(reports, "new").contains("chosen")) << "a built-in sound is no choice";
    const auto builtIn = processor->loadedSamples.at("new");
    const auto asked = service.requests().size();

    // Undone and redone, as the page does: removed, then placed back as it was made.
    processor->applyUiCommands(json::array({{{"type", 1}, {"id", 3}}}));
    processor->applyPatch(patchWith({block("new", "source.sample", 0)}), false);
    EXPECT_EQ(processor->loadingKeys.count("new"), 0u);
    EXPECT_EQ(processor->loadedSamples.at("new"), builtIn);
    EXPECT_EQ(params("new")["track"], "freesound:223835");
    EXPECT_EQ(params("new")["trackName"], "[SYNTH] AMBIENT KEY");
    EXPECT_EQ(params("new")["endPosition"], 2.0);
    EXPECT_EQ(viewOf("new").frames, 88200u);
    EXPECT_EQ(service.requests().size(), asked) << "nothing was downloaded again";
}

// ---- Searching for moved files ----------------------------------------------------------

// A saved state whose 500 blocks and 64 stage blocks name files that are gone from
// / and /dev (each search looks through the whole of / or /dev, up to 10000
// entries, about half a second), and one block whose file moved into a folder
// below its old one.
json goneEverywhere(const juce::File& moved) {
    json blocks = json::array();
    json inner = json::array();
    json refs = json::object();
    const auto gone = [&](const std::string& key, int i) {
        const std::string name = "quillorn-gone-" + key + ".wav";
        refs["file:" + name] = json{{"provider", "file"}, {"name", name}, {"path", (i % 2 == 0 ? "/dev/" : "/") + name}};
        return json{{"track", "file:" + name}};
    };
    for (int i = 0; i < 500; ++i) {
        const std::string key = "s" + std::to_string(i);
        blocks.push_back(block(key, "source.sample", 4.0 * i, gone(key, i)));
    }
    for (int i = 0; i < 64; ++i) {
        const std::string key = "i" + std::to_string(i);
        inner.push_back(block(key, "source.granular", 4.0 * i, gone(key, i)));
    }
    blocks.push_back(block("S", "source.stage", -10));
    blocks.push_back(block("moved", "source.sample", -20, {{"track", "file:loop.wav"}}));
    refs["file:loop.wav"] = {{"provider", "file"},
                             {"name", "loop.wav"},
                             {"path", moved.getParentDirectory().getParentDirectory().getChildFile("loop.wav").getFullPathName().toStdString()}};
    return patchWith(blocks, refs, json::array({{{"block", "S"}, {"blocks", inner}}}));
}

std::vector<std::string> goneKeys() {
    std::vector<std::string> keys;
    for (int i = 0; i < 500; ++i) keys.push_back("s" + std::to_string(i));
    for (int i = 0; i < 64; ++i) keys.push_back("S/i" + std::to_string(i));
    return keys;
}

// The searches run on the loader's threads: the restore returns at once, each block
// loading until its search ends, the message thread free meanwhile; the searches of
// one restore walk / and /dev once for all, so the whole patch is settled in about
// the time of one search, not of 564; the moved file is still found.
TEST_F(SampleRoad, ARestoreSearchingForManyMovedFilesReturnsAtOnce) {
    const auto moved = writeAudio(freshFolder("moved-many").getChildFile("kit").getChildFile("loop.wav"),
                                  sine(1, 4800, 48000.0), 48000.0);
    json patch = goneEverywhere(moved);
    const std::string state = patch.dump();
    // What restoring these blocks costs when nothing is looked for (no records).
    patch.erase("refs");
    const auto plain = std::chrono::steady_clock::now();
    restoreText(*processor, patch.dump());
    const double rebuilding = std::chrono::duration<double>(std::chrono::steady_clock::now() - plain).count();

    const auto start = std::chrono::steady_clock::now();
    restoreText(*processor, state);
    const double restoring = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(restoring, 1.5 * rebuilding + 0.25)
        << "setStateInformation took " << restoring << " s, " << rebuilding << " s without the records";
    for (const auto& key : goneKeys()) {
        const json info = processor->sampleInfo(key);
        EXPECT_TRUE(info["loading"].get<bool>()) << info.dump();
        EXPECT_FALSE(info["missing"].get<bool>()) << info.dump();
    }
    EXPECT_TRUE(processor->loadingKeys.count("moved"));

    // A message posted now is handled at once.
    const auto posted = std::chrono::steady_clock::now();
    double waited = -1.0;
    juce::MessageManager::callAsync(
        [&] { waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - posted).count(); });
    ASSERT_TRUE(pumpUntil([&] { return waited >= 0.0; }, 5000));
    EXPECT_LT(waited, 0.25);

    ASSERT_TRUE(settle(60000));
    const double settling = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(settling, 20.0) << "one search after another would take minutes";
    for (const auto& key : goneKeys()) {
        const json info = processor->sampleInfo(key);
        EXPECT_TRUE(info["missing"].get<bool>()) << info.dump();
        EXPECT_FALSE(info.contains("error")) << info.dump();
    }
    ASSERT_EQ(processor->loadedSamples.count("moved"), 1u);
    EXPECT_EQ(processor->loadedSamples.at("moved")->info["path"], moved.getFullPathName().toStdString());
    EXPECT_EQ(viewOf("moved").frames, 4800u);
    // Every block that ended was reported: the page may have seen it loading.
    std::set<std::string> reported;
    for (const auto& report : reports)
        if (!report["loading"].get<bool>()) reported.insert(report["key"].get<std::string>());
    EXPECT_EQ(reported.size(), goneKeys().size() + 1);
}

// A state restored again while the searches of the first restore run (hosts often
// restore twice): the first searches end, and every block ends as the second
// restore finds it.
TEST_F(SampleRoad, ARestoreTakesOverTheSearchesOfTheOneBefore) {
    const auto moved = writeAudio(freshFolder("moved-twice").getChildFile("kit").getChildFile("loop.wav"),
                                  sine(1, 4800, 48000.0), 48000.0);
    const std::string state = goneEverywhere(moved).dump();
    restoreText(*processor, state);
    restoreText(*processor, state);
    ASSERT_TRUE(settle(60000));
    for (const auto& key : goneKeys()) {
        const json info = processor->sampleInfo(key);
        EXPECT_TRUE(info["missing"].get<bool>()) << info.dump();
        EXPECT_FALSE(info.contains("error")) << info.dump();
    }
    ASSERT_EQ(processor->loadedSamples.count("moved"), 1u);
    EXPECT_EQ(processor->loadedSamples.at("moved")->info["path"], moved.getFullPathName().toStdString());
    // Only the second restore's ends were reported.
    EXPECT_EQ(reports.size(), goneKeys().size() + 1);
}

// A processor restored from that state goes at once while its searches run: the
// searches look at the loader's stop flag at every entry.
TEST_F(SampleRoad, AProcessorSearchingForMovedFilesIsDestroyedAtOnce) {
    using namespace std::chrono_literals;
    KeptLog log;
    const std::string state = goneEverywhere(freshFolder("moved-teardown").getChildFile("kit/loop.wav")).dump();
    for (const auto wait : {0ms, 20ms, 100ms}) {
        SCOPED_TRACE(wait.count());
        processor = makeProcessor();
        processor->onSampleInfo = [this](const json& info) { reports.push_back(info); };
        processor->prepareToPlay(48000.0, 512);
        restoreText(*processor, state);
        std::this_thread::sleep_for(wait);
        ASSERT_FALSE(processor->loadingKeys.empty());

        reports.clear();
        const auto start = std::chrono::steady_clock::now();
        processor.reset();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.25);
        pumpUntil([] { return false; }, 100);
        EXPECT_TRUE(reports.empty());
    }
    EXPECT_EQ(log.all().find("killing thread"), std::string::npos) << log.all();
}

// ---- Teardown with loads in flight ---------------------------------------------------

// A processor destroyed while its loads read a source that hardly gives anything (as
// a FIFO or a terminal would, were they read), while their readers read a file that
// never answers (a hung mount), and while they decode ten minutes of audio: its
// state is saved as usual meanwhile, and it is gone at once, its readers killed, no
// thread killed, nothing reported afterwards, and nothing of it held.
TEST_F(SampleRoad, AProcessorWithLoadsInFlightIsDestroyedAtOnce) {
    using namespace std::chrono_literals;
    const auto folder = freshFolder("teardown");
    const auto stuck = writeAudio(folder.getChildFile("stuck.wav"), sine(2, 48000, 48000.0), 48000.0);
    const auto busy = writeSilentFlac(folder.getChildFile("ten minutes.flac"), 600.0, 48000.0, 2);
    const std::string stuckBytes = fileBytes(stuck.getFullPathName().toStdString());
    auto counts = std::make_shared<SlowSource::Counts>();
    int hung[2];
    ASSERT_EQ(::pipe(hung), 0);
    KeptLog log;
    const int64_t used = plugin::samplestore::bytesInUse();

    enum class Load { Stuck, Hung, Busy };
    for (const Load kind : {Load::Stuck, Load::Hung, Load::Busy}) {
        SCOPED_TRACE(kind == Load::Stuck ? "stuck" : kind == Load::Hung ? "hung" : "busy");
        processor = makeProcessor();
        processor->onSampleInfo = [this](const json& info) { reports.push_back(info); };
        processor->prepareToPlay(48000.0, 512);
        if (kind == Load::Stuck)
            processor->sampleLoader.setFileOpener([&](const juce::File&, std::string&, std::string&) {
                return std::make_unique<SlowSource>(stuckBytes, 50ms, 4, counts);
            });
        if (kind == Load::Hung)
            processor->sampleLoader.setFileOpener([&](const juce::File&, std::string&, std::string&) {
                return std::make_unique<reader::DescriptorSource>(hung[0], -1, false);
            });
        const auto file = kind == Load::Busy ? busy : stuck;
        restore(*processor, patchWith({block("a", "source.sample", 0, {{"track", "file:a"}}),
                                       block("b", "source.sample", 10, {{"track", "file:a"}})},
                                      {{"file:a", fileRef(file)}}));
        // Both loads under way: reading, or with their readers.
        const auto begun = std::chrono::steady_clock::now();
        const auto underWay = [&] {
            return kind == Load::Stuck ? counts->reads >= 4 : reader::runningReaders().size() == 2;
        };
        while (!underWay() && std::chrono::steady_clock::now() - begun < 30s) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(underWay());
        ASSERT_EQ(processor->loadingKeys.size(), 2u);
        const auto readers = reader::runningReaders();
        const json state = saved(*processor);
        EXPECT_EQ(state["blocks"].size(), 2u);
        EXPECT_EQ(state["refs"]["file:a"]["path"], file.getFullPathName().toStdString());

        reports.clear();
        const auto start = std::chrono::steady_clock::now();
        processor.reset();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
        pumpUntil([] { return false; }, 200);
        EXPECT_TRUE(reports.empty());
        EXPECT_EQ(plugin::samplestore::bytesInUse(), used);
        EXPECT_TRUE(reader::runningReaders().empty());
        for (const pid_t pid : readers) EXPECT_NE(::kill(pid, 0), 0) << "reader " << pid << " is gone";
    }
    EXPECT_EQ(log.all().find("killing thread"), std::string::npos) << log.all();
    ::close(hung[0]);
    ::close(hung[1]);
}

// Eight blocks on eight files of ten minutes each (230 MB each decoded, 1.8 GB in
// all) load together within the sample budget: each sample counts once, at its size.
TEST_F(SampleRoad, EightTenMinuteSamplesLoadTogether) {
    const auto folder = freshFolder("eight");
    const int64_t used = plugin::samplestore::bytesInUse();
    json blocks = json::array(), refs = json::object();
    for (int i = 0; i < 8; ++i) {
        const std::string name = "ten " + std::to_string(i) + ".flac";
        const auto file = writeSilentFlac(folder.getChildFile(name), 600.0, 48000.0, 2);
        blocks.push_back(block("s" + std::to_string(i), "source.sample", 4.0 * i, {{"track", "file:" + name}}));
        refs["file:" + name] = fileRef(file);
    }
    restore(*processor, patchWith(blocks, refs));
    ASSERT_TRUE(settle(120000));
    for (int i = 0; i < 8; ++i) {
        const std::string key = "s" + std::to_string(i);
        SCOPED_TRACE(key);
        ASSERT_EQ(processor->loadedSamples.count(key), 1u) << processor->sampleInfo(key);
        EXPECT_EQ(processor->loadedSamples.at(key)->buffer.getNumSamples(), plugin::SampleLoader::kMaxFrames);
        EXPECT_FALSE(processor->sampleInfo(key).contains("error"));
    }
    EXPECT_EQ(plugin::samplestore::bytesInUse(), used + 8 * plugin::SampleAudio::bytesFor(2, plugin::SampleLoader::kMaxFrames));
    EXPECT_LE(plugin::samplestore::bytesInUse(), plugin::samplestore::kDefaultBudget);
}

// ---- One decoded copy per file ---------------------------------------------------------

// Sixteen blocks of one processor, and a second processor's block, on one file: one
// decoded copy, which every engine block reads, released once no block reads it.
TEST_F(SampleRoad, BlocksOnOneFileReadOneDecodedCopy) {
    const auto file = writeAudio(freshFolder("shared").getChildFile("pad.wav"), sine(2, 96000, 48000.0), 48000.0);
    const int held = plugin::samplestore::samplesHeld();
    const int64_t used = plugin::samplestore::bytesInUse();
    json blocks = json::array();
    for (int i = 0; i < 16; ++i) blocks.push_back(block("s" + std::to_string(i), "source.sample", 4.0 * i, {{"track", "file:pad.wav"}}));
    const json patch = patchWith(blocks, {{"file:pad.wav", fileRef(file)}});
    restore(*processor, patch);
    auto other = makeProcessor();
    other->prepareToPlay(48000.0, 512);
    restore(*other, patchWith({block("t", "source.sample", 0, {{"track", "file:pad.wav"}})}, {{"file:pad.wav", fileRef(file)}}));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(pumpUntil([&] { return other->loadingKeys.empty(); }));

    EXPECT_EQ(plugin::samplestore::samplesHeld(), held + 1);
    EXPECT_EQ(plugin::samplestore::bytesInUse(), used + plugin::SampleAudio::bytesFor(2, 96000));
    const auto& audio = processor->loadedSamples.at("s0")->audio;
    for (int i = 0; i < 16; ++i) {
        const std::string key = "s" + std::to_string(i);
        EXPECT_EQ(processor->loadedSamples.at(key)->audio, audio) << key;
        EXPECT_EQ(viewOf(key).left, audio->channel(0)) << key;
    }
    EXPECT_EQ(other->loadedSamples.at("t")->audio, audio);
    renderBlocks(*processor, 4, 512);
    renderBlocks(*other, 4, 512);

    // Gone when no block of either reads it.
    restore(*processor, patchWith(json::array()));
    EXPECT_EQ(plugin::samplestore::samplesHeld(), held + 1);
    other.reset();
    EXPECT_EQ(plugin::samplestore::samplesHeld(), held);
    EXPECT_EQ(plugin::samplestore::bytesInUse(), used);
}

// A sample that the budget cannot hold is refused, and the block says so; it is
// not missing (its file is there), and it loads when asked for again once it fits,
// or by itself once memory frees.
TEST_F(SampleRoad, ASampleBeyondTheBudgetIsRefusedAndLoadsOnceMemoryFrees) {
    const auto folder = freshFolder("budget");
    const auto held = writeAudio(folder.getChildFile("held.wav"), sine(2, 480000, 48000.0, 330.0), 48000.0);
    const auto large = writeAudio(folder.getChildFile("large.wav"), sine(2, 480000, 48000.0), 48000.0);
    const auto more = writeAudio(folder.getChildFile("more.wav"), sine(2, 480000, 48000.0, 550.0), 48000.0);
    const auto small = writeAudio(folder.getChildFile("small.wav"), sine(1, 4800, 48000.0), 48000.0);
    const int64_t ten = plugin::SampleAudio::bytesFor(2, 480000); // ten seconds of stereo
    struct Budget {
        explicit Budget(int64_t bytes) { plugin::samplestore::setBudget(bytes); }
        ~Budget() { plugin::samplestore::setBudget(plugin::samplestore::kDefaultBudget); }
    } budget(plugin::samplestore::bytesInUse() + ten + ten / 2);

    // Another instance holds ten seconds; ten more do not fit beside them.
    auto other = makeProcessor();
    other->prepareToPlay(48000.0, 512);
    restore(*other, patchWith({block("h", "source.sample", 0, {{"track", "file:held.wav"}})}, {{"file:held.wav", fileRef(held)}}));
    ASSERT_TRUE(pumpUntil([&] { return other->loadingKeys.empty(); }));
    ASSERT_EQ(other->loadedSamples.count("h"), 1u);
    restore(*processor, patchWith({block("small", "source.sample", 0, {{"track", "file:small.wav"}}),
                                   block("large", "source.sample", 10, {{"track", "file:large.wav"}})},
                                  {{"file:small.wav", fileRef(small)}, {"file:large.wav", fileRef(large)}}));
    ASSERT_TRUE(settle());
    EXPECT_EQ(params("small")["track"], "file:small.wav");
    const auto expectRefused = [&](const std::string& key) {
        const json info = processor->sampleInfo(key);
        EXPECT_FALSE(info["missing"].get<bool>()) << info;
        EXPECT_FALSE(info["loading"].get<bool>()) << info;
        EXPECT_EQ(info.value("error", ""), plugin::SampleLoader::kOverBudget) << info;
    };
    expectRefused("large");
    EXPECT_EQ(processor->loadedSamples.count("large"), 0u);
    EXPECT_EQ(params("large")["track"], "file:large.wav") << "the block keeps its sample's name";
    EXPECT_TRUE(refs().contains("file:large.wav"));

    // The other instance lets its sample go: the refused one loads by itself.
    reports.clear();
    other.reset();
    ASSERT_TRUE(pumpUntil([&] { return processor->loadedSamples.count("large") == 1 && processor->loadingKeys.empty(); }));
    json info = processor->sampleInfo("large");
    EXPECT_FALSE(info.contains("error"));
    EXPECT_FALSE(info["missing"].get<bool>());
    EXPECT_EQ(info["duration"], 10.0);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back()["key"], "large");

    // Refused again (the block keeps the sample it had), it loads when the user
    // asks for it again once it fits.
    plugin::samplestore::setBudget(plugin::samplestore::bytesInUse() + ten / 2);
    processor->loadFileKey("small", more);
    ASSERT_TRUE(settle());
    expectRefused("small");
    EXPECT_EQ(params("small")["track"], "file:small.wav");
    plugin::samplestore::setBudget(plugin::samplestore::bytesInUse() + ten + ten / 2);
    processor->loadFileKey("small", more);
    ASSERT_TRUE(settle());
    info = processor->sampleInfo("small");
    EXPECT_FALSE(info.contains("error"));
    EXPECT_EQ(params("small")["track"], "file:more.wav");
}

} // namespace
} // namespace quillorn::test
