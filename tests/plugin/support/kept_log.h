// Keeping what JUCE's logger writes while one lives (a JUCE assertion still fails
// the test): the line JUCE writes when it kills a thread by force, for one.
#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <mutex>
#include <string>

namespace quillorn::test {

class KeptLog : public juce::Logger {
public:
    KeptLog() : previous(juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger(this); }
    ~KeptLog() override { juce::Logger::setCurrentLogger(previous); }
    KeptLog(const KeptLog&) = delete;
    KeptLog& operator=(const KeptLog&) = delete;

    std::string all() {
        const std::lock_guard held(lock);
        return text;
    }

private:
    void logMessage(const juce::String& message) override {
        if (message.startsWith("JUCE Assertion failure")) ADD_FAILURE() << message;
        const std::lock_guard held(lock);
        text += message.toStdString() + "\n";
    }

    juce::Logger* previous;
    std::mutex lock;
    std::string text;
};

} // namespace quillorn::test
