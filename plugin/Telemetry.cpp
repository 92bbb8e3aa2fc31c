#include "Telemetry.h"

#include "SettingsFile.h"
#include "SystemLog.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unistd.h>

#ifndef QUILLORN_EVENTS_ENDPOINT
#error "QUILLORN_EVENTS_ENDPOINT (the built-in events endpoint) comes from the build"
#endif

namespace quillorn::plugin::telemetry {
namespace {

// Set while a report is being decided or sent: one at a time per process. A job
// that is discarded before it runs (its editor closed at once) leaves it set, and
// that process sends no further report.
std::atomic<bool> busy{false};

// Test seams, read from any thread.
std::mutex seamsLock;
Clock clock;
SettingsHook settingsHook;

// Threads of this process. JUCE's inter-process lock is counted per process, so
// it does not keep a report job and the message thread apart: without this, a
// job could write back the switch and the installation id that the user had just
// switched off.
std::mutex threadsLock;

// The deliverables: a lock named for this user and this settings file, so that
// another user's lock file of the same name cannot block us.
juce::InterProcessLock& processesLock() {
    static juce::InterProcessLock lock("QuillornSettings-" + juce::String(static_cast<int64_t>(getuid())) + "-" +
                                       juce::String::toHexString(settingsFile().getFullPathName().hashCode64()));
    return lock;
}

// Holds the settings lock while it lives: this process's threads always; the
// other processes for at most kSettingsLockWaitMs (held tells whether they are
// kept out).
class SettingsLock {
public:
    SettingsLock() : threads_(threadsLock), held_(processesLock().enter(kSettingsLockWaitMs)) {}
    ~SettingsLock() {
        if (held_)
            processesLock().exit();
    }
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

    bool held() const { return held_; }

private:
    std::unique_lock<std::mutex> threads_;
    bool held_;
};

// The settings file, read afresh; only while a SettingsLock is held. Written only
// by save() below, through the checked writer: a full disk must not truncate the
// user's choice.
std::unique_ptr<juce::PropertiesFile> openSettings() {
    auto settings = settingsfile::open(settingsFile());

    SettingsHook hook;
    {
        const std::lock_guard lock(seamsLock);
        hook = settingsHook;
    }
    if (hook)
        hook();
    return settings;
}

// Writes the settings whole or not at all; a failure leaves the file as it was and
// says why in the log.
void save(juce::PropertiesFile& settings) {
    if (const juce::String failure = settingsfile::save(settings); failure.isNotEmpty())
        systemLog("usage stats: settings not saved (" + failure + ")");
}

juce::String environment(const char* name) {
    return juce::SystemStats::getEnvironmentVariable(name, {});
}

juce::String surfaceOf(juce::AudioProcessor::WrapperType wrapper) {
    switch (wrapper) {
    case juce::AudioProcessor::wrapperType_VST3:
        return "vst3";
    case juce::AudioProcessor::wrapperType_AudioUnit:
        return "au";
    case juce::AudioProcessor::wrapperType_AudioUnitv3:
        return "auv3";
    case juce::AudioProcessor::wrapperType_Standalone:
        return "standalone";
    default:
        return {};
    }
}

bool plainAscii(const juce::String& text) {
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        const auto c = p.getAndAdvance();
        if (c < 0x21 || c > 0x7e)
            return false;
    }
    return true;
}

// The job: posts the report and, when the service answered 2xx, records today.
void sendReport(const juce::String& body, const juce::String& endpoint) {
    int status = 0;
    {
        const auto stream = juce::URL(endpoint).withPOSTData(body).createInputStream(
            juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inPostData)
                .withExtraHeaders("Content-Type: application/json")
                .withConnectionTimeoutMs(kConnectionTimeoutMs)
                .withNumRedirectsToFollow(0)
                .withStatusCode(&status));
        if (stream != nullptr && status >= 200 && status <= 299) {
            {
                const SettingsLock lock;
                if (lock.held()) {
                    auto settings = openSettings();
                    settings->setValue("lastPing", today());
                    save(*settings);
                }
            }
            systemLog("usage stats: sent today's ping");
        } else {
            systemLog("usage stats: ping not sent (" + juce::String(juce::jmax(0, status)) + ")");
        }
    }
    busy = false;
}

} // namespace

bool enabled() {
    const SettingsLock lock;
    return openSettings()->getBoolValue("usageStats", true);
}

