#include "StandaloneSession.h"

#include "SettingsFile.h"
#include "SystemLog.h"

namespace quillorn::plugin {

StandaloneSession::StandaloneSession(juce::PropertiesFile& s, Calls c) : settings(s), calls(std::move(c)) {
    // What the settings held at the start (the state the application restored) is
    // saved already.
    seenEdits = calls.edits ? calls.edits() : 0;
    if (const auto quiet = juce::SystemStats::getEnvironmentVariable(kQuietVariable, {}).getDoubleValue(); quiet > 0.0) {
        quietMs = quiet;
        longestMs = quiet * (kLongestMs / kQuietMs);
    }
    startTimer(kPollMs);
}

StandaloneSession::~StandaloneSession() {
    stopTimer();
}

void StandaloneSession::noteChange(double now) {
    lastChangeMs = now;
    if (firstChangeMs < 0.0) firstChangeMs = now;
}

void StandaloneSession::settingsChanged() {
    noteChange(nowMs());
}

void StandaloneSession::poll() {
    const double now = nowMs();
    if (const uint64_t edits = calls.edits ? calls.edits() : 0; edits != seenEdits) {
        seenEdits = edits;
        noteChange(now);
    }
    if (!pending()) return;
    if (now - lastChangeMs >= quietMs || now - firstChangeMs >= longestMs) save(Occasion::change);
}

bool StandaloneSession::save(Occasion occasion) {
    if (calls.storeState) calls.storeState();
    // Storing the state may itself write values into the document (Flisk values the
    // audio thread applied): they are in what is written now.
    if (calls.edits) seenEdits = calls.edits();
    firstChangeMs = lastChangeMs = -1.0;

    const juce::String failure = settingsfile::save(settings);
    // A run of failures for one reason is said once, and once more at the end.
    if (failure.isNotEmpty() && (failure != lastFailure || occasion != lastFailureOccasion)) {
        const char* when = occasion == Occasion::change ? "after a change"
                           : occasion == Occasion::quit ? "at quit"
                                                        : "as the display went away";
        systemLog(juce::String("instrument: session not saved ") + when + " (" + failure + "); " +
                  settings.getFile().getFullPathName() + " keeps the session saved before");
    } else if (failure.isEmpty() && lastFailure.isNotEmpty()) {
        systemLog("instrument: session saved again to " + settings.getFile().getFullPathName());
    }
    lastFailure = failure;
    lastFailureOccasion = occasion;
    if (calls.onSaved) calls.onSaved(failure);
    return failure.isEmpty();
}

} // namespace quillorn::plugin
