// The daily usage ping: at most one small report a day to the program's own web
// service, saying which plug-in format, host and version were active, and the
// user's switch for it.
//
// Both deliverables share one settings file (~/.config/Quillorn/Quillorn.settings,
// keys "usageStats", "installId", "lastPing") and so one installation id. Every
// access to it holds the settings lock: a process-wide mutex (threads of one
// process) and an inter-process lock named for the user and the file (the
// deliverables), the latter waited for at most kSettingsLockWaitMs.
//
// enabled, setEnabled and dailyPing run on the message thread; the report itself
// is sent from the editor's thread pool.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace quillorn::plugin::telemetry {

// The program's version as the report states it.
inline constexpr const char* kVersion = "2.1.4";
// The path every events endpoint ends in.
inline constexpr const char* kEventsPath = "/api/events";
inline constexpr int kConnectionTimeoutMs = 4000;
inline constexpr int kSettingsLockWaitMs = 2000;

// The user's switch, "usageStats" (default on).
bool enabled();

// Stores the switch; switching off also removes the installation id. Logs
// "usage stats on" or "usage stats off".
void setEnabled(bool on);

// Decides whether today's report is due and, when it is, queues it on `pool`.
// Nothing happens for a wrapper type that is not a VST3, AU, AUv3 or standalone
// one, while a report is being decided or sent, when the switch is off or
// QUILLORN_NO_TELEMETRY is "1", when today's report was already answered with a
// 2xx status, or when the settings stay locked by another process. The report
// goes to QUILLORN_EVENTS_URL when that is set, else to `pageEndpoint` when that
// is a plain secure events address, else to the built-in endpoint.
void dailyPing(juce::ThreadPool& pool, juce::AudioProcessor::WrapperType wrapper, bool effectBuild,
               const juce::String& pageEndpoint);

// Whether a report is being decided or sent.
bool pingInFlight();

// The report: one line of JSON {"surface", "v", "install", "os", "events"}; empty
// for a wrapper type without a surface.
juce::String pingBody(juce::AudioProcessor::WrapperType wrapper, bool effectBuild, const juce::String& installId);

// The endpoint a report goes to, given the page's endpoint text (see dailyPing).
// A page endpoint passes when it begins with "https://", ends with "/api/events"
// and holds none of "?#@", spaces, control or non-ASCII characters.
juce::String endpointFor(const juce::String& pageEndpoint);

// The built-in endpoint: the program's own service over HTTPS (a build setting).
juce::String builtInEndpoint();

// The host application's short version. Linux has no application bundles to read
// one from, so it is always empty here.
juce::String hostVersion();

// A text cut down to a safe subset: only the characters of
// "A-Z a-z 0-9 space . _ : + ( ) / -", trimmed, without leading characters that are
// not letters or digits, at most 48 characters.
juce::String token(const juce::String& text);

// The usage-stats settings file.
juce::File settingsFile();

// Today's local date as "%Y-%m-%d", from the clock below.
juce::String today();

// The clock the dates come from (empty: the system clock). Returns the previous
// one. For tests.
using Clock = std::function<juce::Time()>;
Clock setClock(Clock clock);

// Called each time the settings file has been opened under the settings lock, on
// the thread that holds it (empty: nothing). Returns the previous hook. For tests
// that interleave settings accesses.
using SettingsHook = std::function<void()>;
SettingsHook setSettingsHook(SettingsHook hook);

} // namespace quillorn::plugin::telemetry
