// What the plug-in test program's main provides to every test.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quillorn::test {

// The temporary folder that HOME points at for this run; removed at exit.
const juce::File& testHome();

// Runs the message loop (this thread is JUCE's message thread) until `done`
// holds or `timeoutMs` passed; returns whether `done` held.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);

} // namespace quillorn::test
