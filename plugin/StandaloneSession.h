// The standalone application's session: what it keeps in its settings file (the
// processor's state, the device setup, the window's place), written whole through
// the checked writer (settingsfile::save)
//  - a moment after the user changes something: quietMs after the last change,
//    and no later than longestMs after the first unsaved one while changes go on,
//    so that even a killed program or a power cut loses at most those seconds;
//  - when the application asks: at quit, when the display goes away.
// A change is a move of the processor's edit count (QuillornProcessor::
// sessionEdits) or a change of the settings themselves (settingsChanged: the
// device setup). Nothing is stored or written while nothing changed, and a state
// that came out the same is not written again.
//
// A failed write leaves the file as it was; the reason goes to the log (once
// for a run of failures with the same reason, and once more at the end) and to
// `onSaved`, and the next change tries again.
//
// Message thread.
#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>

namespace quillorn::plugin {

class StandaloneSession final : private juce::Timer {
public:
    // A save this long after the last change ...
    static constexpr double kQuietMs = 2000.0;
    // ... or this long after the first change not saved yet, whichever comes first.
    static constexpr double kLongestMs = 5000.0;
    // The environment variable that sets the quiet time in milliseconds (the longest
    // wait keeps its ratio to it): tests of the other endings set it long, so that
    // only the ending can have saved.
    static constexpr const char* kQuietVariable = "QUILLORN_SESSION_SAVE_MS";
    // How often the edit count is looked at.
    static constexpr int kPollMs = 250;

    struct Calls {
        // Puts the processor's state into the settings (the standalone holder's
        // savePluginState).
        std::function<void()> storeState;
        // The processor's edit count (0 when there is no processor).
        std::function<uint64_t()> edits;
        // After each write that was tried: an empty text when the file holds the
        // session, else why it does not.
        std::function<void(const juce::String& failure)> onSaved;
    };

    // `settings` (not owned) outlives this object. Starts looking for changes.
    StandaloneSession(juce::PropertiesFile& settings, Calls calls);
    ~StandaloneSession() override;

    StandaloneSession(const StandaloneSession&) = delete;
    StandaloneSession& operator=(const StandaloneSession&) = delete;

    // The settings changed beside the processor's state (the device setup, the
    // processor reset to its default state): saved as an edit is.
    void settingsChanged();

    enum class Occasion {
        change,      // the timer's save after changes
        quit,        // the application quits
        displayLost, // the X display went away: the program ends next
    };
    // Stores the state and writes the settings now, whatever the timing. True when
    // the file holds the session.
    bool save(Occasion occasion);

    // Whether a change waits for its save.
    bool pending() const { return firstChangeMs >= 0.0; }

    // What the timer does: notes a change of the edit count and saves when the time
    // has come. Public for tests, which drive it with their own clock.
    void poll();

    // The millisecond clock (tests set their own).
    std::function<double()> nowMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
    // The waits (kQuietMs and kLongestMs unless kQuietVariable holds a number above 0).
    double quietMs = kQuietMs;
    double longestMs = kLongestMs;

private:
    void timerCallback() override { poll(); }
    void noteChange(double now);

    juce::PropertiesFile& settings;
    Calls calls;
    uint64_t seenEdits = 0;
    double firstChangeMs = -1.0; // -1: nothing waits
    double lastChangeMs = -1.0;
    juce::String lastFailure;              // of the last save: empty when it succeeded
    Occasion lastFailureOccasion = Occasion::change;
};

} // namespace quillorn::plugin
