// What the plug-in test program's main provides to every test.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace quillorn::test {

// The temporary folder that HOME points at for this run; removed at exit.
const juce::File& testHome();

// The names of every file and folder directly in `folder`, hidden ones included,
// sorted.
juce::StringArray namesIn(const juce::File& folder);

// Runs the message loop (this thread is JUCE's message thread) until `done`
// holds or `timeoutMs` passed; returns whether `done` held.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// While one lives, a JUCE assertion raised in the named JUCE source file (such as
// "juce_MP3AudioFormat.cpp") does not fail the test: for decoders that assert on
// the garbage they then refuse, when a test feeds them garbage on purpose.
class ToleratedAssertions {
public:
    explicit ToleratedAssertions(std::string sourceFile);
    ~ToleratedAssertions();
    ToleratedAssertions(const ToleratedAssertions&) = delete;
    ToleratedAssertions& operator=(const ToleratedAssertions&) = delete;

    // Whether a logged assertion line names a tolerated source file.
    static bool tolerates(const std::string& assertionLine);

private:
    std::string sourceFile_;
};

} // namespace quillorn::test
