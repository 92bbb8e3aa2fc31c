// The processor's samples: what each sampler block loads after a restore, a pick or
// a service sound; generations; the positions, "refs" and display texts written
// into the document; the sample information for the page; the lifetime of samples
// that engines read. Sounds come from a loopback sound service.
#include "PluginEditor.h"
#include "decoder/sample_files.h"
#include "plugin/support/audio_files.h"
#include "plugin/support/juce_test.h"
#include "plugin/support/page_drop.h"
#include "plugin/support/processor_harness.h"
#include "plugin/support/sound_service.h"

#include <gtest/gtest.h>

#include <cmath>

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

TEST_F(SampleRoad, ARestoreGivesEachSamplerItsSampleOrTheDefaultSound) {
    service.serve("/5", {.body = wavOf(4800, 48000.0)});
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
    // Only the failed download is reported, with the loader's message; the others
    // wait for the page to ask.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["key"], "failed");
    EXPECT_TRUE(reports[0]["missing"].get<bool>());
    EXPECT_EQ(reports[0]["error"], plugin::SampleLoader::kNotAudio);
    EXPECT_FALSE(processor->sampleInfo("gone").contains("error")) << "nothing was loaded";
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
         true, plugin::SampleLoader::kDownloadFailed},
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
    setenv("DISPLAY", "no-display:", 1); // no window: connect to no X server
    std::vector<std::pair<std::string, json>> sent;
    plugin::QuillornEditor::Seams seams;
    seams.webView = false;
    seams.dropFolder = freshFolder("drops");
    seams.sent = [&](const std::string& name, const std::string& text) { sent.emplace_back(name, json::parse(text)); };
    plugin::QuillornEditor editor(*processor, std::move(seams));

    const std::string bytes = fileBytes(decoderFixture("signal-aac.m4a"));
    ASSERT_TRUE(dropFromPage(editor, "phone memo.m4a", 40, 30, bytes.data(), bytes.size()).kept);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().first, "ql_dropAt");
    const int token = sent.back().second["token"];
    editor.dispatch("ql_dropTarget", juce::JSON::parse(json{{"token", token}, {"id", idOfKey(*processor, "s")}, {"stage", 0}}.dump()));
    ASSERT_TRUE(settle());

    EXPECT_EQ(params("s")["track"], "file:phone memo.m4a");
    EXPECT_EQ(params("s")["endPosition"], 0.25);
    const auto& sample = *processor->loadedSamples.at("s");
    EXPECT_EQ(sample.sampleRate, 44100.0);
    EXPECT_EQ(sample.buffer.getNumChannels(), 2);
    EXPECT_EQ(viewOf("s").frames, static_cast<uint32_t>(kSignalFrames));
    // The page heard of it.
    json last;
    for (const auto& [name, payload] : sent)
        if (name == "ql_sampleInfo" && payload["key"] == "s") last = payload;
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
    processor->pickFile(f, 0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(params("f")["track"], "file:picked.wav");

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

} // namespace
} // namespace quillorn::test
