// The standalone application's answer to losing its X display: the X server ended
// or was reset (closing the terminal of an `xvfb-run`, Ctrl+C reaching the server
// too), or the connection broke.
//
// Xlib then calls the process's I/O error handler and ends the process with
// exit(1) once the handler returns. JUCE's handler (its standalone applications
// install one when they open the display) only stops the message loop, which
// never gets to run again, so the program used to end without saving. While a
// DisplayLoss lives, its handler runs `onLoss` first, then JUCE's, and then ends
// the process itself, with the same status but without exit()'s destructors of
// static objects: those ran while the audio device's thread still played, with
// JUCE's singletons still alive.
//
// The handler runs on the thread whose X call found the connection gone (here the
// message thread: the application makes every X call there), inside that call:
// `onLoss` must make no X call. Only for the standalone application: a plug-in
// never touches the X error handling of its host.
#pragma once

#include <functional>

namespace quillorn::plugin {

class DisplayLoss {
public:
    // Made once the display is open (after the first window), so that JUCE's
    // handler is in place to be called after ours. One object at a time.
    explicit DisplayLoss(std::function<void()> onLoss);
    // Puts the handler it found back.
    ~DisplayLoss();

    DisplayLoss(const DisplayLoss&) = delete;
    DisplayLoss& operator=(const DisplayLoss&) = delete;
};

} // namespace quillorn::plugin
