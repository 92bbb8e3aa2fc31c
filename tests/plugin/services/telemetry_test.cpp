/*
 * Exercises the daily usage ping, which dailyPing hands to a thread-pool job; the job posts one
 * line of JSON to the events endpoint and records the day under lastPing. A report goes out only
 * when the switch is on, the opt-out variable is not exactly "1" and today is not yet recorded.
 * The UsagePing fixture points the endpoint at a loopback server, fixes the clock, wipes the
 * settings folder and captures log lines under a mutex, because the job logs from a pool thread.
 * Tests then read back the settings file, the server's requests and the log to cover switching,
 * failures, locking, endpoint choice and token cleaning.
 */
#include "Telemetry.h"

#include "CheckedFile.h"
#include "SystemLog.h"
#include "plugin/support/juce_test.h"
#include "plugin/support/loopback_http.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace quillorn::plugin::telemetry {
namespace {

using json = nlohmann::json;
using Wrapper = juce::AudioProcessor::WrapperType;

// A fresh settings file, a fixed day, the log captured and every report sent to a
// loopback server (no test reaches the built-in endpoint).
class UsagePing : public ::testing::Test {
public:
    void SetUp() override {
        // Proxy variables are cleared so no proxy setting from the environment stands between the
        // job and the loopback server, and the opt-out variable so a leftover value cannot silence
        // the report.
        for (const char* name : {"QUILLORN_NO_TELEMETRY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        setenv("QUILLORN_EVENTS_URL", server.url("/api/events").c_str(), 1);
        // Deleting the whole folder gives every test a first run: no install id, no lastPing and
        // no usageStats key.
        settingsFile().getParentDirectory().deleteRecursively();
        previousClock = setClock([] { return juce::Time(2024, 4, 6, 12, 0); });  // 6 May 2024, local time
        // The sink is called from the pool thread as well as the test thread, hence the lock
        // around the vector.
        previousSink = setLogSink([this](const juce::String& line) {
            const std::lock_guard held(logLock);
            lines.push_back(line);
        });
    }

    void TearDown() override {
        // Releasing a held server first lets any request still waiting get its answer, so
        // finished() can see the job end.
        server.release();
        EXPECT_TRUE(finished());
        lockFile().deleteFile();  // each test's HOME makes a lock file of its own
        setLogSink(std::move(previousSink));
        setClock(std::move(previousClock));
        unsetenv("QUILLORN_EVENTS_URL");
        unsetenv("QUILLORN_NO_TELEMETRY");
    }

    // Waits for the report (if any) to be sent and its job to end.
    bool finished() {
        // Polls every 5 ms for up to 15 seconds; returning the final pingInFlight state turns a
        // timeout into a failed assertion.
        const auto end = juce::Time::getMillisecondCounterHiRes() + 15000;
        while (pingInFlight() && juce::Time::getMillisecondCounterHiRes() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !pingInFlight();
    }

    // Defaults to a standalone instrument build with no endpoint from the page.
    void ping(Wrapper wrapper = juce::AudioProcessor::wrapperType_Standalone, bool effect = false,
              const juce::String& pageEndpoint = {}) {
        dailyPing(pool, wrapper, effect, pageEndpoint);
    }

    std::unique_ptr<juce::PropertiesFile> settings() {
        juce::PropertiesFile::Options options;
        // A negative delay turns off timed auto-saving, so values reach disk only through the
        // explicit save() in store(), and each settings() call reads the file afresh.
        options.millisecondsBeforeSaving = -1;
        return std::make_unique<juce::PropertiesFile>(settingsFile(), options);
    }

    void store(const juce::String& key, const juce::var& value) {
        auto s = settings();
        s->setValue(key, value);
        ASSERT_TRUE(s->save());
    }

    // The inter-process lock's file, as JUCE places it.
    static juce::File lockFile() {
        // The name joins the user id and the hex 64-bit hash of the settings path; the folder is
        // /var/tmp when it exists, else /tmp. If this drifts from JUCE's own rule, the lock test
        // would hold a file nobody checks.
        const auto name = "QuillornSettings-" + juce::String(static_cast<int64_t>(getuid())) + "-" +
                          juce::String::toHexString(settingsFile().getFullPathName().hashCode64());
        const juce::File varTmp("/var/tmp");
        return (varTmp.isDirectory() ? varTmp : juce::File("/tmp")).getChildFile(name);
    }

    // Returns a copy so callers can search it without holding the lock while the job may still
    // append.
    std::vector<juce::String> logged() {
        const std::lock_guard held(logLock);
        return lines;
    }

    bool wasLogged(const juce::String& line) {
        const auto all = logged();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    quillorn::test::LoopbackHttp server;
    juce::ThreadPool pool{1};
    Clock previousClock;
    LogSink previousSink;
    std::mutex logLock;
    std::vector<juce::String> lines;
};

TEST_F(UsagePing, TheSettingsLiveInTheUsersConfigFolder) {
    EXPECT_EQ(settingsFile(), quillorn::test::testHome().getChildFile(".config/Quillorn/Quillorn.settings"));
    setEnabled(true);
    EXPECT_TRUE(settingsFile().existsAsFile());
}

TEST_F(UsagePing, TheFirstReportPostsOneLineOfJsonAndRecordsTheDay) {
    ping();
    ASSERT_TRUE(finished());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/events");
    EXPECT_EQ(request.header("content-type"), std::vector<std::string>{"application/json"});

    const auto id = settings()->getValue("installId");
    // Only a dashed UUID survives a parse-and-reformat round trip through juce::Uuid unchanged at
    // 36 characters.
    EXPECT_TRUE(juce::Uuid(id).toDashedString() == id && id.length() == 36) << id;
    // The body is compared as exact text, so key order, spacing and every value are fixed: a
    // standalone instrument build gives surface standalone, kind instrument and host Standalone.
    EXPECT_EQ(request.body, "{\"surface\": \"standalone\", \"v\": \"2.1.4\", \"install\": \"" + id.toStdString() +
                                "\", \"os\": \"Linux\", \"events\": [{\"e\": \"plugin_active\", \"s\": {\"kind\": "
                                "\"instrument\", \"host\": \"Standalone\", \"host_version\": \"2.1.4\", \"arch\": "
                                "\"x64\"}}]}");
    // The fixed clock's month 4 is May because juce::Time counts months from zero, which gives
    // 2024-05-06.
    EXPECT_EQ(settings()->getValue("lastPing"), "2024-05-06");
    EXPECT_TRUE(wasLogged("usage stats: settings file, on"));
    EXPECT_TRUE(wasLogged("usage stats: sent today's ping"));
}

TEST_F(UsagePing, AnInstallationKeepsItsIdFromDayToDay) {
    ping();
    ASSERT_TRUE(finished());
    const auto id = settings()->getValue("installId");
    // Moving to the next day makes a second ping due; its body must carry the id read after the
    // first one.
    setClock([] { return juce::Time(2024, 4, 7, 9, 0); });
    ping();
    ASSERT_TRUE(finished());
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(json::parse(server.requests()[1].body)["install"], id.toStdString());
    EXPECT_EQ(settings()->getValue("lastPing"), "2024-05-07");
}

TEST_F(UsagePing, TheEffectBuildInAPluginHostSaysSo) {
    // pingBody builds the JSON without sending it, so its fields can be checked directly: an
    // effect build reports kind fx, and in this test process the host is Unknown with an empty
    // version.
    const auto body = json::parse(pingBody(juce::AudioProcessor::wrapperType_VST3, true, "id").toStdString());
    EXPECT_EQ(body["surface"], "vst3");
    EXPECT_EQ(body["install"], "id");
    EXPECT_EQ(body["events"][0]["s"],
              json({{"kind", "fx"}, {"host", "Unknown"}, {"host_version", ""}, {"arch", "x64"}}));
    EXPECT_EQ(json::parse(pingBody(juce::AudioProcessor::wrapperType_AudioUnit, false, "i").toStdString())["surface"],
              "au");
    EXPECT_EQ(json::parse(pingBody(juce::AudioProcessor::wrapperType_AudioUnitv3, false, "i").toStdString())["surface"],
              "auv3");
    EXPECT_EQ(hostVersion(), "");
}

TEST_F(UsagePing, OtherWrapperTypesReportNothing) {
    // Only standalone, VST3, AU and AUv3 get a body; for these others no job starts, nothing is
    // logged and the settings file is never created.
    for (const auto wrapper : {juce::AudioProcessor::wrapperType_Undefined, juce::AudioProcessor::wrapperType_VST,
                               juce::AudioProcessor::wrapperType_AAX, juce::AudioProcessor::wrapperType_Unity,
                               juce::AudioProcessor::wrapperType_LV2}) {
        EXPECT_EQ(pingBody(wrapper, false, "id"), "");
        ping(wrapper);
        EXPECT_FALSE(pingInFlight());
    }
    EXPECT_TRUE(logged().empty());
    EXPECT_FALSE(settingsFile().exists());
}

TEST_F(UsagePing, NoReportWhenItIsNotDue) {
    // Each case sets one reason to skip; the log line tells whether the settings said on or off,
    // and no install id is made when nothing is sent.
    const struct {
        const char* what;
        std::function<void(UsagePing&)> arrange;
        const char* logLine;
    } cases[] = {
        {"already sent today", [](UsagePing& t) { t.store("lastPing", "2024-05-06"); },
         "usage stats: settings file, on"},
        {"switched off", [](UsagePing& t) { t.store("usageStats", false); }, "usage stats: settings file, off"},
        {"QUILLORN_NO_TELEMETRY=1", [](UsagePing&) { setenv("QUILLORN_NO_TELEMETRY", "1", 1); },
         "usage stats: settings file, on"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty settings folder with the variable unset, so no case leaks
        // into the next.
        settingsFile().getParentDirectory().deleteRecursively();
        unsetenv("QUILLORN_NO_TELEMETRY");
        c.arrange(*this);
        ping();
        EXPECT_FALSE(pingInFlight()) << c.what;
        EXPECT_TRUE(wasLogged(c.logLine)) << c.what;
        EXPECT_FALSE(settings()->containsKey("installId")) << c.what;
    }
    // The variable silences the report; it leaves the switch as it was.
    EXPECT_TRUE(enabled());
    // The short wait gives any job started by mistake time to reach the server before the request
    // count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UsagePing, OnlyTheExactValueOneSilencesTheReport) {
    // "yes" is not exactly "1", so the report goes ahead.
    setenv("QUILLORN_NO_TELEMETRY", "yes", 1);
    ping();
    EXPECT_TRUE(finished());
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UsagePing, ASecondPageStartWhileAReportIsInFlightSendsNothingMore) {
    // hold keeps the first request unanswered, so the job stays in flight while further pings
    // arrive; whatever wrapper they name, they must neither start a second job nor send anything.
    server.hold();
    ping();
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_TRUE(pingInFlight());
    ping();
    ping(juce::AudioProcessor::wrapperType_VST3, true);
    server.release();
    ASSERT_TRUE(finished());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UsagePing, AnAnswerOutsideTwoHundredIsAFailureThatLeavesTheDayOpen) {
    const struct {
        int status;
        const char* logLine;
    } cases[] = {
        {301, "usage stats: ping not sent (301)"},
        {404, "usage stats: ping not sent (404)"},
        {500, "usage stats: ping not sent (500)"},
    };
    // The request count grows by one per case, since each failed day stays open and the next ping
    // is due again.
    size_t sent = 0;
    for (const auto& c : cases) {
        // Only the 301 gets a Location header, pointing back at this same server; had the redirect
        // been followed, an extra request would show in the count.
        server.answerWith(c.status, c.status == 301 ? server.url("/moved") : std::string());
        ping();
        ASSERT_TRUE(finished());
        EXPECT_EQ(server.requests().size(), ++sent) << c.status;  // the redirect is not followed
        EXPECT_TRUE(wasLogged(c.logLine)) << c.status;
        // With no lastPing recorded, a later ping on the same day is still due, and the final 200
        // answer proves it by recording the day.
        EXPECT_FALSE(settings()->containsKey("lastPing")) << c.status;
    }
    server.answerWith(200);
    ping();
    ASSERT_TRUE(finished());
    EXPECT_EQ(settings()->getValue("lastPing"), "2024-05-06");
}

TEST_F(UsagePing, NoAnswerAtAllLogsStatusZero) {
    // A server made and destroyed inside this block yields a port with no listener, so the
    // connection fails and the job logs status 0.
    int port = 0;
    {
        quillorn::test::LoopbackHttp closed;
        port = closed.port();
    }
    setenv("QUILLORN_EVENTS_URL", ("http://127.0.0.1:" + std::to_string(port) + "/api/events").c_str(), 1);
    ping();
    ASSERT_TRUE(finished());
    EXPECT_TRUE(wasLogged("usage stats: ping not sent (0)"));
    EXPECT_FALSE(settings()->containsKey("lastPing"));
}

TEST_F(UsagePing, SwitchingOffRemovesTheIdAndSwitchingOnMakesANewOne) {
    ping();
    ASSERT_TRUE(finished());
    const auto first = settings()->getValue("installId");
    ASSERT_TRUE(first.isNotEmpty());

    // Switching off removes installId at once and logs the change.
    setEnabled(false);
    EXPECT_FALSE(enabled());
    EXPECT_FALSE(settings()->containsKey("installId"));
    EXPECT_TRUE(wasLogged("usage stats off"));

    setEnabled(true);
    EXPECT_TRUE(enabled());
    EXPECT_TRUE(wasLogged("usage stats on"));
    // The day moves on because lastPing already holds today's date from the first ping.
    setClock([] { return juce::Time(2024, 4, 7, 9, 0); });
    ping();
    ASSERT_TRUE(finished());
    const auto second = settings()->getValue("installId");
    EXPECT_TRUE(second.isNotEmpty());
    // The new id differs from the old one and is the one the next report carries.
    EXPECT_NE(second, first);
    EXPECT_EQ(json::parse(server.requests().back().body)["install"], second.toStdString());
}

// A full disk: the switch is not written, the file keeps its whole previous
// content (no truncated settings losing the user's choice), and the log says why.
TEST_F(UsagePing, AFullDiskKeepsTheSettingsFileWholeAndSaysWhy) {
    setEnabled(false);
    const auto before = settingsFile().loadFileAsString();
    ASSERT_TRUE(before.contains("usageStats"));

    // useWriteCall swaps the write used by checked file writing and returns the one it replaced;
    // here every write fails with ENOSPC. The original is restored right after setEnabled so later
    // writes work.
    const auto previous = checkedfile::useWriteCall([](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    });
    setEnabled(true);
    checkedfile::useWriteCall(previous);

    // The text on disk is exactly what it was, and enabled() reads it back as still off.
    EXPECT_EQ(settingsFile().loadFileAsString(), before);
    EXPECT_FALSE(enabled());
    const auto all = logged();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                            [](const juce::String& line) { return line.startsWith("usage stats: settings not saved ("); }));
}

// The user switches off while a report job holds the settings to record its day:
// the switch and the removed id must survive the job's write.
TEST_F(UsagePing, SwitchingOffWhileAReportRecordsItsDaySticks) {
    std::thread userSwitch;
    std::atomic<bool> started{false};
    // The hook runs on each settings access; started lets only the first access off the message
    // thread launch the switch thread.
    setSettingsHook([&] {
        // The job's settings access is the one off the message thread.
        if (juce::MessageManager::existsAndIsCurrentThread() || started.exchange(true))
            return;
        userSwitch = std::thread([] { setEnabled(false); });
        // Give the switch every chance to slip in before the job writes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    ping();
    ASSERT_TRUE(finished());
    ASSERT_TRUE(started);
    userSwitch.join();
    // The hook is cleared before the test reads the settings itself, so its own access triggers
    // nothing.
    setSettingsHook({});

    auto s = settings();
    // With a default of true, only a stored false passes: the job's day record must not have
    // rewritten usageStats or restored installId.
    EXPECT_FALSE(s->getBoolValue("usageStats", true));
    EXPECT_FALSE(s->containsKey("installId"));
}

TEST_F(UsagePing, AnotherProcessHoldingTheSettingsDelaysNothingForLong) {
    // The lock file, held by a child process as another deliverable would.
    int ready[2];
    // The pipe lets the child report whether it got the lock, so the timed ping starts only once
    // the file is really held.
    ASSERT_EQ(pipe(ready), 0);
    const std::string path = lockFile().getFullPathName().toStdString();
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // F_SETLKW blocks until the write lock is granted; the zero l_start and l_len cover the
        // whole file.
        const char done = fcntl(fd, F_SETLKW, &fl) == 0 ? 1 : 0;
        (void) !write(ready[1], &done, 1);
        // The child sleeps, holding the lock, until the parent kills it.
        pause();
        _exit(0);
    }
    char locked = 0;
    ASSERT_EQ(read(ready[0], &locked, 1), 1);
    ASSERT_EQ(locked, 1);

    const auto before = server.requests().size();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // dailyPing waits for the lock on the calling thread, so the time measured here is that wait;
    // it must last about kSettingsLockWaitMs and then give up with no job and no request.
    ping();
    const auto waited = juce::Time::getMillisecondCounterHiRes() - start;
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);

    EXPECT_FALSE(pingInFlight());
    EXPECT_TRUE(wasLogged("usage stats: settings file locked elsewhere, no ping"));
    // 100 ms of slack below and 5 s above leave room for timer and scheduling jitter.
    EXPECT_GE(waited, kSettingsLockWaitMs - 100);
    EXPECT_LT(waited, kSettingsLockWaitMs + 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.requests().size(), before);
}

TEST(UsagePingEndpoint, APageEndpointMustBeAPlainSecureEventsAddress) {
    unsetenv("QUILLORN_EVENTS_URL");
    const juce::String builtIn = builtInEndpoint();
    EXPECT_TRUE(builtIn.startsWith("https://") && builtIn.endsWith("/api/events")) << builtIn;
    // The cases accept only lowercase https with a path ending exactly in /api/events. They reject
    // any user part, query, fragment, whitespace, control characters, bytes beyond ASCII, trailing
    // slash or empty string, and each rejected case falls back to the built-in endpoint.
    const struct {
        juce::String page;
        bool taken;
    } cases[] = {
        {"https://stats.quillorn.example/api/events", true},
        {"https://stats.quillorn.example/v2/api/events", true},
        {"https://x/api/events?a=1", false},
        {"https://x/api/events#f", false},
        {"https://user@x/api/events", false},
        {"https://x/my events/api/events", false},
        {"http://x/api/events", false},
        {"HTTPS://x/api/events", false},
        {"https://x/api/events/", false},
        {"https://x/api/eventsX", false},
        {"https://x\t/api/events", false},
        {"https://x\r\nHost: y/api/events", false},
        {juce::String::fromUTF8("https://caf\xc3\xa9.example/api/events"), false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(endpointFor(c.page), c.taken ? c.page : builtIn) << c.page;
}

TEST(UsagePingEndpoint, TheEnvironmentsEndpointIsTakenUnchecked) {
    // A set variable overrides any page endpoint with no checks at all, even plain http with a
    // query and fragment; set but empty counts as unset.
    setenv("QUILLORN_EVENTS_URL", "http://127.0.0.1:9/anything?x#y", 1);
    EXPECT_EQ(endpointFor("https://stats.quillorn.example/api/events"), "http://127.0.0.1:9/anything?x#y");
    EXPECT_EQ(endpointFor(""), "http://127.0.0.1:9/anything?x#y");
    setenv("QUILLORN_EVENTS_URL", "", 1);
    EXPECT_EQ(endpointFor(""), builtInEndpoint());
    unsetenv("QUILLORN_EVENTS_URL");
}

TEST(UsagePingToken, TokensKeepASafeSubset) {
    const struct {
        juce::String text;
        juce::String token;
    } cases[] = {
        {juce::String::fromUTF8("(\t\xc3\x84" "bc"), "bc"},
        {"Bitwig Studio 5.1 (x86_64)", "Bitwig Studio 5.1 (x86_64)"},
        {"  -- ..Reaper/7.0+dev:x  ", "Reaper/7.0+dev:x"},
        {"\"quoted\"; rm -rf /", "quoted rm -rf /"},
        {juce::String::repeatedString("a", 60), juce::String::repeatedString("a", 48)},
        {"((((", ""},
        {"", ""},
    };
    // From the cases: controls, quotes, semicolons and bytes beyond ASCII are dropped; a leading
    // run of spaces and punctuation is trimmed, as are trailing blanks, while inner parentheses,
    // slashes and dashes stay. The result is cut at 48 characters, so 60 a's become 48.
    for (const auto& c : cases)
        EXPECT_EQ(token(c.text), c.token) << c.text;
    EXPECT_EQ(token(juce::SystemStats::getOperatingSystemName()), "Linux");
}

} // namespace
} // namespace quillorn::plugin::telemetry
