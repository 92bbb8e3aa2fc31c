// The sample loader's downloads against a loopback sound service: the request,
// failures, the byte limits, the deadline, the address policy, and shutting down
// while downloads are stalled.
#include "Samples.h"

#include "plugin/support/audio_files.h"
#include "plugin/support/juce_test.h"
#include "plugin/support/kept_log.h"
#include "plugin/support/sample_results.h"
#include "plugin/support/sound_service.h"
#include "decoder/sample_files.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

using quillorn::plugin::SampleLoader;
using quillorn::test::KeptLog;
using quillorn::test::SampleResult;
using quillorn::test::SoundService;
using quillorn::test::pumpUntil;
using quillorn::test::recordInto;

std::string shortWav() {
    return quillorn::test::audioBytes("wav", quillorn::test::sine(1, 4800, 48000.0), 48000.0);
}

// An 8-bit mono WAV header announcing `frames` frames at 48 kHz, followed by
// `body` bytes of 0xC0 (+0.5).
std::string announcedWav(uint32_t frames, size_t body) {
    const auto le = [](uint32_t value, int bytes) {
        std::string text;
        for (int i = 0; i < bytes; ++i)
            text += static_cast<char>((value >> (8 * i)) & 0xff);
        return text;
    };
    std::string wav = "RIFF" + le(36 + frames, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(48000, 4) +
                      le(48000, 4) + le(1, 2) + le(8, 2) + "data" + le(frames, 4);
    wav.append(body, static_cast<char>(0xC0));
    return wav;
}

class SampleDownloads : public ::testing::Test {
protected:
    SampleDownloads() { loader.allowLoopbackHttp(true); }

    SampleResult fetch(const std::string& url, nlohmann::json info = {{"id", 7}}, int64_t maxBytes = 0) {
        auto result = std::make_shared<SampleResult>();
        loader.loadUrl(url, std::move(info), maxBytes, recordInto(result));
        EXPECT_TRUE(pumpUntil([&] { return result->calls > 0; }, 60000)) << url;
        return *result;
    }

    SoundService service;
    SampleLoader loader;
};

TEST_F(SampleDownloads, AByteLimitIsAskedForInARangeHeader) {
    service.serve("/sound.wav", {.body = shortWav()});
    const nlohmann::json info = {{"provider", "freesound"}, {"id", 223835}, {"name", "a sound"}};

    const auto ranged = fetch(service.url("/sound.wav"), info, 120000);
    ASSERT_NE(ranged.sample, nullptr) << ranged.error;
    const auto whole = fetch(service.url("/sound.wav"), info, 0);
    ASSERT_NE(whole.sample, nullptr) << whole.error;

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("range"), std::vector<std::string>{"bytes=0-120000"});
    EXPECT_TRUE(requests[1].header("range").empty());

    for (const auto& result : {ranged, whole}) {
        EXPECT_TRUE(result.onMessageThread);
        EXPECT_EQ(result.sample->id, "freesound:223835");
        EXPECT_EQ(result.sample->info, info);
        EXPECT_EQ(result.sample->buffer.getNumSamples(), 4800);
    }
}