void setEnabled(bool on) {
    {
        // Written even when another process keeps the settings locked: the file
        // is replaced whole, and the user's choice must stick.
        const SettingsLock lock;
        auto settings = openSettings();
        settings->setValue("usageStats", on);
        if (!on)
            settings->removeValue("installId");
        save(*settings);
    }
    systemLog(juce::String("usage stats ") + (on ? "on" : "off"));
}

void dailyPing(juce::ThreadPool& pool, juce::AudioProcessor::WrapperType wrapper, bool effectBuild,
               const juce::String& pageEndpoint) {
    if (surfaceOf(wrapper).isEmpty())
        return;
    if (busy.exchange(true))
        return;

    juce::String installId;
    {
        const SettingsLock lock;
        if (!lock.held()) {
            systemLog("usage stats: settings file locked elsewhere, no ping");
            busy = false;
            return;
        }
        auto settings = openSettings();
        const bool on = settings->getBoolValue("usageStats", true);
        systemLog(juce::String("usage stats: settings file, ") + (on ? "on" : "off"));
        const bool off = environment("QUILLORN_NO_TELEMETRY") == "1";
        if (!on || off || settings->getValue("lastPing") == today()) {
            busy = false;
            return;
        }
        installId = settings->getValue("installId");
        if (installId.isEmpty()) {
            installId = juce::Uuid().toDashedString();
            settings->setValue("installId", installId);
            save(*settings);
        }
    }

    pool.addJob([body = pingBody(wrapper, effectBuild, installId), endpoint = endpointFor(pageEndpoint)] {
        sendReport(body, endpoint);
    });
}

bool pingInFlight() {
    return busy;
}

juce::String pingBody(juce::AudioProcessor::WrapperType wrapper, bool effectBuild, const juce::String& installId) {
    const auto surface = surfaceOf(wrapper);
    if (surface.isEmpty())
        return {};
    const bool standalone = wrapper == juce::AudioProcessor::wrapperType_Standalone;

    juce::DynamicObject::Ptr state = new juce::DynamicObject();
    state->setProperty("kind", effectBuild ? "fx" : "instrument");
    state->setProperty("host", standalone ? juce::String("Standalone")
                                          : token(juce::PluginHostType().getHostDescription()));
    state->setProperty("host_version", standalone ? juce::String(kVersion) : hostVersion());
    state->setProperty("arch", "x64");

    juce::DynamicObject::Ptr event = new juce::DynamicObject();
    event->setProperty("e", "plugin_active");
    event->setProperty("s", juce::var(state.get()));

    juce::DynamicObject::Ptr body = new juce::DynamicObject();
    body->setProperty("surface", surface);
    body->setProperty("v", kVersion);
    body->setProperty("install", installId);
    body->setProperty("os", token(juce::SystemStats::getOperatingSystemName()));
    body->setProperty("events", juce::Array<juce::var>{juce::var(event.get())});
    return juce::JSON::toString(juce::var(body.get()), true);
}

juce::String endpointFor(const juce::String& pageEndpoint) {
    const auto chosen = environment("QUILLORN_EVENTS_URL");
    if (chosen.isNotEmpty())
        return chosen;
    if (pageEndpoint.startsWith("https://") && pageEndpoint.endsWith(kEventsPath) && plainAscii(pageEndpoint) &&
        !pageEndpoint.containsAnyOf("?#@ "))
        return pageEndpoint;
    return builtInEndpoint();
}

juce::String builtInEndpoint() {
    return QUILLORN_EVENTS_ENDPOINT;
}

juce::String hostVersion() {
    return {};
}

juce::String token(const juce::String& text) {
    static const juce::String kAllowed("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ._:+()/-");
    const auto kept = text.retainCharacters(kAllowed).trim();
    int start = 0;
    while (start < kept.length() && !juce::CharacterFunctions::isLetterOrDigit(kept[start]))
        ++start;
    return kept.substring(start, start + 48);
}

juce::File settingsFile() {
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Quillorn")
        .getChildFile("Quillorn.settings");
}

juce::String today() {
    Clock now;
    {
        const std::lock_guard lock(seamsLock);
        now = clock;
    }
    return (now ? now() : juce::Time::getCurrentTime()).formatted("%Y-%m-%d");
}

Clock setClock(Clock replacement) {
    const std::lock_guard lock(seamsLock);
    return std::exchange(clock, std::move(replacement));
}

SettingsHook setSettingsHook(SettingsHook hook) {
    const std::lock_guard lock(seamsLock);
    return std::exchange(settingsHook, std::move(hook));
}

} // namespace quillorn::plugin::telemetry
