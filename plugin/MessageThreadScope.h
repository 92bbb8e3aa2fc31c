// Holds the message manager's lock for its lifetime when made on a thread other
// than the message thread; on the message thread it does nothing.
//
// A VST3 host on Linux may call prepareToPlay and setStateInformation from a thread
// of its own while JUCE's message thread runs beside it (sample completions,
// timers). What those calls change belongs to the message thread.
#pragma once

#include <juce_events/juce_events.h>

#include <optional>

namespace quillorn::plugin {

class MessageThreadScope {
public:
    MessageThreadScope() {
        if (auto* manager = juce::MessageManager::getInstanceWithoutCreating();
            manager != nullptr && !manager->isThisTheMessageThread())
            lock.emplace();
    }
    MessageThreadScope(const MessageThreadScope&) = delete;
    MessageThreadScope& operator=(const MessageThreadScope&) = delete;

private:
    std::optional<juce::MessageManagerLock> lock;
};

} // namespace quillorn::plugin