TEST_F(SampleDownloads, TheSampleIdIsTheRecordsIdReadAsAnInteger) {
    service.serve("/s", {.body = shortWav()});
    const struct {
        nlohmann::json info;
        const char* id;
    } cases[] = {
        {{{"id", 42}}, "freesound:42"},       {{{"id", "abc"}}, "freesound:0"},
        {{{"name", "no id"}}, "freesound:0"}, {{{"id", 1e300}}, "freesound:0"},
        {{{"id", 12.0}}, "freesound:12"},     {nlohmann::json::array(), "freesound:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info.dump());
        const auto result = fetch(service.url("/s"), c.info);
        ASSERT_NE(result.sample, nullptr) << result.error;
        EXPECT_EQ(result.sample->id, c.id);
        EXPECT_EQ(result.sample->info, c.info);
    }
}

TEST_F(SampleDownloads, FailuresOfTheServerAreReported) {
    service.serve("/late", {.body = shortWav(), .delayMs = 500});
    service.serve("/error", {.status = 500});
    service.serve("/error-page", {.status = 503, .body = "<html>try again later</html>"});
    service.serve("/text", {.body = "{\"detail\": \"not audio\"}"});
    int closedPort = 0;
    {
        SoundService gone;
        closedPort = std::stoi(gone.url("").substr(17));
    }

    const struct {
        const char* name;
        std::string url;
        const char* error;
    } cases[] = {
        {"late answer", service.url("/late"), ""},
        // An error status says so, whatever page comes with it (none is decoded).
        {"error status, no body", service.url("/error"), "refused by the sound service (HTTP 500)"},
        {"error page", service.url("/error-page"), "refused by the sound service (HTTP 503)"},
        {"not found", service.url("/nothing"), "refused by the sound service (HTTP 404)"},
        {"not audio", service.url("/text"), SampleLoader::kNotAudio},
        {"nobody listening", "http://127.0.0.1:" + std::to_string(closedPort) + "/s", SampleLoader::kOffline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = fetch(c.url);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.sample != nullptr, std::string(c.error).empty());
        EXPECT_EQ(result.calls, 1);
    }
}

TEST_F(SampleDownloads, AServerIgnoringTheRangeGivesNoMoreThanTheLimit) {
    // One million frames announced and sent; only the first 120001 bytes may be read.
    service.serve("/big.wav", {.body = announcedWav(1000000, 1000000), .honourRange = false});
    const auto result = fetch(service.url("/big.wav"), {{"id", 1}}, 120000);
    ASSERT_NE(result.sample, nullptr) << result.error;
    const auto& buffer = result.sample->buffer;
    constexpr int kHeader = 44;
    const int read = 120001 - kHeader;
    // The sample ends with the bytes received, whatever the header announced.
    ASSERT_EQ(buffer.getNumSamples(), read);
    EXPECT_EQ(buffer.getSample(0, read - 1), 0.5f);
    EXPECT_EQ(buffer.findMinMax(0, 0, read), juce::Range<float>(0.5f, 0.5f));
}

TEST_F(SampleDownloads, AnEndlessBodyStopsAtTheLimitOrTheCap) {
    service.serve("/endless.wav", {.body = announcedWav(1000000, 1000), .honourRange = false, .endless = true});

    // With a byte limit the first limit + 1 bytes are decoded.
    const auto limited = fetch(service.url("/endless.wav"), {{"id", 2}}, 120000);
    ASSERT_NE(limited.sample, nullptr) << limited.error;

    // Without one the body is refused once it passes the cap (64 MiB; 1 MiB here,
    // which the sanitizer builds read in reasonable time).
    EXPECT_EQ(SampleLoader::kMaxDownloadBytes, 64 << 20);
    loader.setDownloadCap(1 << 20);
    const auto unlimited = fetch(service.url("/endless.wav"), {{"id", 2}}, 0);
    EXPECT_EQ(unlimited.sample, nullptr);
    EXPECT_EQ(unlimited.error, SampleLoader::kDownloadFailed);
    EXPECT_GT(service.bytesSent("/endless.wav"), 1 << 20);

    // A body of exactly the cap is taken.
    service.serve("/cap.wav", {.body = announcedWav(1 << 20, (1 << 20) - 44)});
    const auto atCap = fetch(service.url("/cap.wav"), {{"id", 3}}, 0);
    ASSERT_NE(atCap.sample, nullptr) << atCap.error;
    EXPECT_EQ(atCap.sample->buffer.getSample(0, (1 << 20) - 45), 0.5f);
}

TEST_F(SampleDownloads, ASlowEndlessBodyEndsAtTheDeadline) {
    service.serve("/trickle", {.body = announcedWav(1000000, 100), .endless = true, .bytesPerSecond = 4000});
    loader.setDownloadDeadline(600);
    const auto result = fetch(service.url("/trickle"));
    EXPECT_EQ(result.sample, nullptr);
    EXPECT_EQ(result.error, SampleLoader::kDownloadFailed);
    // The server saw the client go away.
    EXPECT_TRUE(pumpUntil([&] { return service.answered() == 1; }, 10000));
}

TEST_F(SampleDownloads, OnlySecureAddressesAreOpened) {
    // A valid audio file on disk, named by a file address, is not read.
    const auto onDisk = quillorn::test::writeBytes(quillorn::test::freshFolder("disk").getChildFile("x.wav"), shortWav());
    const auto fromDisk = fetch(juce::URL(onDisk).toString(false).toStdString());
    EXPECT_EQ(fromDisk.sample, nullptr);
    EXPECT_EQ(fromDisk.error, SampleLoader::kNotAllowed);

    // Loopback http is a test setting: off by default.
    service.serve("/s", {.body = shortWav()});
    SampleLoader plain;
    auto result = std::make_shared<SampleResult>();
    plain.loadUrl(service.url("/s"), {{"id", 1}}, 0, recordInto(result));
    ASSERT_TRUE(pumpUntil([&] { return result->calls > 0; }));
    EXPECT_EQ(result->error, SampleLoader::kNotAllowed);
    EXPECT_TRUE(service.requests().empty());
    // Downloads switched off try nothing, and say so.
    auto off = std::make_shared<SampleResult>();
    loader.allowDownloads(false);
    loader.loadUrl(service.url("/s"), {{"id", 1}}, 0, recordInto(off));
    ASSERT_TRUE(pumpUntil([&] { return off->calls > 0; }));
    EXPECT_EQ(off->error, SampleLoader::kDownloadsOff);
    EXPECT_TRUE(service.requests().empty());
    loader.allowDownloads(true);

    const struct {
        const char* url;
        bool plainLoader;
        bool loopbackLoader;
    } cases[] = {
        // The sound service's origins, and nothing that only looks like them.
        {"https://cdn.freesound.org/previews/223/223835-hq.mp3", true, true},
        {"HTTPS://CDN.Freesound.org/previews/1/1-hq.mp3", true, true},
        {"https://freesound.org/s/223835/", true, true},
        {"https://cdn.freesound.org", false, false},
        {"https://cdn.freesound.org.example.org/a.mp3", false, false},
        {"https://cdn.freesound.org@example.org/a.mp3", false, false},
        {"https://cdn.freesound.org:8443/a.mp3", false, false},
        {"https://cdn.freesound.org\\@example.org/a.mp3", false, false},
        {"https://example.org/cdn.freesound.org/a.mp3", false, false},
        {"http://cdn.freesound.org/a.mp3", false, false},
        // Any other host, secure or not: a patch naming it would learn who opens it.
        {"https://cdn.example.org/previews/1/1-hq.mp3", false, false},
        {"https://quillorn.example/a.mp3", false, false},
        {"https://", false, false},
        {"http://cdn.example.org/a.mp3", false, false},
        {"http://127.0.0.1:8080/a.mp3", false, true},
        {"http://127.0.0.1/a.mp3", false, true},
        {"http://127.0.0.1", false, true},
        {"http://127.0.0.1:8080@cdn.example.org/a.mp3", false, false},
        {"http://127.0.0.1.example.org/a.mp3", false, false},
        {"http://127.0.0.10/a.mp3", false, false},
        {"http://localhost/a.mp3", false, false},
        {"file:///etc/hostname", false, false},
        {"ftp://example.org/a.mp3", false, false},
        {"/etc/hostname", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(plain.mayDownload(c.url), c.plainLoader);
        EXPECT_EQ(loader.mayDownload(c.url), c.loopbackLoader);
    }
}

TEST(SampleDownloadHosts, AreTheSoundOriginsOfThePagesList) {
    // One list: the page's security policy and the loader both read hosts.json.
    const auto hosts = nlohmann::json::parse(quillorn::test::fileBytes(QUILLORN_PAGE_HOSTS));
    const auto listed = hosts.at("sounds").get<std::vector<std::string>>();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(SampleLoader::soundHosts(), listed);
    SampleLoader loader;
    for (const auto& origin : listed)
        EXPECT_TRUE(loader.mayDownload(origin + "/previews/1/1-hq.mp3")) << origin;
    // The program's own service is for the page, not for sounds.
    EXPECT_FALSE(loader.mayDownload(hosts.at("service").get<std::string>() + "/a.mp3"));
    // The built-in sounds come from the list.
    for (const char* type : {"source.sample", "source.granular"})
        EXPECT_TRUE(loader.mayDownload(quillorn::plugin::defaultSound(type)["preview"])) << type;
}

TEST_F(SampleDownloads, ShuttingDownCancelsStalledDownloadsAndCallsNothing) {
    service.serve("/silent", {.silent = true});
    service.serve("/endless", {.body = announcedWav(1000000, 10), .endless = true, .bytesPerSecond = 1000});
    KeptLog log;
    int calls = 0;
    {
        SampleLoader doomed;
        doomed.allowLoopbackHttp(true);
        const auto count = [&calls](auto, auto) { ++calls; };
        doomed.loadUrl(service.url("/silent"), {}, 0, count);
        doomed.loadUrl(service.url("/endless"), {}, 0, count);
        doomed.loadUrl(service.url("/silent"), {}, 0, count); // queued behind the two
        ASSERT_TRUE(service.waitForRequests(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // both are inside their reads now
    }
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(log.all().find("killing thread"), std::string::npos) << log.all();
    EXPECT_EQ(service.requests().size(), 2u);
}

TEST(SampleLoaderLifetime, AResultPostedBeforeTheLoaderWentIsDropped) {
    int calls = 0;
    {
        SampleLoader loader;
        loader.loadFile(quillorn::test::freshFolder("gone").getChildFile("missing.wav"), [&](auto, auto) { ++calls; });
        // The job ends at once and posts its result; nothing runs it before the loader goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(calls, 0);
}

} // namespace
