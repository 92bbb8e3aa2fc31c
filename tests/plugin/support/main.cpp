// main of the plug-in test program. It
//  - points HOME at a fresh temporary folder (and drops the XDG folder variables),
//    so the program's folders (music folder, ~/.config, the trash) live there;
//  - keeps one juce::ScopedJuceInitialiser_GUI for the whole run: this thread is
//    JUCE's message thread;
//  - turns a JUCE assertion (jassert), on any thread, into a failure of the test
//    that triggered it.
#include "plugin/support/juce_test.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <iostream>

#if QUILLORN_EXPECT_ASSERTS && defined(NDEBUG)
#error "assertions are meant to stay on in this build, but NDEBUG is defined"
#endif

namespace {

class FailOnJuceAssertion : public juce::Logger {
    void logMessage(const juce::String& message) override {
        if (message.startsWith("JUCE Assertion failure") &&
            !quillorn::test::ToleratedAssertions::tolerates(message.toStdString()))
            ADD_FAILURE() << message;
        else
            std::cerr << message << '\n';
    }
};

} // namespace

namespace quillorn::test {

const juce::File& testHome() {
    static const juce::File home = [] {
        char pattern[] = "/tmp/quillorn-test-home-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) {
            std::cerr << "cannot make a temporary HOME\n";
            std::abort();
        }
        return juce::File(made);
    }();
    return home;
}

juce::StringArray namesIn(const juce::File& folder) {
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
        names.add(f.getFileName());
    names.sort(false);
    return names;
}

namespace {

std::mutex toleratedLock;
std::multiset<std::string> tolerated;

} // namespace

ToleratedAssertions::ToleratedAssertions(std::string sourceFile) : sourceFile_(std::move(sourceFile)) {
    const std::lock_guard held(toleratedLock);
    tolerated.insert(sourceFile_);
}

ToleratedAssertions::~ToleratedAssertions() {
    const std::lock_guard held(toleratedLock);
    tolerated.erase(tolerated.find(sourceFile_));
}

bool ToleratedAssertions::tolerates(const std::string& assertionLine) {
    const std::lock_guard held(toleratedLock);
    for (const auto& file : tolerated)
        if (assertionLine.find(" " + file + ":") != std::string::npos)
            return true;
    return false;
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (!done()) {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

} // namespace quillorn::test

int main(int argc, char** argv) {
    const auto& home = quillorn::test::testHome();
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_MUSIC_DIR"})
        unsetenv(name);

    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        FailOnJuceAssertion logger;
        juce::Logger::setCurrentLogger(&logger);
        result = RUN_ALL_TESTS();
        juce::Logger::setCurrentLogger(nullptr);
    }
    home.deleteRecursively();
    return result;
}
