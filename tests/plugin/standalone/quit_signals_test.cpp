#include "QuitSignals.h"

#include "plugin/support/juce_test.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <csignal>
#include <vector>

namespace quillorn::plugin {
namespace {

sighandler_t handlerOf(int signal) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

void previousHandler(int) {}

// A signal, whichever thread takes it, reaches the message thread as a call; the
// next one would end the program at once, and the previous handlers come back.
TEST(QuitSignals, ASignalBecomesACallOnTheMessageThread) {
    for (const int signal : QuitSignals::kSignals) {
        SCOPED_TRACE(QuitSignals::nameOf(signal));
        ::signal(signal, previousHandler);
        std::vector<int> received;
        bool onMessageThread = false;
        {
            QuitSignals quit([&](int s) {
                received.push_back(s);
                onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
            });
            ASSERT_EQ(::raise(signal), 0);
            ASSERT_TRUE(test::pumpUntil([&] { return !received.empty(); }, 2000));
            EXPECT_EQ(received, std::vector<int>{signal});
            EXPECT_TRUE(onMessageThread);
            EXPECT_EQ(handlerOf(signal), SIG_DFL) << "a second signal ends a quit that hangs";
            for (const int other : QuitSignals::kSignals)
                if (other != signal) EXPECT_NE(handlerOf(other), SIG_DFL) << "the others are still taken";
        }
        EXPECT_EQ(handlerOf(signal), previousHandler);
        ::signal(signal, SIG_DFL);
    }
}

} // namespace
} // namespace quillorn::plugin
