// The program's one log. Every line of the processor, the editor, the page and the
// services goes through systemLog; start-up lines begin with the build word
// ("instrument" or "fx"), which the caller writes.
//
// On Linux a line goes to syslog under the identifier "quillorn" and is mirrored to
// standard error (containers often have no syslog socket, and syslog then drops
// lines without a word).
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quillorn::plugin {

// Writes one line. Safe from any thread (not from the audio thread: it may lock
// and allocate); never fails. Control characters (U+0000 to U+001F, U+007F) are
// removed first, so text that came from outside cannot start a forged line.
void systemLog(const juce::String& line);

// Where logged lines go, after the control characters are removed. An empty sink
// means the system log. Returns the sink it replaces, so a test can capture lines
// and put the previous sink back.
using LogSink = std::function<void(const juce::String& line)>;
LogSink setLogSink(LogSink sink);

} // namespace quillorn::plugin
