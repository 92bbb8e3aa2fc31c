// The test program's own promises: JUCE runs, HOME is private to the run, and a
// JUCE assertion fails the test that triggers it.
#include "plugin/support/juce_test.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cassert>
#include <thread>

namespace {

// The test body runs on the thread that main made JUCE's message thread, so MessageManager reports
// it as current here.
TEST(JuceTestProgram, ThisThreadIsTheMessageThread) {
    EXPECT_TRUE(juce::MessageManager::existsAndIsCurrentThread());
}

TEST(JuceTestProgram, HomeIsAFreshTemporaryFolder) {
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    EXPECT_EQ(home, quillorn::test::testHome());
    EXPECT_TRUE(home.isDirectory());
    EXPECT_TRUE(home.getFullPathName().startsWith("/tmp/quillorn-test-home-"));
    // JUCE derives these folders from HOME alone, because main unset the XDG variables before any
    // test ran.
    EXPECT_EQ(juce::File::getSpecialLocation(juce::File::userMusicDirectory), home.getChildFile("Music"));
    EXPECT_EQ(juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory),
              home.getChildFile(".config"));
}

#if JUCE_LOG_ASSERTIONS
TEST(JuceTestProgram, AJuceAssertionFailsTheTest) {
    // Each expectation passes only when exactly one nonfatal failure containing the text is
    // recorded; the second also counts failures raised on another thread, which the installed
    // logger reports through ADD_FAILURE.
    EXPECT_NONFATAL_FAILURE(jassertfalse, "JUCE Assertion failure");
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(std::thread([] { jassert(1 + 1 == 3); }).join(),
                                           "JUCE Assertion failure");
}
#endif

TEST(JuceTestProgram, MessagesPostedToTheMessageThreadRun) {
    bool ran = false;
    // callAsync only queues the lambda; it runs once pumpUntil drives the dispatch loop, and `ran`
    // is captured by reference, so it must outlive that pump.
    juce::MessageManager::callAsync([&] { ran = true; });
    EXPECT_TRUE(quillorn::test::pumpUntil([&] { return ran; }));
}

} // namespace
